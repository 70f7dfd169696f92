// Linux (simulated host) only: a real Subversion server per test, Apache + mod_dav_svn started by
// tools/devstack/svn-server.sh on a free loopback port in a fresh temporary folder, with a seeded
// repository and its folder manifest. Stopped and removed with the object.
//
//   kelvo::test::SvnTestServer server;                          // small seed, random password
//   ASSERT_TRUE(server.Started());
//   auto run = kelvo::test::RunLinuxCommand({"/usr/bin/svn", "list", server.RepositoryURL(), ...});
//
// Starting takes about a second (most of it seeding); share one server across a suite where the tests
// do not change the repository (static member set up in SetUpTestSuite).
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::test {

enum class SvnSeed { Small, Full, None };

// Top-level folders of the seeded repository ("small" and "full" alike), in the server's listing
// order. "Common" is the one the manifest marks required; "Archive" is empty.
inline constexpr std::array<std::string_view, 6> kSeededSvnFolders = {
    "Archive", "Common", "Electronics", "M\xC3\xA9" "canique", "Software", "Team Docs"};
inline constexpr std::string_view kRequiredSvnFolder = "Common";
// A file every seeded repository holds in each non-empty top-level folder.
inline constexpr std::string_view kSeededSvnFile = "part-000.txt";

struct SvnTestServerOptions {
    SvnSeed seed = SvnSeed::Small;
    std::string username = "kelvo.test";
    std::string password;  // empty: a random one per server
};

class SvnTestServer {
public:
    explicit SvnTestServer(SvnTestServerOptions options = {});
    ~SvnTestServer();
    SvnTestServer(const SvnTestServer&) = delete;
    SvnTestServer& operator=(const SvnTestServer&) = delete;

    // False when the server did not start. Made inside a test, the reason is that test's failure; made
    // in a SetUpTestSuite it is kept for the fixture's SetUp to assert with: GoogleTest reports a failed
    // suite set-up as skipped tests, which would hide it.
    bool Started() const { return started_; }
    const std::string& StartFailure() const { return startFailure_; }
    // http://127.0.0.1:PORT/svn/kelvo_current
    const std::string& RepositoryURL() const { return url_; }
    const std::string& Username() const { return options_.username; }
    const std::string& Password() const { return options_.password; }
    int Port() const { return port_; }
    // The server's folder: httpd.conf, error.log, repo/kelvo_current, manifest.json.
    const std::filesystem::path& Dir() const { return dir_; }
    // {"revision": N, "folders": [{"name", "size_bytes", "required"}, ...]} as the members site sends it.
    std::filesystem::path ManifestPath() const { return dir_ / "manifest.json"; }
    // "--username", U, "--password", P, "--non-interactive": what every svn command against it needs.
    std::vector<std::string> AuthArgs() const;

private:
    void fail(std::string reason);

    SvnTestServerOptions options_;
    std::string startFailure_;
    std::filesystem::path dir_;
    std::filesystem::path script_;
    std::string url_;
    int port_ = 0;
    bool started_ = false;
};

struct LinuxCommandResult {
    int exitCode = -1;   // -1 when it could not start or was killed at the time-out
    std::string output;  // standard output and error, interleaved as written
};

// Runs a Linux program directly (no shell; argv[0] a path, or a name searched along PATH) with
// standard input from /dev/null and our environment with the "NAME=value" entries of extraEnv
// replacing the variables of those names; kills its process group after the time-out.
[[nodiscard]] LinuxCommandResult RunLinuxCommand(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& extraEnv = {},
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace kelvo::test
