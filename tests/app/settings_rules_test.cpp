#include <gtest/gtest.h>

#include "app/settings_rules.h"
#include "config/config.h"
#include "platform/fs.h"
#include "support/test_host.h"

namespace kelvo::app {
namespace {

const std::string kBuildBase(config::MembersBaseURL);

TEST(NormalizeMembersBaseURL, AddsTheRightSchemeAndDropsTrailingSlashes) {
    struct Case {
        std::string_view in;
        std::string want;
    } cases[] = {
        {"members.kelvo.test", "https://members.kelvo.test"},
        {" members.kelvo.test/// ", "https://members.kelvo.test"},
        {"localhost:8080", "http://localhost:8080"},
        {"LOCALHOST", "http://LOCALHOST"},
        {"127.0.0.1:9090/", "http://127.0.0.1:9090"},
        {"127.0.0.10", "http://127.0.0.10"},  // merely begins with the characters of the loopback address
        {"localhost.example.org", "http://localhost.example.org"},
        {"http://members.test/", "http://members.test"},
        {"ftp://members.test", "ftp://members.test"},
        {"", kBuildBase},
        {"  / ", kBuildBase},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeMembersBaseURL(c.in), c.want) << c.in;
}

TEST(NormalizeProvisioningURL, KeepsTrailingSlashAndDefaultsToTheBuildsExchange) {
    struct Case {
        std::string_view in;
        std::string want;
    } cases[] = {
        {"https://m.test/connect_app/", "https://m.test/connect_app/"},
        {" m.test/x/ ", "https://m.test/x/"},
        {"localhost:9/p/", "http://localhost:9/p/"},
        {"", kBuildBase + "/connect_app/"},
        {" \t", kBuildBase + "/connect_app/"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeProvisioningURL(c.in), c.want) << c.in;
}

TEST(NormalizeSavedMembersBaseURL, MovesTheRetiredTestSiteToTheBuildsSite) {
    EXPECT_EQ(normalizeSavedMembersBaseURL("HTTPS://Members-Test.Orvale-Kelvo.org/ "), kBuildBase);
    EXPECT_EQ(normalizeSavedMembersBaseURL("members-test.orvale-kelvo.org"), kBuildBase);
    EXPECT_EQ(normalizeSavedMembersBaseURL("https://members-test.orvale-kelvo.org/x"),
              "https://members-test.orvale-kelvo.org/x");
    EXPECT_EQ(normalizeSavedMembersBaseURL("https://other.test/"), "https://other.test");
}

TEST(ValidateURLs, AcceptOnlyHTTPAndHTTPSWithAHost) {
    struct Case {
        std::string_view in;
        std::string wantMembers, wantProvisioning;
    } cases[] = {
        {"https://m.test", "", ""},
        {"m.test", "", ""},
        {"HTTP://m.test/x", "", ""},
        {"ftp://m.test", "members base URL must use http or https", "provisioning URL must use http or https"},
        {"https://", "members base URL must be a valid URL", "provisioning URL must be a valid URL"},
        {"https:///", "members base URL must be a valid URL", "provisioning URL must be a valid URL"},
        {"members.test /", "members base URL must be a valid URL", "provisioning URL must be a valid URL"},
        {"https://mem bers.test", "members base URL must be a valid URL", "provisioning URL must be a valid URL"},
        {"https://mem|bers.test", "members base URL must be a valid URL", "provisioning URL must be a valid URL"},
        {"members.test/ /", "members base URL must be a valid URL", "provisioning URL must be a valid URL"},
        {"https://m.test/a b", "members base URL must be a valid URL", "provisioning URL must be a valid URL"},
        {"", "", ""},  // blank means the build's own site
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validateMembersBaseURL(c.in).Message(), c.wantMembers) << c.in;
        EXPECT_EQ(validateProvisioningURL(c.in).Message(), c.wantProvisioning) << c.in;
    }
}

// svn starts the [tunnels] program of its configuration for "svn+NAME://", with a port or without:
// only http and https repositories are taken, blank standing for the build's own.
TEST(ValidateSVNRepositoryURL, AcceptsOnlyHTTPAndHTTPS) {
    struct Case {
        std::string_view in;
        std::string want;
    } cases[] = {
        {"http://127.0.0.1:9095/svn/kelvo_current", ""},
        {" HTTPS://svn.kelvo.example/svn ", ""},
        {"", ""},
        {"   ", ""},
        {"svn+x://host:135/r", "SVN repository URL must use http or https"},
        {"svn+ssh://host/r", "SVN repository URL must use http or https"},
        {"svn://host:3690/r", "SVN repository URL must use http or https"},
        {"file://server:1/share/repo", "SVN repository URL must use http or https"},
        {"file:///C:/repo", "SVN repository URL is not valid"},
        {"http:///r", "SVN repository URL is not valid"},
    };
    for (const auto& c : cases) EXPECT_EQ(validateSVNRepositoryURL(c.in).Message(), c.want) << c.in;
}

TEST(NormalizeFolder, CleansWindowsPathsAndReplacesTheLegacyFolder) {
    struct Case {
        std::string_view in;
        std::string want;
    } cases[] = {
        {"c:/kelvorn/current/", "C:\\Kelvorn"},
        {"C:\\KELVORN\\CURRENT", "C:\\Kelvorn"},
        {"C:\\Kelvorn\\current\\..\\current", "C:\\Kelvorn"},
        {"D:/Data//Kelvo/", "D:\\Data\\Kelvo"},
        {" D:\\Data\\.\\x\\..\\Kelvo ", "D:\\Data\\Kelvo"},
        {"C:\\Kelvorn\\current2", "C:\\Kelvorn\\current2"},
        {"D:\\", "D:\\"},
        {"", "C:\\Kelvorn"},
        {"   ", "C:\\Kelvorn"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeFolder(c.in), c.want) << c.in;
}

class ExistingDirectoryTest : public test::HostTest {};

TEST_F(ExistingDirectoryTest, FindsTheDeepestExistingFolder) {
    std::string scratch = host.ScratchDir();
    ASSERT_FALSE(platform::fs::MkdirAll(scratch + "\\a\\b"));
    ASSERT_FALSE(platform::fs::WriteFile(scratch + "\\a\\file.txt", "x"));
    EXPECT_EQ(existingDirectory(scratch + "\\a\\b"), scratch + "\\a\\b");
    EXPECT_EQ(existingDirectory(scratch + "/a/b/c/d/"), scratch + "\\a\\b");
    EXPECT_EQ(existingDirectory(scratch + "\\a\\file.txt\\x"), scratch + "\\a");  // a file is not a folder
    EXPECT_EQ(existingDirectory("Q:\\no\\such\\drive"), "");
}

}  // namespace
}  // namespace kelvo::app
