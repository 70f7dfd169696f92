// Chromium as the web shell's window on Linux. It is a Linux program of this machine, not a program of
// the simulated Windows computer, so it is started here directly rather than through the host's
// process facility.
#include "shell/browser_window.h"

#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/simhost/host.h"

extern char** environ;

namespace kelvo::shell {

namespace {

constexpr auto kCloseGrace = std::chrono::seconds(5);

// KELVO_SHELL_BROWSER names the browser; otherwise the first Chromium found along PATH.
Result<std::string> FindBrowser() {
    std::string chosen = ProcessEnv("KELVO_SHELL_BROWSER");
    if (!chosen.empty()) return chosen;
    std::string path = ProcessEnv("PATH");
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find(':', start);
            if (end == std::string::npos) end = path.size();
            std::string folder = path.substr(start, end - start);
            start = end + 1;
            if (folder.empty()) continue;
            std::string candidate = folder + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    return Fail(errors::New("no Chromium browser found on PATH (set KELVO_SHELL_BROWSER)"));
}

class ChromiumWindow final : public BrowserWindow {
public:
    ChromiumWindow(pid_t pid, std::function<void()> onExit) : pid_(pid), onExit_(std::move(onExit)) {
        watcher_ = std::thread([this] { watch(); });
    }
    ~ChromiumWindow() override { Close(); }

    void Close() override {
        std::unique_lock lock(mu_);
        if (!closing_) {
            closing_ = true;
            signalGroup(SIGTERM);
            if (!cv_.wait_for(lock, kCloseGrace, [this] { return exited_; })) signalGroup(SIGKILL);
            cv_.wait(lock, [this] { return exited_; });
        }
        lock.unlock();
        if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
    }

private:
    // Only while the leader is unreaped: its id (and so the group's) cannot have been reused.
    void signalGroup(int signal) {
        if (!exited_) ::kill(-pid_, signal);
    }

    void watch() {
        siginfo_t info{};
        while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        bool byItself = false;
        {
            std::lock_guard lock(mu_);
            // Renderer and helper processes left behind go with their leader.
            ::kill(-pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            exited_ = true;
            byItself = !closing_;
        }
        cv_.notify_all();
        if (byItself && onExit_) onExit_();
    }

    const pid_t pid_;
    std::function<void()> onExit_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool exited_ = false;
    bool closing_ = false;
    std::thread watcher_;
};

}  // namespace

std::string ProcessEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

Result<std::unique_ptr<BrowserWindow>> OpenBrowserWindow(const std::string& url, const std::string& profileFolder,
                                                         std::function<void()> onExit) {
    std::string browser = TRY(FindBrowser());
    std::vector<std::string> args = {
        browser,
        "--app=" + url,
        "--user-data-dir=" + profileFolder,
        "--window-size=540,720",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-sync",
        "--disable-background-networking",
        "--disable-component-update",
    };
    // Chromium refuses to start as root with its sandbox on.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The browser's chatter goes nowhere: nothing reads it and it must not fill a pipe.
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // A group of its own, so that closing the window ends every process the browser started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, browser.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return Fail(errors::Errorf("start browser {}: {}", browser, std::strerror(rc)));
    return std::unique_ptr<BrowserWindow>(new ChromiumWindow(pid, std::move(onExit)));
}

Result<std::string> PrepareProfileFolder(const std::string& windowsPath) {
    if (windowsPath.empty()) {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "kelvo-profile-XXXXXX").string();
        if (ec) return Fail(errors::Errorf("create temporary profile folder: {}", ec.message()));
        if (::mkdtemp(pattern.data()) == nullptr)
            return Fail(errors::Errorf("create temporary profile folder: {}", std::strerror(errno)));
        return pattern;
    }
    std::filesystem::path folder = TRY_WRAP(platform::simhost::MapPath(windowsPath), "map profile folder {}: %w", windowsPath);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Fail(errors::Errorf("create profile folder {}: {}", windowsPath, ec.message()));
    return folder.string();
}

void RemoveTemporaryProfile(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

Error WriteUrlFile(const std::string& path, const std::string& url) {
    std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errors::Errorf("create page URL file {}: {}", path, std::strerror(errno));
    std::string content = url + "\n";
    size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return errors::Errorf("write page URL file {}: {}", path, std::strerror(error));
        }
        written += static_cast<size_t>(n);
    }
    bool ok = ::fchmod(fd, 0600) == 0;
    int error = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        ok = ::rename(temporary.c_str(), path.c_str()) == 0;
        error = errno;
    } else {
        error = errno ? errno : error;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return errors::Errorf("write page URL file {}: {}", path, std::strerror(error));
    }
    return {};
}

void RemoveUrlFile(const std::string& path, const std::string& url) {
    std::ifstream file(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    if (content == url + "\n") ::unlink(path.c_str());
}

}  // namespace kelvo::shell
