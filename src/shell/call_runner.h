// Runs the page's bound calls on worker threads, never on the window's thread, so that a call that
// takes minutes (an administrator action) leaves the window and the other calls free. Close() joins
// every worker, so no call outlives the shell that started it.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace kelvo::shell {

class CallRunner {
public:
    explicit CallRunner(size_t maxConcurrentCalls = 64) : maxConcurrent_(maxConcurrentCalls) {}
    ~CallRunner() { Close(); }
    CallRunner(const CallRunner&) = delete;
    CallRunner& operator=(const CallRunner&) = delete;

    // Starts work on a new worker. False when the runner is closed or already runs the maximum number
    // of calls; the work is then not run.
    [[nodiscard]] bool Start(std::function<void()> work);

    // Refuses new work and waits for every running worker to finish.
    void Close();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<bool> finished;  // written under mu_
    };
    void reapFinished();  // with mu_ held

    const size_t maxConcurrent_;
    std::mutex mu_;
    bool closed_ = false;
    std::list<Worker> workers_;
};

// Runs one bound method and shapes its outcome as the page sees it: {"result": value} or
// {"error": "<the error's text>"}. An exception escaping the method is turned into an error.
PageJson InvokeBound(const BoundMethod& method, const nlohmann::json& args);

}  // namespace kelvo::shell
