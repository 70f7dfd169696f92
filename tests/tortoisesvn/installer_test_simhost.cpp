// The whole installation on a simulated computer: a real loopback package server, the publisher
// record of the host, the fake msiexec.exe installing a TortoiseSVN stand-in package, the exit codes
// Windows Installer gives, and the installer log's place.
#include <filesystem>
#include <map>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/print_verbs.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/simhost/host.h"
#include "support/loopback_http_server.h"
#include "svn_test_support.h"
#include "tortoisesvn/installer_run.h"
#include "tortoisesvn/service.h"

namespace kelvo::tortoisesvn {
namespace {

using namespace kelvo::tortoisesvn::test;
using kelvo::test::CapturedRequest;
using kelvo::test::LoopbackHttpServer;
using kelvo::test::Reply;

constexpr std::string_view kCompoundFile = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view kPublisher = "CN=Stefan Kueng, O=Stefan Kueng, C=CH";
constexpr const char* kInstalledSvn = "C:\\Program Files\\TortoiseSVN\\bin\\svn.exe";

// A package for the fake msiexec.exe laying out TortoiseSVN with its command-line client.
std::string fakePackage(int exitCode) {
    nlohmann::json manifest{
        {"product", "TortoiseSVN"},
        {"exit_code", exitCode},
        {"files", {{{"path", kInstalledSvn}, {"text", "svn stand-in"}},
                   {{"path", "C:\\Program Files\\TortoiseSVN\\bin\\TortoiseProc.exe"}, {"text", "TortoiseProc stand-in"}}}},
        {"registry", {{{"key", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TortoiseSVN"}, {"view", "64"},
                       {"name", "InstallLocation"}, {"value", "C:\\Program Files\\TortoiseSVN\\"}},
                      {{"key", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TortoiseSVN"}, {"view", "64"},
                       {"name", "DisplayVersion"}, {"value", "1.14.9.29743"}}}},
    };
    return std::string(kCompoundFile) + manifest.dump() + "\n";
}

void markSigned(std::string_view bytes) {
    Error err = platform::simhost::UpdateHostFile("signed-files.json", [&](nlohmann::json& doc) {
        doc["files"][platform::crypto::Sha256Hex(bytes)] = {{"subject", kPublisher}};
        return Error();
    });
    ASSERT_FALSE(err) << err.Message();
}

class TortoiseInstaller : public ::testing::Test {
protected:
    void TearDown() override {
        auto entries = platform::fs::ListDir(*platform::env::TempDir());
        ASSERT_TRUE(entries);
        for (const auto& entry : *entries)
            EXPECT_FALSE(entry.name.starts_with("kelvo-connect-tortoisesvn-")) << "left behind: " << entry.name;
    }

    void Serve(std::map<std::string, std::string> files) {
        server = std::make_unique<LoopbackHttpServer>(kelvo::test::ServeFiles(std::move(files)));
    }

    Error Install(const std::string& path, const logsafe::Logger& logger) {
        settings.downloadsURL = server->Url(path);
        return Service::New(logger, settings).Install(Context::Background());
    }

    bool ClientInstalled() const { return std::filesystem::exists(host.HostPath(kInstalledSvn)); }

    // The installer logs msiexec wrote into folder.
    std::vector<std::string> InstallerLogs(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : platform::fs::ListDir(folder).value_or(std::vector<platform::fs::DirEntry>{}))
            if (entry.name.starts_with("tortoisesvn-install-") && entry.name.ends_with(".log")) names.push_back(entry.name);
        return names;
    }

    kelvo::test::TestHost host{{.elevated = true}};
    TestLog log{host};
    Settings settings = fastSettings();
    std::unique_ptr<LoopbackHttpServer> server;
};

TEST_F(TortoiseInstaller, ADirectUpperCaseMSIIsVerifiedInstalledAndLogged) {
    const std::string package = fakePackage(0);
    markSigned(package);
    Serve({{"/TSVN/TORTOISESVN-CURRENT.MSI", package}});
    Error err = Install("/TSVN/TORTOISESVN-CURRENT.MSI", log.logger);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_TRUE(ClientInstalled());

    const std::string logFolder = winpath::Dir(log.logger.Path());
    std::vector<std::string> logs = InstallerLogs(logFolder);
    ASSERT_EQ(logs.size(), 1u) << "msiexec writes its log beside the application's";
    const std::string installerLog = winpath::Join({logFolder, logs.front()});
    const std::string text = log.Text();
    EXPECT_NE(text.find("INFO tortoisesvn installer signature verified signer=" + text::Quote(kPublisher)), std::string::npos) << text;
    EXPECT_NE(text.find("\"/qn\" \"/norestart\" \"REBOOT=ReallySuppress\" \"MSIRESTARTMANAGERCONTROL=Disable\" "
                        "\"ADDLOCAL=ALL\" \"/L*v\" " + text::Quote(installerLog) + "]"),
              std::string::npos) << text;
    EXPECT_NE(text.find("TORTOISESVN-CURRENT.MSI\" \"/qn\""), std::string::npos) << "the package keeps its name";
    EXPECT_NE(text.find("INFO tortoisesvn installer completed log=" + text::Quote(installerLog)), std::string::npos) << text;

    Result<InstallationStatus> ready = Service::New(log.logger, settings).WaitForInstallation(Context::Background(), 5s);
    ASSERT_TRUE(ready) << ready.error().Message();
    EXPECT_EQ(ready->Version, "1.14.9.29743") << "svn.exe stand-in gives no version: the registry's is used";
}

TEST_F(TortoiseInstaller, APageLinkEndingInMsiSlashIsFetchedWithDownloadAppended) {
    settings.projectHost = "127.0.0.1:1";
    const std::string link = "https://127.0.0.1:1/projects/tortoisesvn/files/1.14.9/Application/"
                             "TortoiseSVN-1.14.9.29743-x64-svn-1.14.5.msi";
    Serve({{"/files/", "<a href=\"" + link + "/\">TortoiseSVN 64-bit</a>"}});
    Error err = Install("/files/", log.logger);
    ASSERT_TRUE(err);
    // The test server speaks no TLS on that port: the attempt itself shows which package was chosen.
    EXPECT_TRUE(err.Message().starts_with("unable to download TortoiseSVN installer: Get \"" + link + "/download\""))
        << err.Message();
    EXPECT_NE(log.Text().find("INFO selected tortoisesvn installer " + link + "/download"), std::string::npos);
    EXPECT_FALSE(ClientInstalled());
}

TEST_F(TortoiseInstaller, ExitCodesDecideBetweenSuccessAndTheirSentences) {
    struct Case { int code; bool wantInstalled; std::string wantPrefix; } cases[] = {
        {3010, true, ""},
        {1641, true, ""},
        {1603, false, "TortoiseSVN could not be installed: Windows Installer returned 1603. Restart Windows, make sure "
                      "no other installer is running, then try again. MSI log: C:\\"},
        {1618, false, "TortoiseSVN could not be installed: Windows Installer returned 1618. MSI log: C:\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::filesystem::remove_all(host.HostPath("C:\\Program Files\\TortoiseSVN"));
        const std::string package = fakePackage(c.code);
        markSigned(package);
        Serve({{"/TortoiseSVN-current.msi", package}});
        Error err = Install("/TortoiseSVN-current.msi", log.logger);
        if (c.wantInstalled) {
            EXPECT_FALSE(err) << err.Message();
            EXPECT_NE(log.Text().find("INFO tortoisesvn installer completed with restart-required code=" +
                                      std::to_string(c.code) + " log=\"C:\\\\"),
                      std::string::npos);
        } else {
            ASSERT_TRUE(err);
            EXPECT_TRUE(err.Message().starts_with(c.wantPrefix)) << err.Message();
            EXPECT_NE(err.Message().find("tortoisesvn-install-"), std::string::npos) << err.Message();
        }
    }
    std::string text = log.Text();
    EXPECT_NE(text.find("running command \"msiexec.exe\""), std::string::npos);
}

TEST_F(TortoiseInstaller, WithoutALogFileTheInstallerLogGoesToTheTemporaryFolder) {
    const std::string package = fakePackage(0);
    markSigned(package);
    Serve({{"/TortoiseSVN-current.msi", package}});
    ASSERT_FALSE(Install("/TortoiseSVN-current.msi", logsafe::Logger()));
    EXPECT_EQ(InstallerLogs(*platform::env::TempDir()).size(), 1u);
    EXPECT_TRUE(ClientInstalled());
}

TEST_F(TortoiseInstaller, APackageChangedAfterSigningIsNeverInstalled) {
    std::string package = fakePackage(0);
    markSigned(package);
    package.back() = ' ';
    Serve({{"/TortoiseSVN-current.msi", package}});
    Error err = Install("/TortoiseSVN-current.msi", log.logger);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "The downloaded TortoiseSVN installer was not run because its publisher signature could "
                             "not be verified: No signature was present in the subject.");
    EXPECT_FALSE(ClientInstalled());
    EXPECT_EQ(log.Text().find("msiexec"), std::string::npos);

    settings.expectedPublisher = "Somebody Else";
    Serve({{"/TortoiseSVN-current.msi", fakePackage(0)}});
    Error other = Install("/TortoiseSVN-current.msi", log.logger);
    EXPECT_EQ(other.Message(), "The downloaded TortoiseSVN installer was not run because it is signed by \"Stefan "
                               "Kueng\", not by \"Somebody Else\".");
    EXPECT_FALSE(ClientInstalled());
}

}  // namespace
}  // namespace kelvo::tortoisesvn
