#include "support/svn_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

extern char** environ;

namespace kelvo::test {

namespace stdfs = std::filesystem;

namespace {

constexpr int kStartAttempts = 5;

stdfs::path ServerScript() {
    return stdfs::path(KELVO_SUPPORT_SOURCE_DIR) / "tools" / "devstack" / "svn-server.sh";
}

std::string_view SeedWord(SvnSeed seed) {
    switch (seed) {
        case SvnSeed::Full: return "full";
        case SvnSeed::None: return "none";
        case SvnSeed::Small: break;
    }
    return "small";
}

std::string RandomPassword() {
    static constexpr std::string_view kAlphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
    std::string password;
    for (int i = 0; i < 20; ++i) password += kAlphabet[pick(device)];
    return password;
}

// A port the kernel just gave out on loopback; another process may take it before Apache binds, which
// the caller handles by trying again.
int FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

stdfs::path UniqueServerFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelvo-svn-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

bool PortTaken(const std::string& output) {
    return output.find("Address already in use") != std::string::npos ||
           output.find("could not bind") != std::string::npos;
}

}  // namespace

SvnTestServer::SvnTestServer(SvnTestServerOptions options) : options_(std::move(options)) {
    if (options_.password.empty()) options_.password = RandomPassword();
    script_ = ServerScript();
    dir_ = UniqueServerFolder();
    if (dir_.empty()) {
        fail("svn test server: cannot create a temporary folder");
        return;
    }
    LinuxCommandResult run;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        port_ = FreeLoopbackPort();
        run = RunLinuxCommand({"/bin/bash", script_.string(), "start", "--dir", dir_.string(), "--port",
                               std::to_string(port_), "--seed", std::string(SeedWord(options_.seed)), "--user",
                               options_.username},
                              {"KELVO_SVN_PASSWORD=" + options_.password});
        if (run.exitCode == 0 || !PortTaken(run.output)) break;
    }
    if (run.exitCode != 0) {
        fail("svn test server did not start (exit " + std::to_string(run.exitCode) + "):\n" + run.output);
        return;
    }
    url_ = "http://127.0.0.1:" + std::to_string(port_) + "/svn/kelvo_current";
    started_ = true;
}

void SvnTestServer::fail(std::string reason) {
    if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) ADD_FAILURE() << reason;
    startFailure_ = std::move(reason);
}

SvnTestServer::~SvnTestServer() {
    if (dir_.empty()) return;
    LinuxCommandResult stop = RunLinuxCommand({"/bin/bash", script_.string(), "stop", "--dir", dir_.string()});
    if (stop.exitCode != 0) ADD_FAILURE() << "svn test server did not stop:\n" << stop.output;
    std::error_code ignored;
    stdfs::remove_all(dir_, ignored);
}

std::vector<std::string> SvnTestServer::AuthArgs() const {
    return {"--username", options_.username, "--password", options_.password, "--non-interactive"};
}

LinuxCommandResult RunLinuxCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                                   std::chrono::milliseconds timeout) {
    LinuxCommandResult result;
    if (argv.empty()) return result;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.output = "pipe failed";
        return result;
    }
    std::vector<std::string> args = argv;
    std::vector<char*> argPointers;
    for (std::string& arg : args) argPointers.push_back(arg.data());
    argPointers.push_back(nullptr);
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view item(*entry);
        bool replaced = false;
        for (const std::string& extra : extraEnv)
            replaced = replaced || item.starts_with(std::string_view(extra).substr(0, extra.find('=') + 1));
        if (!replaced) env.emplace_back(item);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envPointers;
    for (std::string& entry : env) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        result.output = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd waitFor{pipeFds[0], POLLIN, 0};
        int ready = ::poll(&waitFor, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    if (timedOut) ::kill(-pid, SIGKILL);
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        result.output += "\n[killed after the time-out]";
        return result;
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace kelvo::test
