// The dev stack's control server stand-in (tools/devstack/control-server.js) on a free loopback port,
// with its own issued-keys and state files, for the registration tests.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace kelvo::tailscale::test {

class ControlServer {
public:
    explicit ControlServer(const std::filesystem::path& folder) : folder_(folder) {
        const char* source = std::getenv("KELVO_SOURCE_DIR");
        if (source == nullptr) source = KELVO_TEST_SOURCE_DIR;
        std::string script = std::string(source ? source : ".") + "/tools/devstack/control-server.js";
        std::vector<std::string> args{"node", script, "--port", "0", "--keys", KeysFile().string(),
                                      "--state", (folder_ / "control-state.json").string()};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        int err = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (err != 0) {
            ::close(out[0]);
            ADD_FAILURE() << "cannot start node";
            return;
        }
        // First line: "control server stand-in listening on http://127.0.0.1:PORT".
        std::string line;
        char ch;
        while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
        ::close(out[0]);
        size_t at = line.find("http://");
        if (at == std::string::npos) ADD_FAILURE() << "control server did not start: " << line;
        else url_ = line.substr(at);
    }
    ~ControlServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    const std::string& Url() const { return url_; }
    std::filesystem::path KeysFile() const { return folder_ / "issued-keys.json"; }

    // Issues keys the way the members site stand-in does: through the hand-off file.
    void Issue(const std::vector<std::string>& keys) const {
        nlohmann::json doc{{"keys", nlohmann::json::array()}};
        for (const auto& key : keys) doc["keys"].push_back({{"key", key}, {"reusable", false}});
        std::ofstream(KeysFile()) << doc.dump();
    }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::string url_;
};

}  // namespace kelvo::tailscale::test
