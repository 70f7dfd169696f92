// Finding tailscale.exe and reading its version: the first questions every check asks.
#pragma once

#include <string>

#include "core/context.h"
#include "tailscale/service.h"

namespace kelvo::tailscale {

// The first existing file (not a folder) among: tailscale.exe found along PATH, then
// %ProgramFiles%\Tailscale\tailscale.exe, then %ProgramFiles(x86)%\Tailscale\tailscale.exe; "" when none.
[[nodiscard]] std::string findExecutable();

// "long" of `version --json`, else the first line of `version`, else "". Never fails.
[[nodiscard]] std::string tailscaleVersion(const Context& ctx, const Settings& settings, const std::string& executable);

struct Detection {
    bool installed = false;
    std::string executable;
    std::string version;
    std::string message;
};

// findExecutable and its version, with the member-facing message. Never fails.
[[nodiscard]] Detection detect(const Context& ctx, const Settings& settings, const logsafe::Logger& logger);

}  // namespace kelvo::tailscale
