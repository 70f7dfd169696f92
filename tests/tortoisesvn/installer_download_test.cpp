// Downloading the package from a real loopback server on both targets: what is fetched, the checks
// that refuse a wrong file before msiexec is ever started, and the temporary folder removed after
// every outcome.
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/loopback_http_server.h"
#include "svn_test_support.h"
#include "tortoisesvn/installer_download.h"
#include "tortoisesvn/service.h"

namespace kelvo::tortoisesvn {
namespace {

// The error of a result, or no error.
template <class T>
Error errorOf(const Result<T>& result) {
    return result ? Error() : result.error();
}


using namespace kelvo::tortoisesvn::test;
using kelvo::test::CapturedRequest;
using kelvo::test::LoopbackHttpServer;
using kelvo::test::Reply;

class TortoiseDownload : public ::testing::Test {
protected:
    void TearDown() override {
        const std::string windowsTemp = platform::env::Getenv("SystemRoot").value_or("C:\\Windows") + "\\Temp";
        for (const std::string& temp : {*platform::env::TempDir(), windowsTemp}) {
            auto entries = platform::fs::ListDir(temp);
            ASSERT_TRUE(entries);
            for (const auto& entry : *entries)
                EXPECT_FALSE(entry.name.starts_with("kelvo-connect-tortoisesvn-")) << "left behind: " << entry.name;
        }
    }

    // Serves files by request target; everything else is 404.
    void Serve(std::map<std::string, std::string> files) {
        server = std::make_unique<LoopbackHttpServer>(kelvo::test::ServeFiles(std::move(files), "<html>not found</html>"));
    }

    Error Install(const std::string& path) {
        settings.downloadsURL = server->Url(path);
        return errorOf(Service::New(log.logger, settings).Install(Context::Background()));
    }

    // The package is fetched by the elevated copy only (it goes to an administrators-only folder).
    kelvo::test::TestHost host{{.elevated = true}};
    TestLog log{host};
    Settings settings = fastSettings();
    std::unique_ptr<LoopbackHttpServer> server;
};

TEST_F(TortoiseDownload, FailuresBeforeInstallingHaveTheirOwnTexts) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;
        std::string path;
        std::string want;
    } cases[] = {
        {"web page saved as the package", {{"/TortoiseSVN-current.msi", "<!DOCTYPE html><html>Download</html>"}},
         "/TortoiseSVN-current.msi", "downloaded TortoiseSVN file did not look like an MSI package"},
        {"short file", {{"/TortoiseSVN-current.msi", "\xD0\xCF"}}, "/TortoiseSVN-current.msi", "unexpected EOF"},
        {"empty file", {{"/TortoiseSVN-current.msi", ""}}, "/TortoiseSVN-current.msi", "EOF"},
        {"missing package", {}, "/TortoiseSVN-current.msi", "TortoiseSVN installer download returned HTTP 404"},
        {"missing page", {}, "/downloads/", "TortoiseSVN download source returned HTTP 404"},
        {"page without an x64 link", {{"/downloads/", "<a href=\"/x.msi\">x</a>"}}, "/downloads/",
         "could not find a TortoiseSVN Windows MSI for architecture amd64"},
    };
    for (const Case& c : cases) {
        Serve(c.files);
        Error err = Install(c.path);
        ASSERT_TRUE(err) << c.name;
        EXPECT_EQ(err.Message(), c.want) << c.name;
        EXPECT_EQ(log.Text().find("msiexec"), std::string::npos) << c.name;
    }
}

TEST_F(TortoiseDownload, UnreachableSourcesAreNamed) {
    settings.downloadsURL = "http://127.0.0.1:9/downloads/";
    Error page = errorOf(Service::New(log.logger, settings).Install(Context::Background()));
    EXPECT_TRUE(page.Message().starts_with("unable to reach the TortoiseSVN download source: Get \"http://127.0.0.1:9/downloads/\""))
        << page.Message();
    settings.downloadsURL = "http://127.0.0.1:9/TortoiseSVN.msi";
    Error direct = errorOf(Service::New(log.logger, settings).Install(Context::Background()));
    EXPECT_TRUE(direct.Message().starts_with("unable to download TortoiseSVN installer: ")) << direct.Message();
}

TEST_F(TortoiseDownload, AnUnsignedPackageIsNeverInstalled) {
    Serve({{"/TortoiseSVN-current.msi", std::string(kCompoundFile) + "unsigned package"}});
    Error err = Install("/TortoiseSVN-current.msi");
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Message().starts_with(
        "The downloaded TortoiseSVN installer was not run because its publisher signature could not be verified: "))
        << err.Message();
    EXPECT_EQ(log.Text().find("msiexec"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("INFO selected tortoisesvn installer " + server->Url("/TortoiseSVN-current.msi")),
              std::string::npos);
}

}  // namespace
}  // namespace kelvo::tortoisesvn
