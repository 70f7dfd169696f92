// The loopback HTTP server of the web shell: serves the embedded page and the bridge script, runs the
// page's calls (POST /__kelvo/call/<Method>) and streams events as Server-Sent Events
// (GET /__kelvo/events). Every request must name 127.0.0.1:PORT as its Host, which keeps pages of other
// sites (DNS rebinding) away even before anything else is checked.
//
// Two ways in. A page opened from PageUrl() proves itself with the token (X-Kelvo-Token, ?token=); that
// address is for tests and headless runs, which hand it over in an owner-only file. The browser window
// the shell opens gets LaunchUrl() instead: a command line can be read by other programs of the account
// and a browser profile keeps the addresses it opened, so the window's address carries a code that works
// once, within minutes, and is traded for a session cookie that lives only in the browser's memory
// (HttpOnly, SameSite=Strict, no expiry), which reloads present again. A second use of the code means
// somebody else read it: the session is revoked, and the window with it.
#pragma once

#include <chrono>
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
inline constexpr std::string_view kLaunchPath = "/__kelvo/launch";
inline constexpr std::string_view kSessionCookie = "kelvo-session";
inline constexpr auto kLaunchCodeLifetime = std::chrono::minutes(5);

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
    // http://127.0.0.1:PORT/__kelvo/launch?code=CODE, for the one browser window the shell opens.
    std::string LaunchUrl() const;
    // Closes the listener and every connection, then joins the server's thread. Idempotent.
    void Stop();

    struct State;

private:
    explicit Server(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kelvo::shell::web
