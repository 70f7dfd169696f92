#include "app/task_group.h"

#include <atomic>
#include <memory>

namespace kelvo::app {

bool TaskGroup::Go(std::function<void(std::stop_token)> task) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    reapFinishedLocked();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(Task{std::jthread([task = std::move(task), finished](std::stop_token stop) {
                              task(stop);
                              finished->store(true, std::memory_order_release);
                          }),
                          finished});
    return true;
}

void TaskGroup::reapFinishedLocked() {
    // Joining a finished thread returns at once; this keeps a long session from collecting threads.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->finished->load(std::memory_order_acquire)) {
            it->thread.join();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

void TaskGroup::StopAndJoin() {
    std::list<Task> tasks;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) task.thread.request_stop();
    for (auto& task : tasks)
        if (task.thread.joinable()) task.thread.join();
}

size_t TaskGroup::Running() const {
    std::lock_guard lock(mu_);
    size_t running = 0;
    for (const auto& task : tasks_)
        if (!task.finished->load(std::memory_order_acquire)) ++running;
    return running;
}

}  // namespace kelvo::app
