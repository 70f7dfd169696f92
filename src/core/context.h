// Cancellation contexts: every operation that waits takes one. A context ends when it is cancelled, when
// its deadline passes or when its parent ends; Err() then returns exactly "context canceled" or
// "context deadline exceeded". Callbacks registered with OnDone run once when it ends (to kill a
// process, abort a transfer, close a listener).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/error.h"

namespace kelvo {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

namespace context {
// Sentinels: test with errors::Is(err, context::Canceled()).
const Error& Canceled();
const Error& DeadlineExceeded();
}  // namespace context

class Context;
namespace detail { struct ContextState; }

// Unregisters its callback when destroyed (unless released).
class [[nodiscard]] CallbackRegistration {
public:
    CallbackRegistration() = default;
    CallbackRegistration(std::weak_ptr<detail::ContextState> state, uint64_t id) : state_(std::move(state)), id_(id) {}
    CallbackRegistration(CallbackRegistration&& other) noexcept { *this = std::move(other); }
    CallbackRegistration& operator=(CallbackRegistration&& other) noexcept;
    CallbackRegistration(const CallbackRegistration&) = delete;
    CallbackRegistration& operator=(const CallbackRegistration&) = delete;
    ~CallbackRegistration() { Reset(); }
    // Removes the callback; after it returns the callback is not running and will not run.
    void Reset();

private:
    std::weak_ptr<detail::ContextState> state_;
    uint64_t id_ = 0;
};

// Cancels its context (idempotent, thread-safe). Copies share the context.
class CancelFunc {
public:
    CancelFunc() = default;
    explicit CancelFunc(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}
    void operator()() const;

private:
    std::shared_ptr<detail::ContextState> state_;
};

class Context {
public:
    // A context that never ends.
    static Context Background();

    // The context's own error once it has ended, else a null Error.
    Error Err() const;
    bool Done() const { return static_cast<bool>(Err()); }
    std::optional<Clock::time_point> Deadline() const;

    // Waits until the context ends or the time-out passes. True when the context has ended.
    bool WaitFor(Duration timeout) const;
    bool WaitUntil(Clock::time_point when) const;
    // Waits until the context ends.
    void Wait() const;

    // Runs fn once, on the thread that ends the context (or at once if it has already ended).
    CallbackRegistration OnDone(std::function<void()> fn) const;

    friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
    friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);

private:
    explicit Context(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ContextState> state_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

// Waits for the duration unless ctx ends first; returns ctx's error in that case, else no error.
Error Sleep(const Context& ctx, Duration duration);

}  // namespace kelvo
