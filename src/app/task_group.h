// The background tasks of the application object. Each task gets a stop token; StopAndJoin requests
// every task to stop and waits for all of them, so no task outlives the object whose state it uses.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kelvo::app {

class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { StopAndJoin(); }

    // Starts task on its own thread. After StopAndJoin has begun nothing is started and false is returned.
    bool Go(std::function<void(std::stop_token)> task);

    // Requests every task to stop, then waits until each has returned. Idempotent. Must not be called
    // from one of the group's own tasks.
    void StopAndJoin();

    // Number of tasks that have not returned yet.
    [[nodiscard]] size_t Running() const;

private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void reapFinishedLocked();

    mutable std::mutex mu_;
    std::list<Task> tasks_;
    bool closed_ = false;
};

}  // namespace kelvo::app
