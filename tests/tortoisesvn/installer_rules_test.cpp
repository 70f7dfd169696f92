// The installer's rules that need no download: direct links, picking the package from a download
// page, the file name, msiexec's command line, the log's place and the member-facing failures.
#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/process.h"
#include "svn_test_support.h"
#include "tortoisesvn/installer_download.h"
#include "tortoisesvn/installer_run.h"

namespace kelvo::tortoisesvn {
namespace {

using namespace kelvo::tortoisesvn::test;

constexpr std::string_view kHost = "sf.example.net";
constexpr std::string_view kRelease =
    "https://sf.example.net/projects/tortoisesvn/files/1.14.9/Application/TortoiseSVN-1.14.9.29743-x64-svn-1.14.5.msi";

TEST(InstallerSource, DirectLinksEndInMsiWhateverTheLetterCase) {
    struct Case { std::string_view url; bool want; } cases[] = {
        {"http://127.0.0.1:9091/TortoiseSVN-current.msi", true},
        {"https://packages.kelvo.org/TORTOISESVN.MSI", true},
        {"https://packages.kelvo.org/TortoiseSVN.msi?token=1", true},
        {"https://packages.kelvo.org/downloads/", false},
        {"https://packages.kelvo.org/TortoiseSVN.msi/download", false},
        {"/TortoiseSVN.msi", false},
        {"file:///C:/TortoiseSVN.msi", false},
    };
    for (auto [url, want] : cases) EXPECT_EQ(isDirectMSIURL(url), want) << url;
}

TEST(InstallerSource, ThePagesFirstX64PackageLinkGetsDownloadAppended) {
    const std::string page = std::string(R"(<html><body>
<a href="https://sf.example.net/projects/tortoisesvn/files/1.14.9/Application/TortoiseSVN-1.14.9.29743-win32-svn-1.14.5.msi/">32-bit</a>
<a href="https://mirror.example.org/projects/tortoisesvn/files/1.14.9/Application/TortoiseSVN-1.14.9.29743-x64-svn-1.14.5.msi/">mirror</a>
<a href=")") + std::string(kRelease) + R"(/">64-bit</a>
<a href='https://sf.example.net/projects/tortoisesvn/files/1.14.8/Application/TortoiseSVN-1.14.8.1-x64-svn-1.14.4.msi'>older</a>
</body></html>)";
    Result<std::string> picked = selectInstallerURL(page, kHost);
    ASSERT_TRUE(picked) << picked.error().Message();
    EXPECT_EQ(*picked, std::string(kRelease) + "/download");
    EXPECT_EQ(installerFileName(*picked), "TortoiseSVN-1.14.9.29743-x64-svn-1.14.5.msi");

    Result<std::string> none = selectInstallerURL(
        "https://sf.example.net/projects/tortoisesvn/files/1.14.9/Application/TortoiseSVN-1.14.9-arm64-svn-1.14.5.msi",
        kHost);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), "could not find a TortoiseSVN Windows MSI for architecture amd64");
    // A dot of the host is no wildcard.
    EXPECT_FALSE(selectInstallerURL(std::string(kRelease).replace(10, 1, "X"), kHost));
}

TEST(InstallerSource, FileNamesComeFromTheLastMsiElement) {
    struct Case { std::string_view url, want; } cases[] = {
        {"http://127.0.0.1:9091/TortoiseSVN-current.msi", "TortoiseSVN-current.msi"},
        {"https://h/a/TSVN.MSI/download/", "TSVN.MSI"},
        {"https://h/download", "TortoiseSVN.msi"},
        {"%zz", "TortoiseSVN.msi"},
    };
    for (auto [url, want] : cases) EXPECT_EQ(installerFileName(url), want) << url;
}

TEST(InstallerRun, MsiexecGetsNineArgumentsInOrder) {
    EXPECT_EQ(msiexecArguments("C:\\T\\TSVN.msi", "C:\\L\\install.log"),
              (std::vector<std::string>{"/i", "C:\\T\\TSVN.msi", "/qn", "/norestart", "REBOOT=ReallySuppress",
                                        "MSIRESTARTMANAGERCONTROL=Disable", "ADDLOCAL=ALL", "/L*v", "C:\\L\\install.log"}));
}

class InstallerLog : public kelvo::test::HostTest {};

TEST_F(InstallerLog, LivesBesideTheApplicationLogOrInTheTemporaryFolder) {
    const auto when = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9} +
                      std::chrono::minutes{5} + std::chrono::seconds{7} + std::chrono::milliseconds{900};
    TestLog log(host);
    EXPECT_EQ(installerLogPath(log.logger, when),
              winpath::Join({winpath::Dir(log.logger.Path()), "tortoisesvn-install-20260301-090507.log"}));
    EXPECT_EQ(installerLogPath(logsafe::Logger(), when),
              winpath::Join({*platform::env::TempDir(), "tortoisesvn-install-20260301-090507.log"}));
}

TEST(InstallerRun, FailuresBecomeSentencesThatNameTheLog) {
    const std::string log = "C:\\Logs\\tortoisesvn-install-20260301-090507.log";
    struct Case { Error failure; std::string want; int64_t wantCode; } cases[] = {
        {errors::Wrap(platform::process::NewExitError(1603), "%w: MSI error"),
         "TortoiseSVN could not be installed: Windows Installer returned 1603. Restart Windows, make sure no other "
         "installer is running, then try again. MSI log: " + log, 1603},
        {platform::process::NewExitError(1618),
         "TortoiseSVN could not be installed: another installation is in progress on this computer (Windows "
         "Installer returned 1618). Let it finish or restart Windows, then try again. MSI log: " + log,
         1618},
        {platform::process::NewExitError(1619),
         "TortoiseSVN could not be installed: Windows Installer returned 1619. MSI log: " + log + ": exit status 1619",
         1619},
        {errors::New("context deadline exceeded"),
         "TortoiseSVN could not be installed. MSI log: " + log + ": context deadline exceeded", -1},
    };
    for (const Case& c : cases) {
        const int64_t code = exitCode(c.failure);
        EXPECT_EQ(code, c.wantCode);
        Error err = tortoiseInstallError(c.failure, code, log);
        EXPECT_EQ(err.Message(), c.want);
        // msiexec's own failure stays in the chain (the log line of the failure gives its output), also
        // where the member's sentence has no room for it.
        EXPECT_TRUE(errors::Is(err, c.failure)) << c.want;
    }
}

}  // namespace
}  // namespace kelvo::tortoisesvn
