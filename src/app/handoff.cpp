// The member's approval and its way across the administrator prompt: the first instance writes the
// signed-in state into a file only this account can decrypt and starts an elevated copy of itself; the
// copy reads and deletes the file at start-up and runs the provisioning pipeline.
#include "app/app.h"
#include "app/approval_checks.h"
#include "app/error_text.h"
#include "app/progress.h"
#include "app/settings_rules.h"
#include "platform/machine_programs.h"
#include "core/secret.h"
#include "system/elevation.h"

namespace kelvo::app {

namespace {
constexpr std::string_view kHandoffPrefix = "kelvo-connect-handoff";
constexpr std::string_view kElevationStage = "elevation";
constexpr std::string_view kPermissionNotGranted = "Administrator permission was not granted.";
}  // namespace

Error App::Vedivov(ConnectOptions options) {
    if (!started()) return errors::New(std::string(kNotReady));
    options = normalizeConnectOptions(std::move(options));
    ApprovalFacts facts{.options = options};
    {
        std::lock_guard lock(mu_);
        facts.credentials = credentials_;
        facts.repositoryURL = settings_.SVNRepositoryURL;
        facts.folders = snapshot_.SVNFolders;
        snapshot_.DataFolder = options.DataFolder;
    }
    // Whatever can be known now is checked now: a run that could never succeed must not cost the member
    // an administrator prompt and leave half its changes behind.
    if (Error refused = approvalChecks(facts)) {
        logger_.Infof("approval refused before the administrator prompt: {}", refused.Message());
        setSnapshot([&](Snapshot& snapshot) { snapshot.Error = userMessage(refused); });
        return refused;
    }

    // A refused earlier press may still show its reason; this press supersedes it.
    setSnapshot([](Snapshot& snapshot) { snapshot.Error.clear(); });
    Context ctx = ctx_;
    if (isElevated_()) {
        tasks_.Go([this, ctx, options](std::stop_token) { runProvisioningFlow(ctx, options); });
    } else {
        tasks_.Go([this, ctx, options](std::stop_token) { elevateAndRelaunch(ctx, options); });
    }
    return {};
}

ConnectOptions App::normalizeConnectOptions(ConnectOptions options) const {
    if (options.DataFolder.empty()) {
        std::lock_guard lock(mu_);
        options.DataFolder = snapshot_.DataFolder;
    }
    options.DataFolder = normalizeFolder(options.DataFolder);
    return options;
}

void App::elevateAndRelaunch(const Context& ctx, const ConnectOptions& options) {
    setSnapshot([](Snapshot& snapshot) {
        snapshot.State = state::ElevationRequired;
        snapshot.Message = "Administrator permission is required.";
        snapshot.Detail = "Approve the administrator prompt to apply the selected Kelvo configuration updates.";
    });

    elevationHandoff handoff;
    {
        std::lock_guard lock(mu_);
        handoff = elevationHandoff{
            .Credentials = credentials_,
            .Options = options,
            .Settings = settings_,
            .SVNRevision = snapshot_.SVNRevision,
            .SVNFolders = snapshot_.SVNFolders,
            .SVNFoldersFallback = snapshot_.SVNFoldersFallback,
        };
    }
    std::string record = EncodeHandoff(handoff);
    if (record.empty()) {
        setError(kElevationStage, "Unable to prepare administrator handoff.",
                 errors::New("handoff record could not be encoded"));
        return;
    }
    auto path = system::WriteProtectedTemp(kHandoffPrefix, record);
    if (!path) {
        setError(kElevationStage, "Unable to protect administrator handoff.", path.error());
        return;
    }
    if (Error err = relaunchElevated_(ctx, {std::string(kHandoffFlag), *path})) {
        system::DeleteFileQuietly(*path);
        setError(kElevationStage, kPermissionNotGranted, err);
        return;
    }
    clearHeadscaleKey();
    forgetSVNPassword();
    WipeSecret(handoff.Credentials.SVNPassword);
    logger_.Infof("elevated instance started; this instance closes");
    host_->Quit();
}

void App::resumeHandoff() {
    auto plain = system::TakeProtectedTemp(handoffPath_, kHandoffPrefix);
    if (!plain) {
        setError(kElevationStage, "Unable to resume the administrator handoff.", plain.error());
        return;
    }
    auto handoff = DecodeHandoff(*plain);
    if (!handoff) {
        setError(kElevationStage, "Unable to read the administrator handoff.", handoff.error());
        return;
    }
    if (!isElevated_()) {
        setError(kElevationStage, kPermissionNotGranted, errors::New("handoff resumed without elevation"));
        return;
    }
    // From here on this process runs programs as administrator: only from machine locations.
    platform::machine::RequireMachinePrograms(true);
    // The record comes from a file of the member's account: a repository URL that would make svn start
    // a program (another scheme than http/https) ends the run before anything runs as administrator.
    for (std::string_view repository : {std::string_view(handoff->Settings.SVNRepositoryURL),
                                        std::string_view(handoff->Credentials.SVNRepositoryURL)}) {
        if (Error invalid = validateSVNRepositoryURL(repository)) {
            setError(kElevationStage, "Unable to read the administrator handoff.",
                     errors::Wrap(invalid, "handoff refused: %w"));
            return;
        }
    }
    applyRuntimeSettings(handoff->Settings.MembersBaseURL, handoff->Settings.ProvisioningURL,
                         handoff->Settings.SVNRepositoryURL);
    {
        std::lock_guard lock(mu_);
        credentials_ = handoff->Credentials;
        snapshot_.DataFolder = handoff->Options.DataFolder;
        snapshot_.SVNRevision = handoff->SVNRevision;
        snapshot_.SVNFolders = handoff->SVNFolders;
        snapshot_.SVNFoldersFallback = handoff->SVNFoldersFallback;
    }
    logger_.Infof("administrator handoff resumed data_folder={} folders={} skip_vpn={} skip_svn={}",
                  handoff->Options.DataFolder, handoff->SVNFolders.size(), handoff->Options.SkipVPN,
                  handoff->Options.SkipSVN);
    setSnapshot([](Snapshot& snapshot) {
        snapshot.State = state::ElevationRequired;
        snapshot.Message = "Administrator permission granted.";
        snapshot.Detail = "Continuing Kelvo setup...";
        snapshot.AuthExpiresAt.clear();
        snapshot.Progress = defaultSteps();
    });
    tasks_.Go([this, ctx = ctx_, options = handoff->Options](std::stop_token) { runProvisioningFlow(ctx, options); });
}

void App::forgetSVNPassword() {
    std::lock_guard lock(mu_);
    WipeSecret(credentials_.SVNPassword);
}

void App::clearHeadscaleKey() {
    std::lock_guard lock(mu_);
    credentials_.HeadscaleKey.clear();
    credentials_.HeadscaleLoginKey.clear();
}

Result<FolderChoice> App::svnFolderSelection(const std::optional<std::vector<std::string>>& selected) const {
    std::vector<SVNFolderOption> folders;
    {
        std::lock_guard lock(mu_);
        folders = snapshot_.SVNFolders;
    }
    return selectSVNFolders(folders, selected);
}

}  // namespace kelvo::app
