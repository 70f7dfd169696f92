// The pure rules of the installer step: which URL counts as direct, which file name a download gets,
// which MSI a download page yields, and the exact msiexec command line.
#include <gtest/gtest.h>

#include "tailscale/installer_download.h"
#include "tailscale/installer_run.h"

namespace kelvo::tailscale {
namespace {

TEST(InstallerExtension, TakesTheLastDotAfterTheLastSeparator) {
    struct Case { std::string_view path, want; } cases[] = {
        {"C:\\Temp\\kelvo\\tailscale-setup.EXE", ".EXE"},
        {"/stable/tailscale-setup-1.2.3-amd64.msi", ".msi"},
        {"C:\\dir.d\\installer", ""},
        {"/path.d/installer", ""},
        {"tailscale-installer", ""},
        {"archive.tar.gz", ".gz"},
    };
    for (auto [path, want] : cases) EXPECT_EQ(installerExtension(path), want) << path;
}

TEST(IsDirectInstallerURL, NeedsSchemeHostAndAnInstallerExtension) {
    struct Case { std::string_view url; bool want; } cases[] = {
        {"http://127.0.0.1:9091/tailscale-current.exe", true},
        {"https://pkgs.example.org/TAILSCALE-SETUP.EXE", true},
        {"https://pkgs.example.org/stable/tailscale-setup-1.2.3-amd64.Msi", true},
        {"https://pkgs.example.org/stable/", false},
        {"https://pkgs.example.org/stable/tailscale-setup.exe/", false},
        {"/tailscale-current.exe", false},
        {"tailscale-current.exe", false},
        {"https://pkgs.example.org/download?file=x.exe", false},
    };
    for (auto [url, want] : cases) EXPECT_EQ(isDirectInstallerURL(url), want) << url;
}

TEST(InstallerFileName, KeepsTheURLsNameOnlyForInstallers) {
    struct Case { std::string_view url, want; } cases[] = {
        {"http://127.0.0.1:9091/tailscale-current.EXE", "tailscale-current.EXE"},
        {"https://pkgs.example.org/stable/tailscale-setup-1.2.3-amd64.msi", "tailscale-setup-1.2.3-amd64.msi"},
        {"https://pkgs.example.org/stable/", "tailscale-installer.exe"},
        {"https://pkgs.example.org", "tailscale-installer.exe"},
        {"https://pkgs.example.org/readme.txt", "tailscale-installer.exe"},
        {"http://[::1:bad", "tailscale-installer"},
    };
    for (auto [url, want] : cases) EXPECT_EQ(installerFileName(url), want) << url;
}

TEST(SelectInstallerURL, PicksTheFirstAmd64MSIInPageOrderResolvedAgainstThePage) {
    const std::string page = R"(<a href="tailscale-setup-1.4.0-arm64.msi">arm</a>
        <a href="tailscale-setup-1.2.3-amd64.msi">1.2.3</a>
        <a href="tailscale-setup-1.1.0-amd64.msi">1.1.0</a>
        <a href="tailscale-setup-1.4.0-x86.msi">x86</a>)";
    Result<std::string> selected = selectInstallerURL("https://pkgs.example.org/stable/", page);
    ASSERT_TRUE(selected) << selected.error().Message();
    EXPECT_EQ(*selected, "https://pkgs.example.org/stable/tailscale-setup-1.2.3-amd64.msi");

    Result<std::string> fromFile = selectInstallerURL("https://pkgs.example.org/stable/index.html", page);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(*fromFile, "https://pkgs.example.org/stable/tailscale-setup-1.2.3-amd64.msi");
}

TEST(SelectInstallerURL, APageWithoutAmd64NamesTheArchitecture) {
    Result<std::string> selected = selectInstallerURL(
        "https://pkgs.example.org/stable/", "tailscale-setup-1.4.0-arm64.msi tailscale-setup-1.4.0-x86.msi "
                                            "tailscale-setup-1.4.0-amd64.exe tailscale-setup--amd64.msi");
    ASSERT_FALSE(selected);
    EXPECT_EQ(selected.error().Message(), "could not find an official Windows MSI for architecture amd64");
}

TEST(MsiexecArguments, AreTheSeventeenInOrder) {
    Settings settings;
    settings.headscaleURL = "https://hs.kelvo.example.org";
    const std::vector<std::string> want{
        "/i", "C:\\Temp\\x\\tailscale-setup-1.2.3-amd64.msi", "/qn", "/norestart", "TS_NOLAUNCH=1",
        "TS_LOGINURL=https://hs.kelvo.example.org", "TS_ALLOWINCOMINGCONNECTIONS=never", "TS_ADVERTISEEXITNODE=never",
        "TS_ENABLEDNS=never", "TS_ENABLESUBNETS=never", "TS_UNATTENDEDMODE=always", "TS_ADMINCONSOLE=hide",
        "TS_NETWORKDEVICES=hide", "TS_EXITNODEMENU=hide", "TS_ONBOARDING_FLOW=hide", "TS_PREFERENCESMENU=hide",
        "TS_TESTMENU=hide"};
    EXPECT_EQ(msiexecArguments(settings, "C:\\Temp\\x\\tailscale-setup-1.2.3-amd64.msi"), want);
}

}  // namespace
}  // namespace kelvo::tailscale
