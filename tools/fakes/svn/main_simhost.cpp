// Stand-in for TortoiseSVN's svn.exe on the simulated host: runs the real Linux svn with the same
// arguments. Windows drive paths in the arguments, and in a --targets file, are mapped to the host's
// folders; host paths in svn's output are written back as Windows paths, line by line as svn prints
// them, so callers that watch progress see each line when svn writes it. Like svn on Windows it keeps
// its configuration and cached credentials in %APPDATA%\Subversion unless --config-dir is given.
// Standard input is passed through; the exit code is svn's.
//
// KELVO_REAL_SVN names the real program (default /usr/bin/svn). svn runs in the C.UTF-8 locale so that
// non-ASCII file names and English messages come out the same on every machine; its text output is then
// written in the host's ANSI code page (host.json "code_page", 1252 by default), as svn.exe writes it
// into a pipe on Windows, while --xml output stays UTF-8 as it is there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows_path.h"
#include "path_translation.h"
#include "platform/codepage.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/simhost/host.h"
#include "program_args.h"

extern char** environ;

namespace {

namespace simhost = kelvo::platform::simhost;
using kelvo::fakes::svn::PathMapper;

constexpr int kFailure = 1;
constexpr const char* kDefaultSvn = "/usr/bin/svn";

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "svn: E000002: %s\n", message.c_str());
    kelvo::platform::process::Exit(kFailure);
}

kelvo::Result<std::string> mapPath(std::string_view windowsPath) {
    return TRY(simhost::MapPath(windowsPath)).string();
}

// svn reads the file of "--targets FILE" (or "--targets=FILE") itself, so a copy with its drive paths
// mapped takes its place: an anonymous memory file handed to svn as descriptor 3 and named
// /dev/fd/3, which nothing has to remove even when svn is killed.
constexpr int kTargetsFd = 3;

class MappedTargets {
public:
    ~MappedTargets() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The descriptor to hand to svn as kTargetsFd, -1 when there is no targets file.
    int Fd() const { return fd_; }

    void Apply(std::vector<std::string>& args) {
        const std::string name = "/dev/fd/" + std::to_string(kTargetsFd);
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--") return;  // operands follow, never options
            if (args[i] == "--targets" && i + 1 < args.size()) {
                Load(args[i + 1]);
                args[i + 1] = name;
                return;
            }
            if (args[i].starts_with("--targets=")) {
                Load(args[i].substr(std::string_view("--targets=").size()));
                args[i] = "--targets=" + name;
                return;
            }
        }
    }

private:
    void Load(const std::string& file) {
        std::FILE* in = std::fopen(file.c_str(), "rb");
        if (in == nullptr) fail("Can't open file '" + file + "'");
        std::string text;
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) text.append(chunk, n);
        std::fclose(in);
        kelvo::Result<std::string> mapped = kelvo::fakes::svn::MapTargets(text, mapPath);
        if (!mapped) fail(mapped.error().Message());
        fd_ = ::memfd_create("svn-targets", MFD_CLOEXEC);
        if (fd_ < 0) fail("cannot hold the targets in memory");
        std::string_view rest = *mapped;
        while (!rest.empty()) {
            ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("cannot hold the targets in memory");
            rest.remove_prefix(static_cast<size_t>(n));
        }
    }

    int fd_ = -1;
};

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// One output stream of svn: complete lines are translated and passed on at once; a line still being
// written waits for its end, so a path is never cut in two.
// When encode is set the lines are written in the host's ANSI code page, as svn.exe writes its text
// output into a pipe; XML output stays UTF-8.
struct Relay {
    int from;
    int to;
    std::string pending;
    kelvo::fakes::svn::Encoder encode;
    bool open = true;

    void Flush(std::string_view drivesFolder, bool all) {
        size_t end = all ? pending.size() : pending.rfind('\n');
        if (end == std::string::npos) return;
        if (!all) ++end;
        if (end == 0) return;
        std::string text = kelvo::fakes::svn::UnmapOutput(std::string_view(pending).substr(0, end), drivesFolder);
        if (encode) text = kelvo::fakes::svn::EncodeOutputLines(text, encode);
        writeAll(to, text);
        pending.erase(0, end);
    }
};

int runRealSvn(const std::vector<std::string>& args, const std::string& drivesFolder, int targetsFd) {
    const uint32_t codePage = kelvo::platform::codepage::AnsiCodePage();
    kelvo::fakes::svn::Encoder toCodePage = [codePage](std::string_view utf8) {
        return kelvo::platform::codepage::FromUTF8(utf8, codePage);
    };
    const bool xml = kelvo::fakes::svn::HasOption(args, "--xml");
    const char* configured = std::getenv("KELVO_REAL_SVN");
    std::string program = configured != nullptr && *configured != '\0' ? configured : kDefaultSvn;

    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argvPointers;
    for (std::string& arg : argv) argvPointers.push_back(arg.data());
    argvPointers.push_back(nullptr);
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view item(*entry);
        if (item.starts_with("LC_ALL=") || item.starts_with("KELVO_SIMHOST_EXIT_FD=")) continue;
        env.emplace_back(item);
    }
    env.emplace_back("LC_ALL=C.UTF-8");
    std::vector<char*> envPointers;
    for (std::string& entry : env) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) fail("cannot create pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // Nothing else of ours reaches svn: the exit code channel on descriptor 3 is ours alone.
    if (targetsFd >= 0) posix_spawn_file_actions_adddup2(&actions, targetsFd, kTargetsFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, targetsFd >= 0 ? kTargetsFd + 1 : kTargetsFd);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) fail("cannot start " + program + ": " + std::strerror(spawned));

    Relay relays[2] = {{outPipe[0], STDOUT_FILENO, {}, xml ? kelvo::fakes::svn::Encoder() : toCodePage},
                       {errPipe[0], STDERR_FILENO, {}, toCodePage}};
    char chunk[4096];
    while (relays[0].open || relays[1].open) {
        pollfd fds[2] = {{relays[0].open ? relays[0].from : -1, POLLIN, 0},
                         {relays[1].open ? relays[1].from : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t n = ::read(relays[i].from, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                relays[i].open = false;
                relays[i].Flush(drivesFolder, true);
                continue;
            }
            relays[i].pending.append(chunk, static_cast<size_t>(n));
            relays[i].Flush(drivesFolder, false);
        }
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kFailure;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    kelvo::Result<std::filesystem::path> root = simhost::Root();
    if (!root) fail(root.error().Message());
    const std::string drivesFolder = (root->lexically_normal() / "drives").string();

    std::vector<std::string> args = kelvo::fakes::ProgramArgs(argc, argv);
    kelvo::Result<std::vector<std::string>> mapped = kelvo::fakes::svn::MapArguments(args, mapPath);
    if (!mapped) fail(mapped.error().Message());
    MappedTargets targets;
    targets.Apply(*mapped);
    if (!kelvo::fakes::svn::HasOption(*mapped, "--config-dir")) {
        std::string appData = kelvo::platform::env::Getenv("APPDATA").value_or("");
        if (kelvo::winpath::IsAbs(appData)) {
            kelvo::Result<std::string> configDir = mapPath(kelvo::winpath::Join({appData, "Subversion"}));
            if (configDir) mapped->insert(mapped->begin(), {"--config-dir", *configDir});
        }
    }
    int code = runRealSvn(*mapped, drivesFolder, targets.Fd());
    std::fflush(nullptr);
    kelvo::platform::process::Exit(static_cast<uint32_t>(code));
}
