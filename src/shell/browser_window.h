// The web shell's application window: a browser started in app mode (a window without tabs or address
// bar) on the page URL, with a profile folder of our own so that it is a browser process of its own
// that we can watch and close. Chromium on Linux, Microsoft Edge on Windows.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace kelvo::shell {

class BrowserWindow {
public:
    virtual ~BrowserWindow() = default;
    // Closes the window (ends the browser process and everything it started) and waits for it to end.
    // Idempotent.
    virtual void Close() = 0;
};

// Starts the browser on url with profileFolder (an OS path) as its user-data folder. onExit runs once,
// on a thread of the window, when the browser ends by itself (the member closed the window); it does
// not run for Close(). The address carries the page's one-use launch code: it is never logged.
[[nodiscard]] Result<std::unique_ptr<BrowserWindow>> OpenBrowserWindow(const std::string& url,
                                                                      const std::string& profileFolder,
                                                                      std::function<void()> onExit);

// The profile folder for the browser or web view as an OS path: the Windows path given by the
// application mapped to this system (on the simulated host, its place on the host's drives), created
// when missing. An empty path gives a new temporary folder that the caller removes with
// RemoveTemporaryProfile once the browser has ended.
[[nodiscard]] Result<std::string> PrepareProfileFolder(const std::string& windowsPath);
void RemoveTemporaryProfile(const std::string& folder);

// Writes the page URL into path, readable by the owner only, replacing the file atomically so that a
// reader never sees half of it.
[[nodiscard]] Error WriteUrlFile(const std::string& path, const std::string& url);
// Removes the file only while it still names url: an elevated copy started by this process may already
// have announced its own page there, and a watcher must keep finding the live one.
void RemoveUrlFile(const std::string& path, const std::string& url);

// The environment variable of this process (not of the simulated Windows host): the shell is chosen
// and configured by whoever started the process.
std::string ProcessEnv(const char* name);

}  // namespace kelvo::shell
