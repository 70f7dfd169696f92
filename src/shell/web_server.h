// The loopback HTTP server of the web shell: serves the embedded page and the bridge script, runs the
// page's calls (POST /__kelvo/call/<Method>, token in X-Kelvo-Token) and streams events as
// Server-Sent Events (GET /__kelvo/events?token=...). Every request must name 127.0.0.1:PORT as its
// Host, which keeps pages of other sites (DNS rebinding) away even before the token is checked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/result.h"
#include "shell/call_runner.h"
#include "shell/event_hub.h"
#include "shell/shell.h"

namespace kelvo::shell::web {

inline constexpr std::string_view kCallPrefix = "/__kelvo/call/";
inline constexpr std::string_view kEventsPath = "/__kelvo/events";
inline constexpr std::string_view kTokenHeader = "X-Kelvo-Token";
inline constexpr std::string_view kBridgePath = "/kelvo-bridge.js";

struct ServerSetup {
    const AssetMap* page = nullptr;
    std::string bridgeScript;
    std::string token;
    std::map<std::string, BoundMethod, std::less<>> bindings;
    EventHub* events = nullptr;  // outlives the server
    CallRunner* calls = nullptr; // closed before the server stops
};

class Server {
public:
    // Listens on 127.0.0.1 with a port the system chooses and starts serving on a thread of its own.
    [[nodiscard]] static Result<std::unique_ptr<Server>> Start(ServerSetup setup);
    ~Server();

    uint16_t Port() const;
    // http://127.0.0.1:PORT/#token=TOKEN
    std::string PageUrl() const;
    // Closes the listener and every connection, then joins the server's thread. Idempotent.
    void Stop();

    struct State;

private:
    explicit Server(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kelvo::shell::web
