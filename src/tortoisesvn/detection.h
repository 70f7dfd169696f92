// Finding TortoiseSVN and its command-line client on this computer. Reads the search path, the
// Program Files folders and the package's uninstall key; changes nothing.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "logsafe/logger.h"
#include "tortoisesvn/service.h"

namespace kelvo::tortoisesvn {

// The package's uninstall key under HKEY_LOCAL_MACHINE, as earlier packages wrote it.
inline constexpr std::string_view kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TortoiseSVN";
// Where Windows Installer records each product: TortoiseSVN's MSI registers under a subkey named by its
// product code, a new GUID with every release, whose DisplayName reads "TortoiseSVN 1.14.9.29743 (64 bit)".
inline constexpr std::string_view kUninstallRoot = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The MSI records its installation folder here, value "Directory" (its Software\[Manufacturer] key).
inline constexpr std::string_view kProductKey = "SOFTWARE\\TortoiseSVN";
inline constexpr std::string_view kProductDirectoryValue = "Directory";

// Member-facing sentences shared by the installation check and the data-folder inspection.
inline constexpr std::string_view kNotInstalledMessage = "TortoiseSVN is not installed.";
inline constexpr std::string_view kNeedsCommandLineToolsMessage = "TortoiseSVN needs the command-line tools enabled.";

struct detectionResult {
    bool found = false;
    std::string svnPath;          // bin\svn.exe of the installation, "" when that file is absent
    std::string tortoiseProcPath; // bin\TortoiseProc.exe of the installation, "" when that file is absent
    std::string version;
};

// Whether an uninstall entry's DisplayName is TortoiseSVN itself: "TortoiseSVN", alone or followed by
// a blank and its version ("TortoiseSVN 1.14.9.29743 (64 bit)"); not a language pack.
[[nodiscard]] bool isTortoiseSVNDisplayName(std::string_view displayName);

// Where the registry says TortoiseSVN is, in order: "InstallLocation" of kUninstallKey from each view
// (64-bit, 32-bit, default) that has it; then, in the 64-bit view, "Directory" of kProductKey and the
// "InstallLocation" of each product-code entry under kUninstallRoot whose DisplayName is TortoiseSVN's.
[[nodiscard]] std::vector<std::string> registryInstallLocations();
// "DisplayVersion" of kUninstallKey from the first view (64-bit, 32-bit, default) that has it, else of
// the first product-code entry (64-bit view) whose DisplayName is TortoiseSVN's; "".
[[nodiscard]] std::string registryVersion();

// Folders that may hold TortoiseSVN, in order: the folder above svn.exe's "bin" found along PATH,
// %ProgramFiles%\TortoiseSVN, %ProgramFiles(x86)%\TortoiseSVN, then the registry's install locations.
// Cleaned; a folder already listed (letter case ignored) is not listed again.
[[nodiscard]] std::vector<std::string> installationCandidates();

// Standard output of `svn.exe --version --quiet`, trimmed; "" when the file is missing or the command
// fails or runs out of time.
[[nodiscard]] std::string svnVersion(const Context& ctx, const std::string& svnPath, const Timings& timings);

// The first candidate holding bin\svn.exe or bin\TortoiseProc.exe as a file, with its version
// (svn.exe's, else the registry's). Never fails.
[[nodiscard]] detectionResult detectInstallation(const Context& ctx, const Timings& timings,
                                                 const logsafe::Logger& logger);

// The member-facing status of a detection.
[[nodiscard]] InstallationStatus installationStatus(const detectionResult& detected);

}  // namespace kelvo::tortoisesvn
