#include "shell/call_runner.h"

#include <exception>
#include <vector>

namespace kelvo::shell {

bool CallRunner::Start(std::function<void()> work) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    reapFinished();
    if (workers_.size() >= maxConcurrent_) return false;
    auto finished = std::make_shared<bool>(false);
    workers_.push_back(Worker{std::thread([this, finished, work = std::move(work)] {
                                  work();
                                  std::lock_guard done(mu_);
                                  *finished = true;
                              }),
                              finished});
    return true;
}

void CallRunner::reapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (*it->finished) {
            // The worker has left its lambda body apart from releasing the lock: the join is short.
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void CallRunner::Close() {
    std::list<Worker> running;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        running.swap(workers_);
    }
    for (Worker& worker : running) worker.thread.join();
}

PageJson InvokeBound(const BoundMethod& method, const nlohmann::json& args) {
    try {
        Result<PageJson> result = method(args);
        if (!result) {
            std::string text = result.error().Message();
            return PageJson{{"error", text.empty() ? std::string("unknown error") : text}};
        }
        return PageJson{{"result", std::move(*result)}};
    } catch (const std::exception& e) {
        return PageJson{{"error", std::string("internal error: ") + e.what()}};
    } catch (...) {
        return PageJson{{"error", "internal error"}};
    }
}

}  // namespace kelvo::shell
