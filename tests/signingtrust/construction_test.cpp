// The construction checks of the trust service, in their order, on both targets: certificates from
// the committed fixtures and, for validity relative to now and an ECDSA key, made by openssl at build
// time. Thumbprints are compared with the fingerprints openssl printed for the same files.
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/time_format.h"
#include "dated_certificates.h"
#include "fixtures/certificates/test_certificates.h"
#include "platform/local_time.h"
#include "platform/winerror.h"
#include "platform/x509.h"
#include "signingtrust/service.h"

namespace kelvo::signingtrust {
namespace {

namespace certs = test::certificates;
namespace dated = test::dated_certificates;

std::string LocalNow() {
    auto now = std::chrono::system_clock::now();
    return text::FormatRFC3339(now, platform::zone::LocalOffset(now));
}

TEST(ServiceNew, AcceptsSelfSignedCodeSigningCertificatesWithOpenSSLsThumbprint) {
    struct Case {
        std::string_view name;
        std::span<const uint8_t> der;
        std::string_view fingerprint;
    } cases[] = {
        {"RSA, SHA-256", certs::kCodeSigning, dated::kCodeSigningFingerprint},
        {"RSA, SHA-1 signature", dated::kSha1CodeSigning, dated::kSha1CodeSigningFingerprint},
        {"ECDSA P-256", dated::kEcdsaCodeSigning, dated::kEcdsaCodeSigningFingerprint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = Service::New(c.der);
        ASSERT_TRUE(service) << service.error().Message();
        EXPECT_EQ(platform::x509::HexUpper(service->thumbprint()), c.fingerprint);
    }
}

TEST(ServiceNew, RefusesEachFailedCheckWithItsOwnText) {
    std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'a', ' ', 'c', 'e', 'r', 't'};
    std::vector<uint8_t> trailing(certs::kCodeSigning.begin(), certs::kCodeSigning.end());
    trailing.push_back(0);
    const std::string notValidAt = "embedded code-signing certificate is not valid at ";
    const std::string kCertificateAuthority =
        "embedded code-signing certificate is a certificate authority (basic constraints CA=TRUE) and could issue "
        "certificates Windows would trust; only a code-signing certificate that is not a CA is accepted";
    struct Case {
        std::string_view name;
        std::span<const uint8_t> der;
        std::string wantPrefix;
        bool exact;          // the whole message, no cause
        bool windowsCause;   // the cause carries a Windows code
    } cases[] = {
        {"empty", {}, "parse embedded code-signing certificate: ", false, true},
        {"not a certificate", garbage, "parse embedded code-signing certificate: ", false, true},
        {"PEM text instead of DER", dated::kCodeSigningPem, "parse embedded code-signing certificate: ", false, true},
        {"trailing byte", trailing, "parse embedded code-signing certificate: ", false, true},
        // Refused as not self-signed before its signature (made by another key) is looked at.
        {"issued by another authority", certs::kIssuedByAuthority, "embedded code-signing certificate is not self-signed", true, false},
        {"tampered signature", certs::kTamperedSignature, "verify embedded code-signing certificate: ", false, true},
        {"no digital signature usage", certs::kNoDigitalSignature, "embedded certificate is not valid for digital signatures", true, false},
        {"no extensions at all", certs::kNoExtensions, "embedded certificate is not valid for digital signatures", true, false},
        {"server authentication only", certs::kServerAuthOnly, "embedded certificate is not valid for code signing", true, false},
        // In the Root store an authority's key could vouch for any certificate, for any use.
        {"a certificate authority", dated::kCaCodeSigning, kCertificateAuthority, true, false},
        {"a certificate authority signed with SHA-1", certs::kCodeSigningSha1, kCertificateAuthority, true, false},
        {"expired yesterday", dated::kExpired, notValidAt, false, false},
        {"valid only in the future", dated::kNotYetValid, notValidAt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = Service::New(c.der);
        ASSERT_FALSE(service);
        std::string message = service.error().Message();
        if (c.exact) EXPECT_EQ(message, c.wantPrefix);
        else EXPECT_TRUE(message.starts_with(c.wantPrefix)) << message;
        EXPECT_EQ(platform::WindowsErrorCode(service.error()).has_value(), c.windowsCause) << message;
        if (!c.exact && !c.windowsCause) {
            EXPECT_GT(message.size(), c.wantPrefix.size()) << message;
        }
    }
}

TEST(ServiceNew, NamesThePresentLocalTimeWhenOutsideTheValidity) {
    auto future = platform::x509::Parse(dated::kNotYetValid);
    ASSERT_TRUE(future);
    // Made ten years ahead at build time; a build folder that old must be rebuilt.
    ASSERT_GT(future->notBefore, std::chrono::system_clock::now()) << "rebuild: the future certificate has become valid";
    for (auto der : {dated::kNotYetValid, dated::kExpired}) {
        std::string before = LocalNow();
        auto service = Service::New(der);
        std::string after = LocalNow();
        ASSERT_FALSE(service);
        std::string message = service.error().Message();
        static const std::regex shape(
            "embedded code-signing certificate is not valid at "
            "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})");
        EXPECT_TRUE(std::regex_match(message, shape)) << message;
        std::string at = message.substr(message.rfind(' ') + 1);
        EXPECT_TRUE(at == before || at == after) << at << " is neither " << before << " nor " << after;
    }
}

TEST(MakeSummary, FillsTheRecordFromTheTwoStores) {
    const uint8_t thumbprint[20] = {0x00, 0x0a, 0xff, 0x10, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45,
                                    0x67, 0x89, 0x9a, 0xbc, 0xde, 0xf0, 0x0f, 0x55, 0xaa, 0x99};
    const std::string hex = "000AFF10ABCDEF01234567899ABCDEF00F55AA99";
    const std::string trusted = "Future Orvale Kelvo app updates can be verified by Windows.";
    const std::string notTrusted = "Orvale Kelvo is not yet trusted for future app updates.";
    struct Case { bool root, publisher; Summary want; } cases[] = {
        {true, true, {true, true, true, "", trusted}},
        {true, false, {false, true, false, "", notTrusted}},
        {false, true, {false, false, true, "", notTrusted}},
        {false, false, {false, false, false, "", notTrusted}},
    };
    for (auto c : cases) {
        c.want.Thumbprint = hex;
        EXPECT_EQ(makeSummary(thumbprint, c.root, c.publisher), c.want) << c.root << c.publisher;
    }
}

}  // namespace
}  // namespace kelvo::signingtrust
