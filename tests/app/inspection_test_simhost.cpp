// The start-up and post-sign-in checks see the computer as it is: the certificate stores, the Tailscale
// client and, only once Tailscale is configured, TortoiseSVN and the data folder.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app_internals.h"
#include "fixtures/certificates/test_certificates.h"
#include "platform/certstore.h"
#include "platform/fs.h"
#include "support/test_host.h"
#include "tailscale/simulated_tailscale.h"

namespace kelvo::app {
namespace {

namespace certs = test::certificates;

std::unique_ptr<App> appWithCertificate(std::span<const uint8_t> der) {
    auto app = App::New({}, {std::string(der.begin(), der.end())});
    AppInternals::setScheduleProfileRemoval(*app, [] { return Error(); });
    AppInternals::setReportSender(*app, nullptr);
    AppInternals::setTailscaleSettings(*app, tailscale::test::fastSettings());
    return app;
}

size_t count(const std::string& text, std::string_view needle) {
    size_t found = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++found;
    return found;
}

class InspectionTest : public ::testing::Test {
protected:
    test::TestHost host{{.elevated = false}};
    RecordingHost shellHost;
};

TEST_F(InspectionTest, NothingInstalledAsksForEveryChange) {
    auto app = appWithCertificate(certs::kCodeSigning);
    app->Startup(Context::Background(), shellHost);
    ASSERT_TRUE(shellHost.WaitForState("READY_FOR_AUTH"));
    Snapshot snapshot = app->GetSnapshot();

    EXPECT_TRUE(snapshot.SigningCertificate.NeedsAction);
    EXPECT_FALSE(snapshot.SigningCertificate.Installed);
    EXPECT_EQ(snapshot.SigningCertificate.Message, "Orvale Kelvo is not yet trusted for future app updates.");
    EXPECT_EQ(snapshot.SigningCertificate.Thumbprint.size(), 40u);

    EXPECT_FALSE(snapshot.Tailscale.Installed);
    EXPECT_TRUE(snapshot.Tailscale.NeedsAction);
    EXPECT_EQ(snapshot.Tailscale.Message, "Tailscale is not installed.");

    EXPECT_EQ(snapshot.SVN.Message, "SVN checks will start after Tailscale is connected.");
    EXPECT_EQ(snapshot.SVN.Folder, "C:\\Kelvorn");
    EXPECT_TRUE(snapshot.SVN.NeedsAction);
    app->Shutdown(Context::Background());
}

TEST_F(InspectionTest, TrustedCertificateAndUnconfiguredTailscaleSkipTheSVNCheck) {
    host.SetElevated(true);
    for (std::string_view store : {"Root", "TrustedPublisher"}) {
        auto opened = platform::certstore::OpenLocalMachineStore(store, platform::certstore::OpenMode::Writable, false);
        ASSERT_TRUE(opened) << opened.error().Message();
        ASSERT_FALSE(opened->AddEncoded(certs::kCodeSigning));
    }
    host.SetElevated(false);
    tailscale::test::installFakeTailscale(host);

    auto app = appWithCertificate(certs::kCodeSigning);
    app->Startup(Context::Background(), shellHost);
    ASSERT_TRUE(shellHost.WaitForState("READY_FOR_AUTH"));
    Snapshot snapshot = app->GetSnapshot();

    EXPECT_TRUE(snapshot.SigningCertificate.Installed);
    EXPECT_TRUE(snapshot.SigningCertificate.Configured);
    EXPECT_FALSE(snapshot.SigningCertificate.NeedsAction);
    EXPECT_EQ(snapshot.SigningCertificate.Message, "Future Orvale Kelvo app updates can be verified by Windows.");

    EXPECT_TRUE(snapshot.Tailscale.Installed);
    EXPECT_FALSE(snapshot.Tailscale.Configured);
    EXPECT_EQ(snapshot.Tailscale.Message, "Kelvo Tailscale settings need to be applied.");
    // TortoiseSVN is not looked at until Tailscale is configured.
    EXPECT_EQ(snapshot.SVN.Message, "SVN checks will start after Tailscale is connected.");
    EXPECT_EQ(snapshot.SVN.ClientName, "TortoiseSVN");
    EXPECT_FALSE(snapshot.SVN.Installed);
    app->Shutdown(Context::Background());
}

TEST_F(InspectionTest, InvalidEmbeddedCertificateIsReportedAtEveryInspection) {
    auto app = appWithCertificate(certs::kServerAuthOnly);
    app->Startup(Context::Background(), shellHost);
    ASSERT_TRUE(shellHost.WaitForState("READY_FOR_AUTH"));
    EXPECT_EQ(app->GetSnapshot().SigningCertificate.Message, "The embedded app update certificate is invalid.");
    EXPECT_TRUE(app->GetSnapshot().SigningCertificate.NeedsAction);

    LocalToolSummaries again = AppInternals::inspectLocalTools(*app, Context::Background());
    EXPECT_EQ(again.certificate.Message, "The embedded app update certificate is invalid.");
    std::string log = platform::fs::ReadFile(AppInternals::logger(*app).Path()).value_or("");
    EXPECT_EQ(count(log, "signing certificate initialization failed: embedded certificate is not valid for code signing"),
              2u)
        << log;
    app->Shutdown(Context::Background());
}

TEST_F(InspectionTest, NoCertificateKeepsTheStartingSummary) {
    auto app = NewTestApp();
    app->Startup(Context::Background(), shellHost);
    ASSERT_TRUE(shellHost.WaitForState("READY_FOR_AUTH"));
    EXPECT_EQ(app->GetSnapshot().SigningCertificate.Message, "App update trust could not be checked.");
    EXPECT_TRUE(app->GetSnapshot().SigningCertificate.NeedsAction);
    app->Shutdown(Context::Background());
}

}  // namespace
}  // namespace kelvo::app
