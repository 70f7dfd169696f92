// Fetching the Tailscale installer from the configured source: a direct link to an .exe or .msi, or a
// download page from which the 64-bit MSI is picked and checked against its published SHA-256.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "installers/download_progress.h"
#include "tailscale/service.h"

namespace kelvo::tailscale {

// The part of a path or URL path from the last "." after the last "/" or "\" ("" when none).
[[nodiscard]] std::string installerExtension(std::string_view path);
// A URL with scheme and host whose path ends in .exe or .msi (any letter case).
[[nodiscard]] bool isDirectInstallerURL(std::string_view rawURL);
// The first "tailscale-setup-<version>-amd64.msi" on the page, resolved against the page's URL.
[[nodiscard]] Result<std::string> selectInstallerURL(std::string_view pageURL, std::string_view page);
// The installer's file name from its URL; "tailscale-installer" or "tailscale-installer.exe" when the
// URL gives none that an installer may carry.
[[nodiscard]] std::string installerFileName(std::string_view rawURL);
// Checks the leading bytes by extension: "MZ" for .exe, the compound-file header for .msi.
[[nodiscard]] Error verifyInstallerFile(const std::string& path);

// The downloaded installer and the action that removes its temporary folder.
struct DownloadedInstaller {
    std::string path;
    std::function<void()> cleanup;
};

// Downloads and checks the installer into a new administrators-only folder in the Windows temporary
// folder (needs an elevated process), which is gone again on any failure. progress hears the bytes.
[[nodiscard]] Result<DownloadedInstaller> downloadInstaller(const Context& ctx, const Settings& settings,
                                                            const logsafe::Logger& logger,
                                                            const installers::DownloadProgressReceiver& progress = {});

}  // namespace kelvo::tailscale
