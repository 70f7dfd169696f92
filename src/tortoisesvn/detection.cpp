#include "tortoisesvn/detection.h"

#include <array>

#include "core/print_verbs.h"
#include "core/text.h"
#include "core/windows_path.h"
#include "platform/env.h"
#include "platform/machine_programs.h"
#include "platform/registry.h"
#include "tortoisesvn/file_tests.h"
#include "tortoisesvn/runner.h"

namespace kelvo::tortoisesvn {

namespace registry = platform::registry;

namespace {

constexpr std::array kRegistryViews{registry::View::Bit64, registry::View::Bit32, registry::View::Default};
constexpr std::array kProgramFilesVariables{"ProgramFiles", "ProgramFiles(x86)"};
constexpr std::string_view kReadyMessage = "TortoiseSVN is ready.";

// The value from one view, "" when the key or value is missing, unreadable or not text.
std::string readUninstallValue(registry::View view, std::string_view name) {
    Result<registry::Key> key = registry::OpenKey(kUninstallKey, view, registry::Access::Read);
    if (!key) return {};
    Result<registry::StringValue> value = key->ReadString(name);
    return value ? value->data : std::string();
}

}  // namespace

std::vector<std::string> registryInstallLocations() {
    std::vector<std::string> locations;
    for (registry::View view : kRegistryViews) {
        std::string location = readUninstallValue(view, "InstallLocation");
        if (!location.empty()) locations.push_back(std::move(location));
    }
    return locations;
}

std::string registryVersion() {
    for (registry::View view : kRegistryViews) {
        std::string version = readUninstallValue(view, "DisplayVersion");
        if (!version.empty()) return version;
    }
    return {};
}

std::vector<std::string> installationCandidates() {
    std::vector<std::string> raw;
    if (platform::machine::MachineProgramsRequired()) {
        // The elevated copy: the Program Files known folders, never PATH or the environment's.
        for (const std::string& folder : platform::machine::ProgramFilesFolders())
            raw.push_back(winpath::Join({folder, "TortoiseSVN"}));
    } else {
        if (Result<std::string> svn = platform::env::LookPath("svn.exe")) raw.push_back(winpath::Dir(winpath::Dir(*svn)));
        for (const char* variable : kProgramFilesVariables) {
            std::string folder = platform::env::Getenv(variable).value_or("");
            if (!folder.empty()) raw.push_back(winpath::Join({folder, "TortoiseSVN"}));
        }
    }
    for (std::string& location : registryInstallLocations()) raw.push_back(std::move(location));

    std::vector<std::string> candidates;
    for (const std::string& entry : raw) {
        std::string_view trimmed = text::TrimSpace(entry);
        if (trimmed.empty()) continue;
        std::string cleaned = winpath::Clean(trimmed);
        bool seen = false;
        for (const std::string& earlier : candidates) seen = seen || text::EqualFold(earlier, cleaned);
        if (!seen) candidates.push_back(std::move(cleaned));
    }
    return candidates;
}

std::string svnVersion(const Context& ctx, const std::string& svnPath, const Timings& timings) {
    if (!fileExists(svnPath)) return {};
    Result<std::string> output =
        runCommandWithProgress(ctx, svnPath, {"--version", "--quiet"}, false, timings.versionTimeout, logsafe::Logger());
    if (!output) return {};
    return std::string(text::TrimSpace(*output));
}

detectionResult detectInstallation(const Context& ctx, const Timings& timings, const logsafe::Logger& logger) {
    for (const std::string& base : installationCandidates()) {
        const std::string svnPath = winpath::Join({base, "bin", "svn.exe"});
        const std::string tortoiseProcPath = winpath::Join({base, "bin", "TortoiseProc.exe"});
        // In the elevated copy a svn.exe the member could replace is no svn.exe at all.
        const bool hasSvn = fileExists(svnPath) && !platform::machine::CheckProgram(svnPath, registryInstallLocations());
        const bool hasTortoiseProc = fileExists(tortoiseProcPath);
        if (!hasSvn && !hasTortoiseProc) continue;

        std::string version = hasSvn ? svnVersion(ctx, svnPath, timings) : std::string();
        if (version.empty()) version = registryVersion();
        logger.Infof("tortoisesvn detected base={} svn={} tortoiseproc={} version={}", text::Quote(base),
                     text::FormatBool(hasSvn), text::FormatBool(hasTortoiseProc), text::Quote(version));
        return detectionResult{.found = true,
                               .svnPath = hasSvn ? svnPath : std::string(),
                               .tortoiseProcPath = hasTortoiseProc ? tortoiseProcPath : std::string(),
                               .version = std::move(version)};
    }
    return {};
}

InstallationStatus installationStatus(const detectionResult& detected) {
    if (!detected.found) return {.Message = std::string(kNotInstalledMessage)};
    if (detected.svnPath.empty())
        return {.Installed = true, .Version = detected.version, .Message = std::string(kNeedsCommandLineToolsMessage)};
    return {.Installed = true, .CommandAvailable = true, .Version = detected.version, .Message = std::string(kReadyMessage)};
}

}  // namespace kelvo::tortoisesvn
