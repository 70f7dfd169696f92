// Microsoft Edge in app mode as the web shell's window on Windows, started through the platform's
// process facility: the window's process is bound to a context, and cancelling it closes the window.
#include "shell/browser_window.h"
#include "shell/edge_program.h"

#include <windows.h>
#include <shlobj.h>

#include <thread>

#include "core/context.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/win32/wide.h"

namespace kelvo::shell {

namespace {

constexpr std::string_view kEdgeInFolder = "\\Microsoft\\Edge\\Application\\msedge.exe";
// FOLDERID_ProgramFilesX86 and FOLDERID_ProgramFiles (knownfolders.h).
constexpr GUID kProgramFilesX86 = {0x7c5a40ef, 0xa0fb, 0x4bfc, {0x87, 0x4a, 0xc0, 0xf2, 0xe0, 0xb9, 0xfa, 0x8e}};
constexpr GUID kProgramFiles = {0x905e63b6, 0xc1bf, 0x494e, {0xb2, 0x9c, 0x65, 0xb7, 0x32, 0xd3, 0xd2, 0x1a}};

// The known folder as Windows records it for the computer, whatever the environment says.
std::optional<std::string> KnownFolder(const GUID& id) {
    PWSTR path = nullptr;
    HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::optional<std::string> out;
    if (SUCCEEDED(result) && path != nullptr) out = platform::win32::Narrow(path);
    ::CoTaskMemFree(path);
    return out;
}

Result<std::string> FindEdgeIn(const std::vector<std::optional<std::string>>& folders) {
    for (const std::optional<std::string>& folder : folders) {
        if (!folder || folder->empty()) continue;
        std::string candidate = *folder + std::string(kEdgeInFolder);
        if (platform::fs::Exists(candidate)) return candidate;
    }
    return Fail(errors::New("Microsoft Edge was not found"));
}

}  // namespace

Result<std::string> FindEdge(bool elevated) {
    if (elevated) return FindEdgeIn({KnownFolder(kProgramFilesX86), KnownFolder(kProgramFiles)});
#ifdef KELVO_SHELL_TEST_SWITCHES
    std::string chosen = ProcessEnv("KELVO_SHELL_BROWSER");
    if (!chosen.empty()) return chosen;
#endif
    return FindEdgeIn({platform::env::Getenv("ProgramFiles(x86)"), platform::env::Getenv("ProgramFiles"),
                       platform::env::Getenv("LOCALAPPDATA")});
}

namespace {

class EdgeWindow final : public BrowserWindow {
public:
    EdgeWindow(platform::process::RunOptions options, std::function<void()> onExit) {
        auto [ctx, cancel] = WithCancel(Context::Background());
        cancel_ = cancel;
        thread_ = std::thread([this, ctx, options = std::move(options), onExit = std::move(onExit)] {
            Result<platform::process::RunResult> result = platform::process::Run(ctx, options);
            // Ended by Close() when the context is done; otherwise the member closed the window.
            if (!ctx.Done() && onExit) onExit();
            (void)result;
        });
    }
    ~EdgeWindow() override { Close(); }

    void Close() override {
        cancel_();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

private:
    CancelFunc cancel_;
    std::thread thread_;
};

}  // namespace

std::string ProcessEnv(const char* name) {
    std::wstring wide = platform::win32::Widen(name);
    DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    DWORD length = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    value.resize(length);
    return platform::win32::Narrow(value);
}

Result<std::unique_ptr<BrowserWindow>> OpenBrowserWindow(const std::string& url, const std::string& profileFolder,
                                                         std::function<void()> onExit) {
    platform::process::RunOptions options;
    // Unknown rights are taken for administrator rights: Edge then comes from Program Files only.
    options.program = TRY(FindEdge(platform::process::IsElevated().value_or(true)));
    options.args = {
        "--app=" + url,
        "--user-data-dir=" + profileFolder,
        "--window-size=540,720",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-sync",
        "--disable-background-networking",
        "--disable-component-update",
    };
    return std::unique_ptr<BrowserWindow>(new EdgeWindow(std::move(options), std::move(onExit)));
}

Result<std::string> PrepareProfileFolder(const std::string& windowsPath) {
    if (windowsPath.empty()) return platform::fs::MakeTempDir("", "kelvo-profile-");
    TRY_WRAP(platform::fs::MkdirAll(windowsPath), "create profile folder {}: %w", windowsPath);
    return windowsPath;
}

void RemoveTemporaryProfile(const std::string& folder) { platform::fs::RemoveAll(folder).Ignore(); }

Error WriteUrlFile(const std::string& path, const std::string& url) {
    std::string temporary = path + ".tmp";
    TRY_WRAP(platform::fs::WriteFile(temporary, url + "\n", platform::fs::Access::OwnerOnly),
             "write page URL file {}: %w", path);
    if (Error err = platform::fs::Rename(temporary, path)) {
        platform::fs::RemoveFile(temporary).Ignore();
        return errors::Wrap(err, "write page URL file {}: %w", path);
    }
    return {};
}

void RemoveUrlFile(const std::string& path, const std::string& url) {
    auto content = platform::fs::ReadFile(path);
    if (content && *content == url + "\n") platform::fs::RemoveFile(path).Ignore();
}

}  // namespace kelvo::shell
