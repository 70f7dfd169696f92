#include "core/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace kelvo {

namespace context {
const Error& Canceled() {
    static const Error err = errors::New("context canceled");
    return err;
}
const Error& DeadlineExceeded() {
    static const Error err = errors::New("context deadline exceeded");
    return err;
}
}  // namespace context

namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
    std::mutex mu;
    std::condition_variable cv;
    Error err;
    std::optional<Clock::time_point> deadline;
    std::map<uint64_t, std::function<void()>> callbacks;
    uint64_t nextId = 1;
    // Id of the callback that is running right now and the thread running it, so that Reset can
    // wait for a callback in flight without deadlocking when called from inside it.
    uint64_t runningId = 0;
    std::thread::id runningThread;
    std::condition_variable callbackDone;
    CallbackRegistration parentLink;

    void End(const Error& reason);
};

void ContextState::End(const Error& reason) {
    std::unique_lock lock(mu);
    if (err) return;
    err = reason;
    // Waiters wake after the callbacks ran, so a process killed by a callback is gone when Wait returns.
    while (!callbacks.empty()) {
        auto node = callbacks.extract(callbacks.begin());
        runningId = node.key();
        runningThread = std::this_thread::get_id();
        lock.unlock();
        node.mapped()();
        lock.lock();
        runningId = 0;
        callbackDone.notify_all();
    }
    cv.notify_all();
}

}  // namespace detail

namespace {

// One thread fires every deadline of the process, so a context with a time-out costs no thread.
class DeadlineTimer {
public:
    static DeadlineTimer& Instance() {
        static DeadlineTimer* timer = new DeadlineTimer();  // never destroyed: contexts may outlive statics
        return *timer;
    }

    void Add(Clock::time_point when, std::weak_ptr<detail::ContextState> state) {
        std::lock_guard lock(mu_);
        queue_.push(Entry{when, std::move(state)});
        cv_.notify_one();
    }

private:
    struct Entry {
        Clock::time_point when;
        std::weak_ptr<detail::ContextState> state;
        bool operator>(const Entry& other) const { return when > other.when; }
    };

    DeadlineTimer() {
        std::thread([this] { Run(); }).detach();
    }

    void Run() {
        std::unique_lock lock(mu_);
        for (;;) {
            if (queue_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto when = queue_.top().when;
            if (Clock::now() < when) {
                cv_.wait_until(lock, when);
                continue;
            }
            auto state = queue_.top().state.lock();
            queue_.pop();
            if (!state) continue;
            lock.unlock();
            state->End(context::DeadlineExceeded());
            state.reset();
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
};

std::shared_ptr<detail::ContextState> NewChild(const std::shared_ptr<detail::ContextState>& parent) {
    auto child = std::make_shared<detail::ContextState>();
    if (parent) {
        std::weak_ptr<detail::ContextState> weakChild = child;
        {
            std::lock_guard lock(parent->mu);
            child->deadline = parent->deadline;
        }
        std::unique_lock lock(parent->mu);
        if (parent->err) {
            Error reason = parent->err;
            lock.unlock();
            child->End(reason);
        } else {
            uint64_t id = parent->nextId++;
            std::weak_ptr<detail::ContextState> weakParent = parent;
            parent->callbacks.emplace(id, [weakChild, weakParent] {
                auto c = weakChild.lock();
                auto p = weakParent.lock();
                if (!c || !p) return;
                Error reason;
                {
                    std::lock_guard plock(p->mu);
                    reason = p->err;
                }
                c->End(reason);
            });
            lock.unlock();
            child->parentLink = CallbackRegistration(parent, id);
        }
    }
    return child;
}

}  // namespace

CallbackRegistration& CallbackRegistration::operator=(CallbackRegistration&& other) noexcept {
    if (this != &other) {
        Reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void CallbackRegistration::Reset() {
    auto state = state_.lock();
    state_.reset();
    if (!state || id_ == 0) return;
    std::unique_lock lock(state->mu);
    state->callbacks.erase(id_);
    if (state->runningId == id_ && state->runningThread != std::this_thread::get_id())
        state->callbackDone.wait(lock, [&] { return state->runningId != id_; });
    id_ = 0;
}

void CancelFunc::operator()() const {
    if (state_) state_->End(context::Canceled());
}

Context Context::Background() { return Context(nullptr); }

Error Context::Err() const {
    if (!state_) return Error();
    std::lock_guard lock(state_->mu);
    return state_->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mu);
    return state_->deadline;
}

bool Context::WaitUntil(Clock::time_point when) const {
    if (!state_) {
        // Background never ends; still honour the wait so callers can use it as a plain pause.
        std::mutex mu;
        std::condition_variable cv;
        std::unique_lock lock(mu);
        cv.wait_until(lock, when, [] { return false; });
        return false;
    }
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_until(lock, when, [&] { return static_cast<bool>(state_->err); });
}

bool Context::WaitFor(Duration timeout) const { return WaitUntil(Clock::now() + timeout); }

void Context::Wait() const {
    if (!state_) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return static_cast<bool>(state_->err); });
}

CallbackRegistration Context::OnDone(std::function<void()> fn) const {
    if (!state_) return CallbackRegistration();
    std::unique_lock lock(state_->mu);
    if (state_->err) {
        lock.unlock();
        fn();
        return CallbackRegistration();
    }
    uint64_t id = state_->nextId++;
    state_->callbacks.emplace(id, std::move(fn));
    return CallbackRegistration(state_, id);
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
    auto state = NewChild(parent.state_);
    return {Context(state), CancelFunc(state)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
    auto state = NewChild(parent.state_);
    {
        std::lock_guard lock(state->mu);
        if (state->deadline && *state->deadline <= deadline) {
            // The parent ends first; its end reaches the child through the link.
            return {Context(state), CancelFunc(state)};
        }
        state->deadline = deadline;
    }
    if (Clock::now() >= deadline)
        state->End(context::DeadlineExceeded());
    else
        DeadlineTimer::Instance().Add(deadline, state);
    return {Context(state), CancelFunc(state)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
    return WithDeadline(parent, Clock::now() + timeout);
}

Error Sleep(const Context& ctx, Duration duration) {
    if (ctx.WaitFor(duration)) return ctx.Err();
    return Error();
}

}  // namespace kelvo
