#include "auth/callback_handler.h"

#include "auth/transaction.h"
#include "core/print_verbs.h"
#include "core/url.h"

namespace kelvo::auth {

namespace {

constexpr std::string_view kCompletePage =
    "Authorization returned successfully. This window will close automatically in 10 seconds. "
    "If it remains open, you may close it and return to Orvale Kelvo Vedivov.";
constexpr int kCompleteCountdownSeconds = 10;

}  // namespace

void CallbackHandler::logCallbackRequest(const CallbackRequest& request) const {
    if (!logger_.Verbose()) return;
    std::string rawQuery;
    std::string shownURL = request.target;
    if (auto parsed = url::ParseRequestURI(request.target)) {
        rawQuery = parsed->rawQuery;
        shownURL = parsed->String();
    }
    logger_.Debugf(
        "http callback received method={} url={} path={} content_type={} content_length={} query={} remote={}",
        request.method, shownURL, request.target, text::Quote(request.contentType), request.contentLength,
        text::Quote(rawQuery), request.remote);
}

CallbackReply CallbackHandler::Serve(const CallbackRequest& request) {
    logCallbackRequest(request);

    auto target = url::ParseRequestURI(request.target);
    if (!target) return plainTextError(400, "Bad Request");
    if (target->path != kCallbackPath) return plainTextError(404, "404 page not found");
    if (request.method != "GET") return plainTextError(405, "Method not allowed.");

    {
        std::lock_guard lock(mu_);
        if (completed_)
            return writeHTML("Already complete", "Authentication has already completed. You may close this window.", 0);
    }

    url::Values query = url::ParseQuery(target->rawQuery).values;
    std::string state = query.Get("state");
    std::string connRef = query.Get("conn_ref");
    if (state.empty()) return plainTextError(400, "Missing authentication state.");
    // A different state is a stale or forged redirect; the member may still finish the real one.
    if (state != expectedState_) return plainTextError(400, "Authentication state did not match.");
    if (connRef.empty()) {
        errors_.TryPost(errors::New(std::string(kMissingConnRefMessage)));
        requestStop_();
        return plainTextError(400, kMissingConnRefMessage);
    }

    {
        std::lock_guard lock(mu_);
        // Two valid callbacks racing: only the first one completes the attempt.
        if (completed_)
            return writeHTML("Already complete", "Authentication has already completed. You may close this window.", 0);
        completed_ = true;
    }
    CallbackReply page = writeHTML("Authentication Complete", kCompletePage, kCompleteCountdownSeconds);
    results_.TryPost(CallbackResult{.ConnRef = std::move(connRef)});
    requestStop_();
    return page;
}

}  // namespace kelvo::auth
