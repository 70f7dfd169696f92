// The two queues through which a sign-in attempt hands its outcome to the caller: capacity 1 each, a
// post to a full queue is dropped, so the callback handler and the server never wait on the caller.
// Both queues wake the same waiter, so the caller can wait for the first of them and its context.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kelvo::auth {

// Shared by the queues of one attempt and the caller waiting on them.
struct QueueSignal {
    std::mutex mu;
    std::condition_variable changed;
};

template <class T>
class OneSlotQueue {
public:
    explicit OneSlotQueue(std::shared_ptr<QueueSignal> signal) : signal_(std::move(signal)) {}
    OneSlotQueue(const OneSlotQueue&) = delete;
    OneSlotQueue& operator=(const OneSlotQueue&) = delete;

    // Never blocks beyond the queue's own lock. False when the queue was full and value was dropped.
    bool TryPost(T value) {
        {
            std::lock_guard lock(signal_->mu);
            if (slot_) return false;
            slot_ = std::move(value);
        }
        signal_->changed.notify_all();
        return true;
    }

    // Takes the value out, if there is one.
    std::optional<T> TryReceive() {
        std::lock_guard lock(signal_->mu);
        return takeLocked();
    }

    // For a waiter that holds signal_->mu.
    std::optional<T> takeLocked() {
        std::optional<T> value = std::move(slot_);
        slot_.reset();
        return value;
    }
    bool fullLocked() const { return slot_.has_value(); }

private:
    std::shared_ptr<QueueSignal> signal_;
    std::optional<T> slot_;
};

}  // namespace kelvo::auth
