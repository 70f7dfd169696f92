// Removal of the web view's profile folder after the client has exited. A folder in use cannot be
// deleted by its user, so shut-down starts a hidden copy of this executable that waits for the client's
// process to end and then deletes the folder. Both halves live here: the scheduling (shut-down) and the
// clean-up process (the entry point hands it the command line first).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace kelvo::closingprocedures {

inline constexpr std::string_view kCleanupFlag = "--kelvo-connect-cleanup-webview";
inline constexpr auto kParentExitTimeout = std::chrono::seconds(60);
inline constexpr int kRemovalAttempts = 20;
inline constexpr auto kRemovalPause = std::chrono::milliseconds(500);

// Where earlier versions' elevated copies kept their web view profile, inside the profile folder. It was
// made by an administrator, so the member's clean-up leaves it alone; elevated processes now keep their
// profile in their administrators-only folder.
inline constexpr std::string_view kElevatedProfileSubfolder = "Elevated";

// Starts the hidden clean-up process for this process: "<exe> --kelvo-connect-cleanup-webview <pid>".
// Under the machine-program rule (an elevated process) it starts nothing and returns no error: an
// elevated process never starts its own executable again, and its profile lies in its own
// administrators-only folder.
[[nodiscard]] Error ScheduleWebViewRoamingFolderRemoval();

struct CleanupInvocation {
    bool handled = false;  // this process is the clean-up process and must end now
    Error err;
};

// How long the clean-up waits and how often it tries; the defaults are the product's, tests shorten them.
struct CleanupLimits {
    Duration parentExitTimeout = kParentExitTimeout;
    int removalAttempts = kRemovalAttempts;
    Duration removalPause = kRemovalPause;
};

// Recognises the clean-up command line (arguments after the program name) and, when it is one, does
// the whole clean-up. Not handled: the caller starts the application normally.
[[nodiscard]] CleanupInvocation HandleWebViewCleanupInvocation(const std::vector<std::string>& args,
                                                               const CleanupLimits& limits = {});

// The web view's profile folder of this executable: <APPDATA>\<executable file name>. Every shell
// keeps its web view profile exactly there.
[[nodiscard]] Result<std::string> currentWebViewRoamingFolder();
// The same from explicit values; refuses anything that is not a direct child of appData.
[[nodiscard]] Result<std::string> webViewRoamingFolder(std::string_view appData, std::string_view executablePath);

// Returns once process pid has ended (at once when it no longer exists), or an error after timeout.
[[nodiscard]] Error waitForProcessExit(uint32_t pid, Duration timeout);
// The clean-up's own words for a failed wait for its parent pid, from the platform's error.
[[nodiscard]] Error parentWaitError(uint32_t pid, const Error& err);
// Deletes folder with everything in it, retrying while it is still there; a missing folder is removed.
// The walk never follows a link (fs::RemoveTreeWithoutLinks); a link in the way ends it at once.
[[nodiscard]] Error removeFolderWithRetry(std::string_view folder, int attempts, Duration pause);
// The clean-up of an elevated instance: the whole folder, refused (ERROR_STOPPED_ON_SYMLINK) when a folder
// above it is a junction or symbolic link; links inside it are removed themselves, never followed.
[[nodiscard]] Error removeFolderAsAdministrator(std::string_view folder, int attempts, Duration pause);
// The clean-up of an instance that is not elevated: everything in folder but the elevated copy's
// subfolder, then folder itself once nothing is left in it.
[[nodiscard]] Error removeFolderKeepingElevatedProfile(std::string_view folder, int attempts, Duration pause);

}  // namespace kelvo::closingprocedures
