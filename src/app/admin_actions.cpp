// The single setup steps the administrator panel can run, one table row each. A step that fails ends
// the action; a row's snapshot change happens only when every step of it succeeded. An action failure
// is logged and shown in the panel but never puts the application into its error state.
#include <array>

#include "app/admin.h"
#include "app/app.h"
#include "app/error_text.h"
#include "app/folder_options.h"
#include "app/inspection.h"
#include "core/print_verbs.h"
#include "logsafe/program_failure.h"
#include "core/secret.h"

namespace kelvo::app {

struct AdminActions {
    // A step answers with its summary's message, shown when its row has no success text of its own.
    using Step = Result<std::string> (*)(App&, const Context&, const ConnectOptions&);

    struct Row {
        std::string_view word;
        Step run;
        std::string_view successMessage;  // "" when the step's summary message is shown instead
    };

    static Result<const tailscale::Service*> tailscale(const App& app) {
        if (!app.tailscale_) return Fail(errors::New(std::string(kNotReady)));
        return &*app.tailscale_;
    }
    static Result<const tortoisesvn::Service*> tortoiseSVN(const App& app) {
        if (!app.tortoiseSVN_) return Fail(errors::New(std::string(kNotReady)));
        return &*app.tortoiseSVN_;
    }

    static Result<std::string> refreshChecks(App& app, const Context& ctx, const ConnectOptions&) {
        LocalToolSummaries summaries = app.inspectLocalTools(ctx);
        std::vector<std::string> changes = pendingChanges(summaries);
        app.setSnapshot([&](Snapshot& snapshot) {
            snapshot.SigningCertificate = summaries.certificate;
            snapshot.Tailscale = summaries.tailscale;
            snapshot.SVN = summaries.svn;
            snapshot.PendingChanges = changes;
        });
        return std::string();
    }

    static Result<std::string> detectTailscale(App& app, const Context& ctx, const ConnectOptions&) {
        const tailscale::Service* service = TRY(tailscale(app));
        TailscaleSummary summary = tailscaleSummaryOf(TRY(service->StatusCheck(ctx)));
        app.setSnapshot([&](Snapshot& snapshot) { snapshot.Tailscale = summary; });
        return summary.Message;
    }

    static Result<std::string> detectSVN(App& app, const Context& ctx, const ConnectOptions& options) {
        TRY(app.requireTailscaleForSVN(ctx));
        const tortoisesvn::Service* service = TRY(tortoiseSVN(app));
        SVNSummary summary =
            svnSummaryOf(service->WorkingCopyCheck(ctx, app.currentSettings().SVNRepositoryURL, options.DataFolder));
        app.setSnapshot([&](Snapshot& snapshot) { snapshot.SVN = summary; });
        return summary.Message;
    }

    static Result<std::string> verifyTailscale(App& app, const Context& ctx, const ConnectOptions&) {
        const tailscale::Service* service = TRY(tailscale(app));
        TailscaleSummary summary = tailscaleSummaryOf(TRY(service->ConnectionCheck(ctx)));
        app.setSnapshot([&](Snapshot& snapshot) { snapshot.Tailscale = summary; });
        return std::string();
    }

    static Result<std::string> ensureService(App& app, const Context& ctx, const ConnectOptions&) {
        const tailscale::Service* service = TRY(tailscale(app));
        TRY(service->StartService(ctx));
        return std::string();
    }

    static Result<std::string> applyPolicy(App& app, const Context& ctx, const ConnectOptions&) {
        const tailscale::Service* service = TRY(tailscale(app));
        tailscale::InstallationStatus installation = TRY(service->InstallationCheck(ctx));
        TRY(service->ApplyConfiguration(ctx));
        // Without Tailscale there is no service to pick the policy up; it is read when the service starts.
        if (installation.Installed) TRY(service->RestartService(ctx));
        return std::string();
    }

    static Result<std::string> logoutTailscale(App& app, const Context& ctx, const ConnectOptions&) {
        const tailscale::Service* service = TRY(tailscale(app));
        TRY(service->Logout(ctx));
        return std::string();
    }

