// The dev stack's Subversion server (tools/devstack/svn-server.sh) checked with the real svn client:
// seeded folders, basic authentication, the folder manifest, and servers side by side.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/svn_test_server.h"

namespace kelvo::test {
namespace {

namespace stdfs = std::filesystem;

// A private client configuration folder and scratch space, so no test touches ~/.subversion.
class SvnClientFolder {
public:
    SvnClientFolder() {
        std::string pattern = (stdfs::temp_directory_path() / "kelvo-svn-client-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    }
    ~SvnClientFolder() {
        std::error_code ignored;
        stdfs::remove_all(dir_, ignored);
    }
    const stdfs::path& Dir() const { return dir_; }

    LinuxCommandResult Svn(std::vector<std::string> args) const {
        args.insert(args.begin(), {"/usr/bin/svn", "--config-dir", (dir_ / "config").string()});
        return RunLinuxCommand(args, {"LC_ALL=C.UTF-8"});
    }

private:
    stdfs::path dir_;
};

class SvnServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new SvnTestServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server->Started()) << server->StartFailure(); }

    static std::vector<std::string> WithAuth(std::vector<std::string> args) {
        for (const std::string& arg : server->AuthArgs()) args.push_back(arg);
        return args;
    }

    static SvnTestServer* server;
    SvnClientFolder client;
};

SvnTestServer* SvnServerTest::server = nullptr;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST_F(SvnServerTest, ListsTheSeededTopLevelFolders) {
    LinuxCommandResult run = client.Svn(WithAuth({"list", server->RepositoryURL()}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> want;
    for (std::string_view folder : kSeededSvnFolders) want.push_back(std::string(folder) + "/");
    want.push_back("README.txt");
    std::vector<std::string> got = Lines(run.output);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST_F(SvnServerTest, NestedFoldersAndNamesWithSpacesAndAccentsAreServed) {
    const std::string nested = server->RepositoryURL() + "/M%C3%A9canique/Ch%C3%A2ssis/" + std::string(kSeededSvnFile);
    LinuxCommandResult run = client.Svn(WithAuth({"cat", nested}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("M\xC3\xA9" "canique/Ch\xC3\xA2ssis file 0"), std::string::npos) << run.output;

    run = client.Svn(WithAuth({"list", "-R", server->RepositoryURL() + "/Team%20Docs"}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Reports/2026/" + std::string(kSeededSvnFile)), std::string::npos) << run.output;
}

TEST_F(SvnServerTest, RefusesWrongCredentials) {
    struct Case {
        std::string name, username, password;
    } cases[] = {
        {"wrong password", server->Username(), server->Password() + "x"},
        {"unknown user", "someone.else", server->Password()},
        {"empty password", server->Username(), ""},
    };
    for (const Case& c : cases) {
        LinuxCommandResult run = client.Svn(
            {"list", "--username", c.username, "--password", c.password, "--non-interactive", server->RepositoryURL()});
        EXPECT_NE(run.exitCode, 0) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find("E170013"), std::string::npos) << c.name << ": " << run.output;
        EXPECT_EQ(run.output.find("Common/"), std::string::npos) << c.name << ": " << run.output;
    }
}

TEST_F(SvnServerTest, RefusesRequestsWithoutCredentials) {
    LinuxCommandResult run = client.Svn({"list", "--non-interactive", server->RepositoryURL()});
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("Common/"), std::string::npos) << run.output;
}

// The manifest is checked against a checkout: its sizes must be the bytes a member receives.
TEST_F(SvnServerTest, ManifestDescribesTheRepository) {
    std::ifstream file(server->ManifestPath());
    nlohmann::json manifest = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(manifest.is_object()) << server->ManifestPath();

    LinuxCommandResult revision = client.Svn(WithAuth({"info", "--show-item", "revision", server->RepositoryURL()}));
    ASSERT_EQ(revision.exitCode, 0) << revision.output;
    EXPECT_EQ(manifest["revision"].get<long long>(), std::stoll(revision.output));

    const nlohmann::json& folders = manifest["folders"];
    ASSERT_EQ(folders.size(), kSeededSvnFolders.size()) << manifest.dump();
    const stdfs::path checkout = client.Dir() / "wc";
    LinuxCommandResult run = client.Svn(WithAuth({"checkout", "--quiet", server->RepositoryURL(), checkout.string()}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (size_t i = 0; i < kSeededSvnFolders.size(); ++i) {
        const std::string name(kSeededSvnFolders[i]);
        EXPECT_EQ(folders[i]["name"], name);
        EXPECT_EQ(folders[i]["required"].get<bool>(), name == kRequiredSvnFolder) << name;
        long long bytes = 0;
        for (const auto& entry : stdfs::recursive_directory_iterator(checkout / name)) {
            if (entry.is_regular_file() && entry.path().string().find("/.svn/") == std::string::npos)
                bytes += static_cast<long long>(entry.file_size());
        }
        EXPECT_EQ(folders[i]["size_bytes"].get<long long>(), bytes) << name;
        if (name != "Archive") {
            EXPECT_GT(bytes, 0) << name;
        }
    }
}

TEST(SvnTestServer, ServersRunSideBySideAndGoAwayCompletely) {
    stdfs::path firstDir;
    std::string firstURL;
    {
        SvnTestServer first({.seed = SvnSeed::None});
        SvnTestServer second({.seed = SvnSeed::None, .username = "other"});
        ASSERT_TRUE(first.Started());
        ASSERT_TRUE(second.Started());
        EXPECT_NE(first.Port(), second.Port());
        SvnClientFolder client;
        for (const SvnTestServer* server : {&first, &second}) {
            std::vector<std::string> args = {"info", "--show-item", "revision", server->RepositoryURL()};
            for (const std::string& arg : server->AuthArgs()) args.push_back(arg);
            LinuxCommandResult run = client.Svn(args);
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(run.output, "0\n");
        }
        firstDir = first.Dir();
        firstURL = first.RepositoryURL();
    }
    EXPECT_FALSE(stdfs::exists(firstDir));
    SvnClientFolder client;
    LinuxCommandResult run = client.Svn({"info", "--non-interactive", firstURL});
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("E170013"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace kelvo::test
