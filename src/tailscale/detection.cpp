#include "tailscale/detection.h"

#include <array>

#include "core/print_verbs.h"
#include "core/windows_path.h"
#include "logsafe/logger.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine_programs.h"

namespace kelvo::tailscale {

namespace {
constexpr std::array kProgramFilesVariables{"ProgramFiles", "ProgramFiles(x86)"};
}  // namespace

std::string findExecutable() {
    // The elevated copy runs tailscale.exe as administrator: only from a Program Files known folder the
    // member cannot change, never along PATH or the environment's ProgramFiles.
    if (platform::machine::MachineProgramsRequired()) {
        for (const std::string& folder : platform::machine::ProgramFilesFolders()) {
            std::string candidate = winpath::Join({folder, "Tailscale", "tailscale.exe"});
            Result<platform::fs::FileInfo> info = platform::fs::Stat(candidate);
            if (info && !info->isDir && !platform::machine::CheckProgram(candidate)) return candidate;
        }
        return {};
    }
    std::vector<std::string> candidates;
    if (Result<std::string> found = platform::env::LookPath("tailscale.exe")) candidates.push_back(*found);
    for (const char* variable : kProgramFilesVariables) {
        std::string folder = platform::env::Getenv(variable).value_or("");
        if (!folder.empty()) candidates.push_back(winpath::Join({folder, "Tailscale", "tailscale.exe"}));
    }
    for (const std::string& candidate : candidates) {
        Result<platform::fs::FileInfo> info = platform::fs::Stat(candidate);
        if (info && !info->isDir) return candidate;
    }
    return {};
}

Detection detect(const Context& ctx, const Settings& settings, const logsafe::Logger& logger) {
    Detection found;
    found.executable = findExecutable();
    if (found.executable.empty()) {
        found.message = "Tailscale will be installed";
        return found;
    }
    found.installed = true;
    found.version = tailscaleVersion(ctx, settings, found.executable);
    found.message = "Existing Tailscale installation detected";
    if (!found.version.empty()) found.message += " (" + found.version + ")";
    logger.Infof("tailscale detected exe={} version={}", text::Quote(found.executable), text::Quote(found.version));
    return found;
}

}  // namespace kelvo::tailscale
