// What the Windows build does when the WebView2 window cannot open: it offers Microsoft's WebView2
// runtime installer in a plain message box, installs it when the member agrees, and otherwise (or when
// that fails) shows the page in the member's browser through the web shell, saying so in the log.
#pragma once

#include <string>

#include "core/context.h"
#include "core/result.h"
#include "logsafe/logger.h"
#include "shell/shell.h"
#include "shell/web_shell.h"

namespace kelvo::shell::webview2 {

// Microsoft's Evergreen bootstrapper: a small signed program that downloads and installs the runtime.
inline constexpr std::string_view kBootstrapperUrl = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
inline constexpr std::string_view kBootstrapperPublisher = "Microsoft Corporation";
inline constexpr auto kBootstrapperDownloadTimeout = std::chrono::minutes(5);
inline constexpr auto kBootstrapperRunTimeout = std::chrono::minutes(10);

inline constexpr std::string_view kOfferText =
    "Orvale Kelvo Vedivov shows its window with the Microsoft Edge WebView2 Runtime, which is not installed "
    "on this computer.\n\nDownload and install it from Microsoft now?\n\nIf you choose No, the window opens "
    "in your web browser instead.";

enum class OfferAnswer { Install, Decline };

// Shows the offer as a message box titled title and returns the member's answer.
[[nodiscard]] OfferAnswer AskToInstallRuntime(const std::string& title);

// The folder the bootstrapper is downloaded into, checked in and run from. An elevated process runs it
// with administrator rights, so the file checked must be the file that runs and nothing may be planted
// beside it: a new administrators-only folder (platform/admin_folder.h). An ordinary process runs it
// with the member's own rights from a new folder in the member's temporary folder.
[[nodiscard]] Result<std::string> MakeInstallerFolder(bool elevated);

// Downloads the bootstrapper into a new folder (MakeInstallerFolder), checks that Microsoft signed it,
// runs it silently and waits for it; the folder is removed on every way out.
[[nodiscard]] Error InstallRuntime(const Context& ctx);

// Runs the WebView2 window; without a usable runtime offers the installer (once) and then runs the web
// shell with fallback. log receives why the window could not open and what was done instead.
[[nodiscard]] Error RunWithFallback(Application& app, const RunOptions& options, const web::Options& fallback,
                                    const logsafe::Logger& log);

}  // namespace kelvo::shell::webview2
