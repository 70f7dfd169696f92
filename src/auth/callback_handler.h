// The handler of the loopback callback to which the members site sends the browser back after sign-in:
// it checks the state, hands the connection reference (or the missing-reference error) to the caller
// through the attempt's queues and asks the attempt to stop. It never waits on the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "auth/callback_reply.h"
#include "auth/outcome_queue.h"
#include "core/error.h"
#include "logsafe/logger.h"

namespace kelvo::auth {

inline constexpr std::string_view kMissingConnRefMessage =
    "The authentication response did not include a connection reference.";

struct CallbackResult {
    std::string ConnRef;  // exactly as received, not trimmed

    bool operator==(const CallbackResult&) const = default;
};

// One request as the server received it.
struct CallbackRequest {
    std::string method;
    std::string target;         // the request URI as received ("/kelvo_connect/?state=...")
    std::string contentType;
    int64_t contentLength = 0;  // -1 when unknown (chunked)
    std::string remote;         // "127.0.0.1:54321"
};

class CallbackHandler {
public:
    CallbackHandler(std::string expectedState, logsafe::Logger logger, OneSlotQueue<CallbackResult>& results,
                    OneSlotQueue<Error>& errors, std::function<void()> requestStop)
        : expectedState_(std::move(expectedState)), logger_(std::move(logger)), results_(results), errors_(errors),
          requestStop_(std::move(requestStop)) {}

    // Safe to call for several requests at once.
    [[nodiscard]] CallbackReply Serve(const CallbackRequest& request);

private:
    void logCallbackRequest(const CallbackRequest& request) const;

    const std::string expectedState_;
    const logsafe::Logger logger_;
    OneSlotQueue<CallbackResult>& results_;
    OneSlotQueue<Error>& errors_;
    // Starts the attempt's Stop in the background; must not wait for it.
    const std::function<void()> requestStop_;

    std::mutex mu_;
    bool completed_ = false;  // guarded by mu_
};

}  // namespace kelvo::auth
