#include "auth/attempt.h"

namespace kelvo::auth {

Attempt::Attempt(Transaction transaction, std::unique_ptr<LoopbackServer> server, std::shared_ptr<QueueSignal> signal,
                 AttemptOptions options)
    : transaction(std::move(transaction)), Results(signal), Errors(signal), signal_(std::move(signal)),
      server_(std::move(server)), options_(options) {}

Attempt::~Attempt() {
    requestStop();
    if (watcher_.joinable()) watcher_.join();
    Stop(Context::Background());
}

void Attempt::Stop(const Context& ctx) {
    std::call_once(stopOnce_, [&] {
        auto [graceCtx, release] = WithTimeout(ctx, options_.stopGrace);
        server_->Shutdown(graceCtx, options_.stopGrace);
        release();
    });
}

AttemptOutcome Attempt::Wait(const Context& ctx) {
    auto wake = ctx.OnDone([signal = signal_] {
        std::lock_guard lock(signal->mu);
        signal->changed.notify_all();
    });
    std::unique_lock lock(signal_->mu);
    for (;;) {
        if (auto result = Results.takeLocked()) return AttemptOutcome{.result = std::move(result)};
        if (auto err = Errors.takeLocked()) return AttemptOutcome{.callbackError = std::move(*err)};
        if (Error err = ctx.Err()) return AttemptOutcome{.contextError = err};
        signal_->changed.wait(lock);
    }
}

void Attempt::requestStop() {
    {
        std::lock_guard lock(watchMu_);
        stopRequested_ = true;
    }
    watchWake_.notify_all();
}

void Attempt::watch(Context ctx) {
    {
        auto wake = ctx.OnDone([this] { requestStop(); });
        std::unique_lock lock(watchMu_);
        watchWake_.wait(lock, [&] { return stopRequested_; });
    }
    // A fresh context: the caller's may be the one that just ended.
    Stop(Context::Background());
}

Result<std::shared_ptr<Attempt>> StartAttempt(const Context& ctx, std::string_view membersBaseURL,
                                              logsafe::Logger logger, AttemptOptions options) {
    std::unique_ptr<LoopbackServer> server = TRY(LoopbackServer::Listen(options.readHeaderTimeout));
    // On failure the server's destructor closes the listener.
    Transaction transaction = TRY(NewTransaction(server->Address(), std::chrono::system_clock::now(), membersBaseURL));

    auto signal = std::make_shared<QueueSignal>();
    std::shared_ptr<Attempt> attempt(new Attempt(std::move(transaction), std::move(server), signal, options));
    Attempt* self = attempt.get();
    attempt->handler_ = std::make_unique<CallbackHandler>(self->transaction.State, std::move(logger), self->Results,
                                                          self->Errors, [self] { self->requestStop(); });
    self->server_->Serve([self](const CallbackRequest& request) { return self->handler_->Serve(request); },
                         [self](const Error& err) {
                             self->Errors.TryPost(errors::Wrap(err, "local authentication listener failed: %w"));
                         });
    self->watcher_ = std::thread([self, ctx] { self->watch(ctx); });
    return attempt;
}

}  // namespace kelvo::auth
