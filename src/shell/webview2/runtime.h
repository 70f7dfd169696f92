// Finds and loads the installed WebView2 runtime the way the SDK's loader does, so that the program
// needs neither the SDK nor WebView2Loader.dll: the runtime's EdgeUpdate records name its version folder
// and version, and the client DLL in that folder exports the environment factory.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/webview2/com_interfaces.h"

namespace kelvo::shell::webview2 {

// The EdgeUpdate records of the WebView2 runtime (Evergreen, stable channel): under HKLM in the 32-bit
// view for a runtime installed for the computer, under HKCU for one installed for the member only.
// ClientState's EBWebView value is the full path of the version folder, as the SDK's loader reads it;
// Clients' pv is the version ("0.0.0.0" once uninstalled).
inline constexpr std::string_view kRuntimeStateKey =
    "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view kRuntimeClientKey =
    "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The client DLL, relative to the runtime's version folder.
inline constexpr std::string_view kClientDll = "EBWebView\\x64\\EmbeddedBrowserWebView.dll";
// The oldest runtime that has every interface this shell calls (the first generally available one).
inline constexpr std::string_view kMinimumRuntimeVersion = "86.0.616.0";

// No usable runtime: none installed, one too old, its client DLL missing or broken (Installable: the
// runtime's installer can help), or a runtime that could not create the web view. The shell then offers
// the installer where it can help and falls back to the browser.
class RuntimeUnavailableError final : public ErrorNode {
public:
    RuntimeUnavailableError(std::string detail, bool installable) : detail_(std::move(detail)), installable_(installable) {}
    std::string Message() const override { return "the WebView2 runtime is not available: " + detail_; }
    const std::string& Detail() const { return detail_; }
    bool Installable() const { return installable_; }

private:
    std::string detail_;
    bool installable_;
};
[[nodiscard]] Error RuntimeUnavailable(std::string detail, bool installable = false);
// Missing, too old or broken: installing the runtime can help.
[[nodiscard]] Error RuntimeMissing(std::string detail);

struct Runtime {
    std::string version;    // "120.0.2210.91"
    std::string clientDll;  // full path of EmbeddedBrowserWebView.dll
};

// "a.b.c.d" as four numbers; false for anything else.
[[nodiscard]] bool ParseVersion(std::string_view text, std::array<unsigned, 4>& out);
// <0, 0, >0 as a is older, equal, newer than b; unparsable versions are older than every version.
[[nodiscard]] int CompareVersions(std::string_view a, std::string_view b);

// Whose runtimes a process may use. A runtime installed for the member lives in a folder any program of
// the member can change, so an elevated process uses the computer's runtime only.
enum class RuntimeScope { ComputerAndMember, ComputerOnly };
[[nodiscard]] RuntimeScope ScopeFor(bool elevated);

// The installed runtime: the computer's record first, then (when scope allows) the member's own.
[[nodiscard]] Result<Runtime> FindRuntime(RuntimeScope scope);

// Loads the runtime's client DLL (kept loaded for the life of the process) and returns its factory.
[[nodiscard]] Result<abi::CreateEnvironmentInternal> LoadRuntime(const Runtime& runtime);

}  // namespace kelvo::shell::webview2
