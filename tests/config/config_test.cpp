#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/config.h"

namespace kelvo::config {
namespace {

Values goodValues() {
    return Values{
        .ConfigurationSource = "embedded",
        .AppVersion = "v0.12.11",
        .MembersBaseURL = "https://members.kelvo.test",
        .AuthCheckPath = "/auth/check",
        .ConnectProvisionPath = "/connect_app/",
        .ConnectErrorPath = "/connect/error/",
        .SVNFoldersInfoURL = "https://members.kelvo.test/api/svn_folders/get",
        .HeadscaleURL = "https://hs.kelvo.test",
        .OverlayCIDR = "100.64.0.0/24",
        .TailscaleInstallerURL = "https://pkg.kelvo.test/tailscale-current.exe",
        .TortoiseSVNDownloadsURL = "https://pkg.kelvo.test/TortoiseSVN-current.msi",
        .DefaultDataFolder = "C:\\Kelvorn",
        .DefaultSVNRepositoryURL = "http://100.64.0.5:9095/svn/kelvo_current",
    };
}

TEST(Validate, AcceptsACompleteConfiguration) {
    EXPECT_FALSE(Validate(goodValues()));
}

TEST(Validate, RefusesAnyOtherConfigurationSourceBeforeLookingAtValues) {
    for (std::string_view source : {"", "Embedded", "EMBEDDED", " embedded", "file"}) {
        Values values = goodValues();
        values.ConfigurationSource = source;
        values.HeadscaleURL = "";  // must not be the reported problem
        EXPECT_EQ(Validate(values).Message(),
                  "this executable was built without embedded configuration; run .compiling\\build-windows.ps1")
            << source;
    }
}

TEST(Validate, NamesTheEmptyOrPlaceholderValue) {
    struct Case {
        std::string_view Values::*field;
        std::string_view value;
        std::string want;
    } cases[] = {
        {&Values::HeadscaleURL, "", "embedded configuration value HeadscaleURL is empty"},
        {&Values::AppVersion, " \t\n", "embedded configuration value AppVersion is empty"},
        {&Values::DefaultDataFolder, "\u00a0", "embedded configuration value DefaultDataFolder is empty"},
        {&Values::MembersBaseURL, "https://members.EXAMPLE.com",
         "embedded configuration value MembersBaseURL still contains an example placeholder"},
        {&Values::TortoiseSVNDownloadsURL, "https://Example.Com/x.msi",
         "embedded configuration value TortoiseSVNDownloadsURL still contains an example placeholder"},
        {&Values::DefaultSVNRepositoryURL, "http://svn.example.com:9095/svn/kelvo_current",
         "embedded configuration value DefaultSVNRepositoryURL still contains an example placeholder"},
        {&Values::OverlayCIDR, "", "embedded configuration value OverlayCIDR is empty"},
        {&Values::SVNFoldersInfoURL, "", "embedded configuration value SVNFoldersInfoURL is empty"},
        {&Values::TailscaleInstallerURL, "", "embedded configuration value TailscaleInstallerURL is empty"},
    };
    for (const auto& c : cases) {
        Values values = goodValues();
        values.*c.field = c.value;
        EXPECT_EQ(Validate(values).Message(), c.want);
    }
}

TEST(Validate, LeavesThePathsUnchecked) {
    Values values = goodValues();
    values.AuthCheckPath = "";
    values.ConnectProvisionPath = "";
    values.ConnectErrorPath = "https://example.com";
    EXPECT_FALSE(Validate(values));
}

TEST(ValidateEmbedded, AcceptsTheDevStackConfiguration) {
    EXPECT_FALSE(ValidateEmbedded()) << ValidateEmbedded().Message();
    EXPECT_EQ(AppVersion, "v0.12.11");
    EXPECT_EQ(DefaultDataFolder, "C:\\Kelvorn");
    EXPECT_EQ(Embedded().MembersBaseURL, MembersBaseURL);
}

TEST(BuildMembersURL, JoinsBaseAndPathWithOneSlash) {
    std::string base(MembersBaseURL);
    struct Case {
        std::string_view base, path;
        std::string want;
    } cases[] = {
        {"https://m.test", "/connect_app/", "https://m.test/connect_app/"},
        {"https://m.test/", "/x", "https://m.test/x"},
        {"https://m.test///", "/x", "https://m.test/x"},
        {"  https://m.test/ \t", "/x", "https://m.test/x"},
        {"https://m.test", "connect", "https://m.test/connect"},
        {"https://m.test", "", "https://m.test/"},
        {"https://m.test", "a//b?q=1", "https://m.test/a//b?q=1"},
        {"m.test", "/x", "m.test/x"},  // no scheme is added
        {"", "/x", base + "/x"},
        {" / ", "/x", base + "/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildMembersURL(c.base, c.path), c.want) << c.base << " + " << c.path;
}

TEST(MembersURLs, UseTheirPathsAndFallBackToTheBuildBase) {
    std::string base(MembersBaseURL);
    struct Case {
        std::optional<std::string_view> base;
        std::string provision, auth, report;
    } cases[] = {
        {std::nullopt, base + "/connect_app/", base + "/auth/check", base + "/connect/error/"},
        {"", base + "/connect_app/", base + "/auth/check", base + "/connect/error/"},
        {"   ", base + "/connect_app/", base + "/auth/check", base + "/connect/error/"},
        {"https://other.test/", "https://other.test/connect_app/", "https://other.test/auth/check",
         "https://other.test/connect/error/"},
        {" https://other.test//// ", "https://other.test/connect_app/", "https://other.test/auth/check",
         "https://other.test/connect/error/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProvisionURL(c.base), c.provision);
        EXPECT_EQ(AuthCheckURL(c.base), c.auth);
        EXPECT_EQ(ErrorReportURL(c.base), c.report);
    }
}

}  // namespace
}  // namespace kelvo::config
