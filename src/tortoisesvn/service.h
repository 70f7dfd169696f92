// TortoiseSVN and the member's data folder: detection of the client and its command-line tools,
// installation of the package, the server reachability wait and the synchronisation of the working
// copy. Used by the application's inspection, the provisioning pipeline and the administrator actions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/result.h"
#include "installers/download_progress.h"
#include "installers/installer_exit.h"
#include "logsafe/logger.h"

namespace kelvo::tortoisesvn {

inline constexpr std::string_view kClientName = "TortoiseSVN";

struct InstallationStatus {
    bool Installed = false;
    bool CommandAvailable = false;
    std::string Version;
    std::string Message;
    bool operator==(const InstallationStatus&) const = default;
};

struct Summary {
    bool Installed = false;
    bool Configured = false;
    bool NeedsAction = false;
    bool NeedsInstall = false;
    bool WorkingCopy = false;
    std::string Version;
    std::string Folder;
    std::string RepositoryURL;
    std::string ClientName;
    std::string Message;
    // Files and folders of the working copy in conflict, relative to Folder: svn kept the member's
    // version beside the team's, and the member decides in TortoiseSVN.
    std::vector<std::string> Conflicts;
    bool operator==(const Summary&) const = default;
};

// The JSON form: "version", "repository_url" and "client_name" are left out when empty.
[[nodiscard]] nlohmann::ordered_json SummaryJSON(const Summary& summary);

struct Credentials {
    std::string Username;  // surrounding white space ignored
    std::string Password;  // used unchanged; empty: svn uses the password it cached for the account
};

struct FolderSelection {
    std::vector<std::string> Available;  // published top-level folders; empty when the list was unavailable
    std::vector<std::string> Selected;   // the member's choice, in the member's order
};

// How far a synchronisation has come. svn reports each file or folder it adds or changes; that count is
// set against the number of entries the server lists for the selection, known before the first command.
struct SyncProgress {
    std::string Folder;          // the top-level folder being synchronised; "" before one is known
    uint64_t FilesDone = 0;      // entries svn has reported so far, never above FilesExpected when that is known
    uint64_t FilesExpected = 0;  // entries the server lists for the selection; 0 when the listing failed
    int Percent = 0;             // never decreases; at most 99 while Sync runs, 100 once it has succeeded
    bool operator==(const SyncProgress&) const = default;
};

// Called on the caller's thread or on svn's output reader, one call at a time and in order; it must
// return quickly and must not call back into the service.
using SyncProgressReceiver = std::function<void(const SyncProgress&)>;

// Every time limit and poll interval of the package. The defaults are the product's; tests shorten them.
struct Timings {
    Duration versionTimeout = std::chrono::seconds(10);
    Duration infoTimeout = std::chrono::seconds(20);
    Duration statusTimeout = std::chrono::seconds(40);  // svn status reads every file of the working copy
    Duration databaseBusyPause = std::chrono::seconds(5);  // before repeating a command that met E200033
    Duration svnTimeout = std::chrono::minutes(20);
    Duration installerTimeout = std::chrono::minutes(5);  // every attempt of the installer together
    Duration installerBusyPause = std::chrono::seconds(10);  // between attempts while another installation runs
    Duration downloadTimeout = std::chrono::minutes(5);  // per request: connect, headers and body
    Duration installationPoll = std::chrono::seconds(1);
    Duration repositoryProbeTimeout = std::chrono::seconds(60);
    Duration repositoryProbePause = std::chrono::seconds(2);
};

// Bytes read at most from each download; the rest is not read and raises no error.
struct Limits {
    size_t pageBytes = 3'145'728;
    uint64_t packageBytes = 524'288'000;
};

// What one deployment fixes: where the package comes from, the project-hosting host whose release
// links a download page may carry, and the publisher whose signature the package must carry (empty:
// any publisher Windows trusts).
struct Settings {
    std::string downloadsURL;
    std::string projectHost;
    std::string expectedPublisher;
    Timings timings;
    Limits limits;

    // The build-time values of this executable with the product's timings and limits.
    [[nodiscard]] static Settings FromBuild();
};

// Stateless apart from its logger and settings: one instance may serve several tasks at once.
class Service {
public:
    // An absent (default) logger logs nothing; copies share the log file.
    [[nodiscard]] static Service New(const logsafe::Logger& logger);
    [[nodiscard]] static Service New(const logsafe::Logger& logger, Settings settings);

    // Read-only checks; they never fail.
    [[nodiscard]] InstallationStatus InstallationCheck(const Context& ctx) const;
    [[nodiscard]] Result<InstallationStatus> WaitForInstallation(const Context& ctx, Duration timeout) const;
    [[nodiscard]] Summary WorkingCopyCheck(const Context& ctx, std::string_view repositoryURL,
                                           std::string_view dataFolder) const;
    [[nodiscard]] Error WaitForRepository(const Context& ctx, std::string_view repositoryURL) const;

    // Changes to the computer.
    // progress hears the package download's bytes (see installers::DownloadProgressReceiver). The
    // result says whether Windows has to restart to finish the installation.
    [[nodiscard]] Result<installers::Completion> Install(const Context& ctx, const installers::DownloadProgressReceiver& progress = {}) const;
    // progress hears how far the synchronisation has come; with one, each selected folder is listed on
    // the server before the first command (and that listing serves the verification afterwards).
    [[nodiscard]] Error Sync(const Context& ctx, std::string_view repositoryURL, std::string_view dataFolder,
                             const Credentials& credentials, const FolderSelection& selection,
                             const SyncProgressReceiver& progress = {}) const;

    const Settings& settings() const { return settings_; }
    const logsafe::Logger& logger() const { return logger_; }

private:
    Service(const logsafe::Logger& logger, Settings settings) : logger_(logger), settings_(std::move(settings)) {}
    logsafe::Logger logger_;
    Settings settings_;
};

}  // namespace kelvo::tortoisesvn
