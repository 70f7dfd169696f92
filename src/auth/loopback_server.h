// The HTTP server of the sign-in callback on a loopback listener (127.0.0.1, port chosen by the system),
// with graceful shutdown: it stops accepting at once, closes idle connections and lets requests in
// progress finish within a grace period. Requests run on the server's own thread.
#pragma once

#include <functional>
#include <memory>

#include "auth/callback_handler.h"
#include "auth/callback_reply.h"
#include "auth/transaction.h"
#include "core/context.h"
#include "core/result.h"

namespace kelvo::auth {

// A request has this long from its first byte to the end of its header; there is no other time-out.
inline constexpr std::chrono::seconds kReadHeaderTimeout{5};

class LoopbackServer {
public:
    using Handler = std::function<CallbackReply(const CallbackRequest&)>;
    // Receives the error that ended serving (never the normal close); must not block.
    using ServeErrorSink = std::function<void(const Error&)>;

    // Listens on 127.0.0.1 with a port the system chooses; the system's error when that fails.
    [[nodiscard]] static Result<std::unique_ptr<LoopbackServer>> Listen(Duration readHeaderTimeout = kReadHeaderTimeout);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    [[nodiscard]] ListenerAddress Address() const;

    // Starts serving on the server's thread. Called at most once.
    void Serve(Handler handler, ServeErrorSink onServeError);

    // Stops accepting, closes idle connections and waits for requests in progress until they finish,
    // grace passes or ctx ends; then closes whatever is left and joins the server's thread. Also closes
    // a listener that never served. Idempotent; not to be called from the server's own thread.
    void Shutdown(const Context& ctx, Duration grace);

    struct State;

private:
    explicit LoopbackServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kelvo::auth
