// The certificate the build embeds in the client passes the checks the client makes at every start.
#include <string_view>

#include <gtest/gtest.h>

#include "config/code_signing_certificate.h"
#include "core/context.h"
#include "platform/x509.h"
#include "signingtrust/service.h"

namespace kelvo::signingtrust {
namespace {

TEST(EmbeddedCertificate, IsTheBuildInputAndPassesTheConstructionChecks) {
    std::string_view embedded = config::EmbeddedCodeSigningCertificate();
    std::string_view fingerprint = KELVO_TEST_EMBEDDED_CERTIFICATE_FINGERPRINT;
    if (fingerprint.empty()) {
        EXPECT_TRUE(embedded.empty()) << "this build names no certificate, yet one is embedded";
        return;
    }
    ASSERT_FALSE(embedded.empty());
    auto service = Service::New({reinterpret_cast<const uint8_t*>(embedded.data()), embedded.size()});
    ASSERT_TRUE(service) << service.error().Message();
    EXPECT_EQ(platform::x509::HexUpper(service->thumbprint()), fingerprint);
}

}  // namespace
}  // namespace kelvo::signingtrust
