#include "shell/web_shell.h"

#include <condition_variable>
#include <mutex>

#include "shell/bridge_scripts.h"
#include "shell/browser_window.h"
#include "shell/call_runner.h"
#include "shell/event_hub.h"
#include "shell/folder_dialog.h"
#include "shell/token.h"
#include "shell/web_server.h"

namespace kelvo::shell::web {

namespace {

class WebHost final : public Host {
public:
    explicit WebHost(EventHub& events) : events_(events) {}

    void Emit(std::string_view event, const PageJson& payload) override { events_.Publish(event, payload); }

    void Quit() override {
        {
            std::lock_guard lock(mu_);
            quit_ = true;
        }
        cv_.notify_all();
    }

    // The browser's window belongs to the browser: there is no portable way to raise it from here.
    void UnminimiseWindow() override {}
    void ShowWindow() override {}

    Result<std::string> SelectFolder(std::string_view title, std::string_view startFolder) override {
        return ShowFolderDialog(title, startFolder);
    }

    void WaitForQuit() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return quit_; });
    }

private:
    EventHub& events_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool quit_ = false;
};

}  // namespace

Options OptionsFromEnvironment() {
    Options options;
    options.urlFile = ProcessEnv(kUrlFileEnv);
    return options;
}

Error Run(Application& app, const RunOptions& options, const Options& webOptions) {
    std::string token = TRY(NewToken());

    // Declaration order is teardown order in reverse: the hub outlives the server's connections, the
    // runner's workers are joined before the server goes.
    EventHub events;
    CallRunner calls;
    WebHost host(events);
    std::unique_ptr<Server> server;
    std::unique_ptr<BrowserWindow> window;
    std::string temporaryProfile;  // made for this run when the application names none

    auto [shellContext, cancelShell] = WithCancel(Context::Background());
    app.Startup(shellContext, host);

    // Runs once the application has started, whatever happens next.
    auto finish = [&](Error err) -> Error {
        if (window) window->Close();
        if (!temporaryProfile.empty()) RemoveTemporaryProfile(temporaryProfile);
        app.Shutdown(shellContext);
        cancelShell();
        calls.Close();
        if (server) server->Stop();
        if (!webOptions.urlFile.empty() && server) RemoveUrlFile(webOptions.urlFile, server->PageUrl());
        return err;
    };

    ServerSetup setup;
    setup.page = options.assets;
    setup.bridgeScript = std::string(WebBridgeScript());
    setup.token = token;
    setup.bindings = app.Bindings();
    setup.events = &events;
    setup.calls = &calls;
    Result<std::unique_ptr<Server>> started = Server::Start(std::move(setup));
    if (!started) return finish(errors::Wrap(started.error(), "start the page server: %w"));
    server = std::move(*started);
    std::string pageUrl = server->PageUrl();

    if (!webOptions.urlFile.empty()) {
        if (Error err = WriteUrlFile(webOptions.urlFile, pageUrl)) return finish(err);
    } else if (webOptions.openWindow) {
        Result<std::string> profile = PrepareProfileFolder(options.profileFolder);
        if (!profile) return finish(profile.error());
        if (options.profileFolder.empty()) temporaryProfile = *profile;
        Result<std::unique_ptr<BrowserWindow>> opened =
            OpenBrowserWindow(server->LaunchUrl(), *profile, [&host] { host.Quit(); });
        if (!opened) return finish(errors::Wrap(opened.error(), "open the application window: %w"));
        window = std::move(*opened);
    }
    if (webOptions.onReady) webOptions.onReady(pageUrl);

    host.WaitForQuit();
    return finish({});
}

}  // namespace kelvo::shell::web
