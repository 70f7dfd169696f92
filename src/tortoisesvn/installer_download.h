// Fetching the TortoiseSVN package from the configured source: a direct link to an .msi file, or a
// download page from which the 64-bit package link of the project-hosting site is picked.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "installers/download_progress.h"
#include "logsafe/logger.h"
#include "tortoisesvn/service.h"

namespace kelvo::tortoisesvn {

// A URL with scheme and host whose path ends in ".msi" (any letter case).
[[nodiscard]] bool isDirectMSIURL(std::string_view rawURL);

// The first x64 package link of projectHost's release folders on the page
// ("https://HOST/projects/tortoisesvn/files/1.14.9/Application/TortoiseSVN-1.14.9.29743-x64-svn-1.14.5.msi"),
// without trailing "/" and with "/download" appended.
[[nodiscard]] Result<std::string> selectInstallerURL(std::string_view page, std::string_view projectHost);

// The last element of the URL's path that ends in ".msi" (letter case ignored), else "TortoiseSVN.msi".
[[nodiscard]] std::string installerFileName(std::string_view rawURL);

// The file must start with the compound-file header of an MSI package.
[[nodiscard]] Error verifyMSI(const std::string& path);

// The downloaded package and the action that removes its temporary folder.
struct downloadedInstaller {
    std::string path;
    std::function<void()> cleanup;
};

// Downloads and checks the package into a new administrators-only folder in the Windows temporary
// folder (needs an elevated process), which is gone again on any failure. progress hears the bytes.
[[nodiscard]] Result<downloadedInstaller> downloadInstaller(const Context& ctx, const Settings& settings,
                                                            const logsafe::Logger& logger,
                                                            const installers::DownloadProgressReceiver& progress = {});

}  // namespace kelvo::tortoisesvn
