// The version-control stage end to end on a simulated computer: the dev stack's TortoiseSVN package
// served by a loopback package host, installed by Install through the fake msiexec.exe after its
// publisher record was checked, the wait for the command-line tools, and a Sync against a real server.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/loopback_http_server.h"
#include "support/svn_test_server.h"
#include "svn_test_support.h"
#include "tortoisesvn/service.h"

namespace kelvo::tortoisesvn {
namespace {

// The error of a result, or no error.
template <class T>
Error errorOf(const Result<T>& result) {
    return result ? Error() : result.error();
}


using namespace kelvo::tortoisesvn::test;
namespace stdfs = std::filesystem;

std::string readLinuxFile(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(TortoiseStage, InstallsTheServedPackageWaitsForItsToolsAndSynchronises) {
    kelvo::test::TestHost host({.elevated = true});
    kelvo::test::SvnTestServer svnServer;
    ASSERT_TRUE(svnServer.Started());
    const char* build = std::getenv("KELVO_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "run through ctest, which sets KELVO_BUILD_DIR";

    // The dev stack's packages, their publisher records merged into this computer's.
    const stdfs::path out = host.HostPath(host.ScratchDir()) / "packages";
    kelvo::test::LinuxCommandResult made = kelvo::test::RunLinuxCommand(
        {"/usr/bin/node", std::string(KELVO_TEST_SOURCE_DIR) + "/tools/devstack/make-packages.js", "--build", build,
         "--out", out.string(), "--host", host.Root().string(), "--only", "tortoisesvn"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string package = readLinuxFile(out / "TortoiseSVN-current.msi");
    kelvo::test::LoopbackHttpServer packageHost([&package](const kelvo::test::CapturedRequest& req) {
        if (req.target != "/TortoiseSVN-current.msi") return kelvo::test::Reply{.status = 404};
        return kelvo::test::Reply{.body = package};
    });

    TestLog log(host);
    Settings settings = fastSettings();
    settings.downloadsURL = packageHost.Url("/TortoiseSVN-current.msi");
    const Service service = Service::New(log.logger, settings);
    EXPECT_EQ(service.InstallationCheck(Context::Background()).Message, "TortoiseSVN is not installed.");

    Error installed = errorOf(service.Install(Context::Background()));
    ASSERT_FALSE(installed) << installed.Message();
    Result<InstallationStatus> ready = service.WaitForInstallation(Context::Background(), 10s);
    ASSERT_TRUE(ready) << ready.error().Message();
    EXPECT_EQ(ready->Message, "TortoiseSVN is ready.");
    EXPECT_FALSE(ready->Version.empty());

    ASSERT_FALSE(service.WaitForRepository(Context::Background(), svnServer.RepositoryURL()));
    FolderSelection selection{.Available = {"Common", "Software", "Team Docs"}, .Selected = {"team docs", "Common"}};
    Error synced = service.Sync(Context::Background(), svnServer.RepositoryURL(), "C:\\Kelvorn",
                                {.Username = svnServer.Username(), .Password = svnServer.Password()}, selection);
    ASSERT_FALSE(synced) << synced.Message();
    Summary summary = service.WorkingCopyCheck(Context::Background(), svnServer.RepositoryURL(), "C:\\Kelvorn");
    EXPECT_TRUE(summary.Configured) << summary.Message;
    EXPECT_TRUE(stdfs::exists(host.HostPath("C:\\Kelvorn\\Team Docs\\Meeting Notes\\part-000.txt")));
    EXPECT_FALSE(stdfs::exists(host.HostPath("C:\\Kelvorn\\Software")));
    EXPECT_EQ(log.Text().find(svnServer.Password()), std::string::npos);
}

}  // namespace
}  // namespace kelvo::tortoisesvn
