// One browser sign-in attempt: a loopback listener serving the callback, the PKCE transaction whose
// BrowserURL the browser opens, and the two queues that deliver the connection reference or an error.
// The attempt stops itself when the caller's context ends or after a callback; Stop may also be called
// by the caller at any time, from any thread, as often as it likes.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "auth/callback_handler.h"
#include "auth/loopback_server.h"
#include "auth/outcome_queue.h"
#include "auth/transaction.h"
#include "core/context.h"
#include "core/result.h"
#include "logsafe/logger.h"

namespace kelvo::auth {

inline constexpr std::chrono::seconds kStopGrace{3};

struct AttemptOptions {
    // How long Stop waits for requests in progress before closing them.
    Duration stopGrace = kStopGrace;
    // How long a request may take from its first byte (or its connection's start) to its header's end.
    Duration readHeaderTimeout = kReadHeaderTimeout;
};

// What ended the caller's wait: exactly one member is set.
struct AttemptOutcome {
    std::optional<CallbackResult> result;
    Error callbackError;  // posted to Errors
    Error contextError;   // the caller's context ended first: its own error
};

class Attempt {
public:
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    // Shuts the callback server down gracefully (up to the stop grace, or until ctx ends) and closes
    // the listener. Only the first call acts; later ones return once it has finished.
    void Stop(const Context& ctx);

    // Waits for the first of a connection reference, an error or the end of ctx.
    [[nodiscard]] AttemptOutcome Wait(const Context& ctx);

    const Transaction transaction;
    OneSlotQueue<CallbackResult> Results;
    OneSlotQueue<Error> Errors;

private:
    friend Result<std::shared_ptr<Attempt>> StartAttempt(const Context&, std::string_view, logsafe::Logger,
                                                         AttemptOptions);
    Attempt(Transaction transaction, std::unique_ptr<LoopbackServer> server, std::shared_ptr<QueueSignal> signal,
            AttemptOptions options);
    void requestStop();
    void watch(Context ctx);

    std::shared_ptr<QueueSignal> signal_;
    std::unique_ptr<LoopbackServer> server_;
    std::unique_ptr<CallbackHandler> handler_;
    AttemptOptions options_;
    std::once_flag stopOnce_;

    // The watcher stops the attempt when the caller's context ends or the handler asks for it.
    std::mutex watchMu_;
    std::condition_variable watchWake_;
    bool stopRequested_ = false;  // guarded by watchMu_
    std::thread watcher_;
};

// Listens on 127.0.0.1 (port chosen by the system), creates the transaction for membersBaseURL (blank:
// the build's) and serves the callback until the attempt stops. logger may be the absent log.
[[nodiscard]] Result<std::shared_ptr<Attempt>> StartAttempt(const Context& ctx, std::string_view membersBaseURL,
                                                            logsafe::Logger logger, AttemptOptions options = {});

}  // namespace kelvo::auth