    static Result<std::string> loginTailscale(App& app, const Context& ctx, const ConnectOptions&) {
        api::ProvisionResponse credentials = app.currentCredentials();
        if (credentials.HeadscaleKey.empty()) return Fail(errors::New("no Headscale key is loaded"));
        const tailscale::Service* service = TRY(tailscale(app));
        TRY(service->Login(ctx, credentials.HeadscaleKey));
        return std::string();
    }

    static Result<std::string> installSVN(App& app, const Context& ctx, const ConnectOptions&) {
        TRY(app.requireTailscaleForSVN(ctx));
        const tortoisesvn::Service* service = TRY(tortoiseSVN(app));
        TRY(service->WaitForRepository(ctx, app.currentSettings().SVNRepositoryURL));
        app.noteInstallerCompletion("TortoiseSVN", TRY(service->Install(ctx)));
        return std::string();
    }

    static Result<std::string> syncSVN(App& app, const Context& ctx, const ConnectOptions& options) {
        TRY(app.requireTailscaleForSVN(ctx));
        const tortoisesvn::Service* service = TRY(tortoiseSVN(app));
        std::string repositoryURL = app.currentSettings().SVNRepositoryURL;
        TRY(service->WaitForRepository(ctx, repositoryURL));
        // Held credentials are passed as they are: the server is the judge of a missing or wrong one.
        // After the onboarding the password is gone and the name alone goes: svn signs in with the
        // password it cached for that account during the onboarding's checkout.
        FolderChoice folders = TRY(app.svnFolderSelection(options.SelectedSVNFolders));
        api::ProvisionResponse credentials = app.currentCredentials();
        tortoisesvn::Credentials svnCredentials{.Username = credentials.SVNUsername, .Password = credentials.SVNPassword};
        WipeSecret(credentials.SVNPassword);
        Error synced = service->Sync(ctx, repositoryURL, options.DataFolder, svnCredentials,
                                     tortoisesvn::FolderSelection{.Available = folders.available, .Selected = folders.selected});
        WipeSecret(svnCredentials.Password);
        TRY(synced);
        return std::string();
    }

    static constexpr std::array<Row, 10> kTable{{
        {"refresh_checks", refreshChecks, "Local checks refreshed."},
        {"detect_tailscale", detectTailscale, ""},
        {"detect_svn", detectSVN, ""},
        {"verify_tailscale", verifyTailscale, "Tailscale verification succeeded."},
        {"ensure_service", ensureService, "Tailscale service is running."},
        {"apply_policy", applyPolicy, "Tailscale configuration applied."},
        {"logout_tailscale", logoutTailscale, "Tailscale logout completed."},
        {"login_tailscale", loginTailscale, "Tailscale login completed."},
        {"install_svn", installSVN, "TortoiseSVN installed."},
        {"sync_svn", syncSVN, "Kelvo data folder configured."},
    }};

    // The row of exactly this word (letter case counts), or null.
    static const Row* find(std::string_view word) {
        for (const Row& row : kTable)
            if (row.word == word) return &row;
        return nullptr;
    }
};

AdminActionResult App::runAdminAction(std::string_view action, ConnectOptions options) {
    options = normalizeConnectOptions(std::move(options));
    // ctx_ is the shell's context once started and a context that never ends before.
    auto [actionCtx, release] = WithTimeout(ctx_, adminActionTimeout_);

    Result<std::string> outcome = Fail(errors::Errorf("unknown admin action {}", text::Quote(action)));
    const AdminActions::Row* row = AdminActions::find(action);
    if (row) outcome = row->run(*this, actionCtx, options);
    release();

    if (!outcome) {
        std::string message = userMessage(outcome.error());
        setAdminResult("", message);
        logger_.Errorf("admin action={} error={}{}", action, outcome.error().Message(),
                       logsafe::ProgramFailureLogText(outcome.error()));
        return AdminActionResult{.OK = false, .Message = message, .Status = adminStatus()};
    }
    logger_.Debugf("admin action={} completed", action);
    std::string message = row->successMessage.empty() ? *outcome : std::string(row->successMessage);
    setAdminResult(message, "");
    return AdminActionResult{.OK = true, .Message = message, .Status = adminStatus()};
}

}  // namespace kelvo::app
