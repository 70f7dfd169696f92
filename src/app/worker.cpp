// The elevated worker process: no window, no page, no browser, no sign-in, no error report. It connects
// to the one window whose process id it was given, takes from it only the options and the Headscale
// key, and does the administrator's part with every address, publisher and server from the build. Its
// log lives in a folder only administrators can change; each line also goes to the window.
#include <charconv>
#include <condition_variable>
#include <deque>
#include <thread>

#include "app/app.h"
#include "app/error_text.h"
#include "app/progress.h"
#include "core/secret.h"
#include "installers/download_time.h"
#include "platform/admin_folder.h"
#include "platform/machine_programs.h"

namespace kelvo::app {

namespace {

constexpr Duration kWindowConnectTimeout = std::chrono::seconds(60);
constexpr std::string_view kWorkerFolderPrefix = "kelvo-worker-";

// The requests the reader thread has taken off the channel, until the window closes it.
class RequestQueue {
public:
    void Push(std::string message) {
        std::lock_guard lock(mu_);
        messages_.push_back(std::move(message));
        ready_.notify_all();
    }
    void Close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        ready_.notify_all();
    }
    // The next request; nothing once the channel is closed and every request taken.
    std::optional<std::string> Pop() {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return closed_ || !messages_.empty(); });
        if (messages_.empty()) return std::nullopt;
        std::string message = std::move(messages_.front());
        messages_.pop_front();
        return message;
    }

private:
    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<std::string> messages_;
    bool closed_ = false;
};

std::optional<uint32_t> parsePid(std::string_view text) {
    uint32_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || pid == 0) return std::nullopt;
    return pid;
}

}  // namespace

void App::WindowLink::Send(const worker::Report& report) {
    std::string message = worker::Encode(report);
    std::lock_guard lock(mu);
    if (channel != nullptr) channel->Send(message).Ignore();
}

bool App::IsWorkerInvocation(const std::vector<std::string>& args) { return !args.empty() && args[0] == kWorkerFlag; }

int App::RunWorker(const std::vector<std::string>& args, std::vector<std::string> certificates) {
    if (args.size() != 3 || args[0] != kWorkerFlag) return 2;
    std::optional<uint32_t> windowPid = parsePid(args[2]);
    if (!windowPid) return 2;
    const bool elevated = platform::process::IsElevated().value_or(false);
    // Every program from here on comes from a machine location.
    if (elevated) platform::machine::RequireMachinePrograms(true);

    std::unique_ptr<App> app(new App());
    app->snapshot_.Progress = defaultSteps();
    if (elevated) {
        if (auto folder = platform::adminfolder::Create(kWorkerFolderPrefix)) {
            if (auto logger = logsafe::Logger::OpenIn(*folder, true)) app->logger_ = std::move(*logger);
            // Earlier workers' folders go once their logs are old enough; what stays is tried again next time.
            platform::adminfolder::OldFolders old = platform::adminfolder::RemoveOld(kWorkerFolderPrefix);
            for (const std::string& path : old.removed) app->logger_.Infof("removed the old worker folder {}", path);
            for (const Error& err : old.failures) app->logger_.Errorf("{}", err.Message());
        }
    }
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto [connectCtx, connectCancel] = WithTimeout(ctx, kWindowConnectTimeout);
    Result<platform::peerchannel::Connection> channel = platform::peerchannel::Connect(connectCtx, args[1], *windowPid);
    connectCancel();
    if (!channel) {
        app->logger_.Errorf("window {} not reached: {}", *windowPid, channel.error().Message());
        return 4;
    }
    app->windowLink_ = std::make_shared<WindowLink>();
    app->windowLink_->channel = &*channel;
    app->logger_.SetObserver([link = app->windowLink_](std::string_view level, std::string_view message) {
        link->Send(worker::LogLine{.Level = std::string(level), .Text = std::string(message)});
    });
    if (elevated) {
        app->setSigningCertificates(std::move(certificates));
        app->tailscale_ = tailscale::Service::New(app->logger_, tailscale::Settings::FromBuild());
        app->tortoiseSVN_ = tortoisesvn::Service::New(app->logger_, tortoisesvn::Settings::FromBuild());
        app->logger_.Infof("administrator worker started for window {} log={}", *windowPid, app->logger_.Path());
    }
    app->isElevated_ = [elevated] { return elevated; };
    app->serveWindow(ctx, *channel);
    app->logger_.SetObserver(nullptr);
    {
        std::lock_guard lock(app->windowLink_->mu);
        app->windowLink_->channel = nullptr;
    }
    cancel();
    return elevated ? 0 : 3;
}

void App::serveWindow(const Context& ctx, platform::peerchannel::Connection& channel) {
    auto [workCtx, stopWork] = WithCancel(ctx);
    RequestQueue queue;
    // Closing the window (its end of the channel) stops the work at its next safe point.
    std::thread reader([&, stop = stopWork] {
        for (;;) {
            Result<std::string> message = channel.Receive(workCtx);
            if (!message) break;
            queue.Push(std::move(*message));
        }
        stop();
        queue.Close();
    });
    while (std::optional<std::string> message = queue.Pop()) {
        Result<worker::Request> request = worker::DecodeRequest(*message);
        WipeSecret(*message);
        if (!request) {
            logger_.Errorf("request refused: {}", request.error().Message());
            break;
        }
        worker::Outcome outcome{.OK = true};
        const Duration programsBefore = platform::process::TimeInPrograms();
        const Duration servicesBefore = platform::process::TimeCountedOutsideRuns();
        const Duration downloadsBefore = installers::TimeInDownloads();
        if (!isElevated_()) {
            // Started without the administrator's rights: nothing to do but say so.
            outcome = worker::Outcome{.OK = false, .Stage = "elevation",
                                      .Message = "Administrator permission was not granted.",
                                      .Error = "handoff resumed without elevation"};
        } else {
            {
                std::lock_guard lock(windowLink_->mu);
                windowLink_->failure.reset();
            }
            const bool done = runMachineRequest(workCtx, *request);
            if (auto* start = std::get_if<worker::StartMachineWork>(&*request)) WipeSecret(start->HeadscaleKey);
            if (!done) {
                std::lock_guard lock(windowLink_->mu);
                outcome = windowLink_->failure.value_or(worker::Outcome{
                    .OK = false, .Stage = "", .Message = std::string(kSomethingWentWrong), .Error = ""});
            }
        }
        auto milliseconds = [](Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
        outcome.ProgramsMs = milliseconds(platform::process::TimeInPrograms() - programsBefore);
        outcome.ServiceChangesMs = milliseconds(platform::process::TimeCountedOutsideRuns() - servicesBefore);
        outcome.DownloadsMs = milliseconds(installers::TimeInDownloads() - downloadsBefore);
        windowLink_->Send(outcome);
        if (!isElevated_()) break;
    }
    // Ends the reader's wait when we stopped first.
    stopWork();
    reader.join();
}

}  // namespace kelvo::app
