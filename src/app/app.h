// The one application object: it holds the snapshot the page shows, the runtime settings and the log,
// runs start-up and shut-down for the desktop shell, and is the page's only way into the program.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "app/error_report.h"
#include "app/inspection.h"
#include "app/runtime_settings.h"
#include "app/snapshot.h"
#include "app/state.h"
#include "app/task_group.h"
#include "auth/transaction.h"
#include "core/context.h"
#include "core/result.h"
#include "logsafe/logger.h"
#include "shell/shell.h"

namespace kelvo::app {

inline constexpr std::string_view kProductName = "Orvale Kelvo Vedivov";
inline constexpr std::string_view kSnapshotEvent = "kelvo:snapshot";
inline constexpr std::string_view kNotReady = "application is not ready";

class App final : public shell::Application {
public:
    // Loads the saved settings and builds the first snapshot ("STARTING"). args are the command-line
    // arguments after the program name; certificates the embedded code-signing certificates (DER).
    [[nodiscard]] static std::unique_ptr<App> New(std::vector<std::string> args,
                                                  std::vector<std::string> certificates = {});
    ~App() override;

    // Shell hooks.
    void Startup(const Context& shellContext, shell::Host& host) override;
    void Shutdown(const Context& shellContext) override;
    std::map<std::string, shell::BoundMethod, std::less<>> Bindings() override;

    // Operations of the page.
    [[nodiscard]] Snapshot GetSnapshot() const;
    // Shows the folder chooser starting at the deepest existing folder of currentFolder; returns the
    // chosen folder normalised, or "" when the member cancelled.
    [[nodiscard]] Result<std::string> SelectDataFolder(std::string_view currentFolder);
    // Quits the application (the shell then runs Shutdown); nothing before Startup.
    void Done();
    // Starts a browser sign-in attempt on a background task (cancelling a running one) and returns.
    [[nodiscard]] Error StartAuthentication();
    // Opens the latest attempt's sign-in page in the browser again.
    [[nodiscard]] Error OpenBrowserAgain();
    // Cancels the running sign-in attempt, if any, and shows the sign-in view again.
    void CancelAuthentication();

private:
    friend struct AppInternals;  // white-box access for the tests
    friend struct SignInInternals;

    App() = default;

    // The only mutator of the snapshot: edits it under mu and, once started, emits "kelvo:snapshot"
    // with a copy, outside the lock, on the caller's thread.
    void setSnapshot(const std::function<void(Snapshot&)>& edit);
    void updateProgress(AppState state, std::string_view message, std::string_view stepID, StepStatus status,
                        std::string_view stepDetail);
    void setProgressError();
    // Enters "ERROR" with message (or "Something went wrong."), logs stage and error, and reports the
    // failure to the members site once a sender exists; returns after the report.
    void setError(std::string_view stage, std::string_view message, const Error& err);
    void failProvisioningWithMessage(std::string_view stage, std::string_view message, const Error& err);
    void failProvisioning(std::string_view stage, const Error& err);
    void reportError(std::string_view stage, std::string_view message, const Error& err);

    void runStartupChecks(const Context& ctx);
    void runAuthentication(const Context& attemptCtx, uint64_t attemptNumber, std::string membersBaseURL);
    // Inspects the tools and lists the pending changes. With an attempt number, a newer attempt's
    // snapshot is left alone.
    void runPostAuthChecks(const Context& ctx, std::optional<uint64_t> attemptNumber = std::nullopt);
    void logAuthBrowserRequest(const auth::Transaction& transaction) const;
    [[nodiscard]] bool isCurrentAttempt(uint64_t attemptNumber) const;
    [[nodiscard]] LocalToolSummaries inspectLocalTools(const Context& ctx);
    void focusMainWindow();

    void applyRuntimeSettings(std::string_view membersBaseURL, std::string_view provisioningURL,
                              std::string_view svnRepositoryURL);
    [[nodiscard]] RuntimeSettings currentSettings() const;
    [[nodiscard]] std::string currentDataFolder() const;
    [[nodiscard]] bool started() const { return started_.load(std::memory_order_acquire); }

    // Written by New and Startup before any background task starts, read without the lock afterwards.
    std::vector<std::string> args_;
    std::optional<std::string> signingCertificate_;  // the first embedded certificate (DER)
    std::string handoffPath_;
    Context ctx_ = Context::Background();
    CancelFunc cancel_;
    shell::Host* host_ = nullptr;
    std::atomic<bool> started_{false};
    logsafe::Logger logger_;
    // Set once the members-site client exists; until then failures are not reported.
    ErrorReportSender reportSender_;
    // Starts the clean-up process that removes the web view's profile after exit.
    std::function<Error()> scheduleProfileRemoval_;
    std::chrono::nanoseconds startupChecksTimeout_ = std::chrono::seconds(45);
    std::chrono::nanoseconds errorReportTimeout_ = std::chrono::seconds(20);
    // The members-site client; absent until Startup has created it.
    std::unique_ptr<api::Client> api_;
    api::ClientOptions clientOptions_;
    std::chrono::nanoseconds authTimeout_ = std::chrono::minutes(10);
    // Opens the sign-in page; the browser launcher unless a test replaces it.
    std::function<Error(const Context&, std::string_view)> openBrowser_;

    // Guarded by mu_.
    mutable std::mutex mu_;
    Snapshot snapshot_;
    RuntimeSettings settings_;
    std::optional<CancelFunc> authCancel_;
    uint64_t authSeq_ = 0;
    std::string lastBrowserURL_;
    api::ProvisionResponse credentials_;

    TaskGroup tasks_;
};

}  // namespace kelvo::app
