// The request the browser sends to the loopback callback. Whatever its target, the reply is one of the
// handler's own, and a connection reference is handed over only for exactly the expected state.
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>

#include "auth/callback_handler.h"
#include "core/url.h"
#include "fuzz_check.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    static constexpr const char* kMethods[] = {"GET", "POST", "HEAD", "get", ""};
    const std::string method = provider.PickValueInArray(kMethods);
    const std::string target = provider.ConsumeRemainingBytesAsString();

    constexpr std::string_view kState = "Zq3-expected_state-0123456789abcdefghijklmno";
    auto signal = std::make_shared<auth::QueueSignal>();
    auth::OneSlotQueue<auth::CallbackResult> results(signal);
    auth::OneSlotQueue<Error> errors(signal);
    int stops = 0;
    auth::CallbackHandler handler(std::string(kState), logsafe::Logger(), results, errors, [&] { ++stops; });
    auth::CallbackReply reply = handler.Serve({.method = method, .target = target, .remote = "127.0.0.1:1"});

    fuzz::Require(reply.status == 200 || reply.status == 400 || reply.status == 404 || reply.status == 405,
                  "the reply is one of the handler's own", std::to_string(reply.status));
    auto result = results.TryReceive();
    if (!result) return 0;
    auto parsed = url::ParseRequestURI(target);
    fuzz::Require(parsed.has_value(), "a callback that completed had a valid target", target);
    url::Values query = url::ParseQuery(parsed->rawQuery).values;
    fuzz::Require(method == "GET", "only GET completes", method);
    fuzz::Require(query.Get("state") == kState, "only the exact state completes", query.Get("state"), kState);
    fuzz::Require(!result->ConnRef.empty() && result->ConnRef == query.Get("conn_ref"),
                  "the reference is the first one sent, untouched", result->ConnRef, query.Get("conn_ref"));
    fuzz::Require(reply.status == 200 && stops == 1, "a completed callback stops the attempt once");
    return 0;
}
