// The contract between the application and a desktop shell. A shell owns the window for the life of the
// process, calls the application's start-up and shut-down hooks, serves the embedded page, exposes the
// application's bound operations to the page (kelvo.call) and delivers named events to it (kelvo.on).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/result.h"

namespace kelvo::shell {

// Values sent to the page keep their keys in the order they were written (the snapshot's order).
using PageJson = nlohmann::ordered_json;

struct Colour {
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowOptions {
    std::string title;
    int width = 0;
    int height = 0;
    int minWidth = 0;
    int minHeight = 0;
    bool resizable = true;
    Colour background;
    bool darkTheme = true;
};

// One page file embedded in the executable.
struct Asset {
    std::string contentType;
    std::string_view bytes;
};
// Keyed by URL path without the leading slash ("index.html", "assets/app.js").
using AssetMap = std::map<std::string, Asset, std::less<>>;

// What the application may ask of the shell. Every member is safe to call from any thread.
class Host {
public:
    virtual ~Host() = default;
    // Delivers a named event with one JSON argument to the page. Events from one thread arrive in order.
    virtual void Emit(std::string_view event, const PageJson& payload) = 0;
    // Ends the shell's run; the shut-down hook runs before Run returns.
    virtual void Quit() = 0;
    virtual void UnminimiseWindow() = 0;
    virtual void ShowWindow() = 0;
    // Shows the native folder chooser. An empty text means the member cancelled.
    virtual Result<std::string> SelectFolder(std::string_view title, std::string_view startFolder) = 0;
};

// A bound operation: JSON array of arguments in, JSON result out; an error fails the page's call with
// the error's text.
using BoundMethod = std::function<Result<PageJson>(const nlohmann::json& args)>;

class Application {
public:
    virtual ~Application() = default;
    // Runs on the shell's thread before the page can call anything that needs the context.
    virtual void Startup(const Context& shellContext, Host& host) = 0;
    virtual void Shutdown(const Context& shellContext) = 0;
    // Operation name (as the page calls it, e.g. "GetSnapshot") to implementation.
    virtual std::map<std::string, BoundMethod, std::less<>> Bindings() = 0;
};

struct RunOptions {
    WindowOptions window;
    const AssetMap* assets = nullptr;
    // WebView profile folder the shell must use (a Windows path; empty for the shell's default).
    std::string profileFolder;
};

// Runs the desktop shell chosen for this build and environment until the window closes or Quit is
// called. Bound calls run on worker threads, never on the window's own thread.
Error Run(Application& app, const RunOptions& options);

}  // namespace kelvo::shell
