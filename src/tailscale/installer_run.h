// Running the downloaded Tailscale installer silently, after its publisher signature has been verified.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "installers/download_progress.h"
#include "installers/installer_exit.h"
#include "tailscale/service.h"

namespace kelvo::tailscale {

// msiexec's arguments for the package at path: silent, no restart, the control server as login server
// and the client's optional menus hidden.
[[nodiscard]] std::vector<std::string> msiexecArguments(const Settings& settings, const std::string& path);

// Refuses a file whose signature Windows does not trust or, when the build names the publisher, one
// signed by anybody else. Nothing downloaded runs with administrator rights without passing this.
[[nodiscard]] Error verifyInstallerSignature(const Settings& settings, const std::string& path, const logsafe::Logger& logger);

// Downloads, verifies and runs the installer; the temporary folder is removed whatever the outcome.
// An installer that ends with "restart required" (3010, 1641) has installed; one that finds another
// installation running is run again until the installer time limit. progress hears the download's bytes.
[[nodiscard]] Result<installers::Completion> install(const Context& ctx, const Settings& settings, const logsafe::Logger& logger,
                            const installers::DownloadProgressReceiver& progress = {});

}  // namespace kelvo::tailscale
