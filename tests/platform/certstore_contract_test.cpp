// X.509 facts and the Local Machine certificate stores, on the simulated host and, under Wine, crypt32
// with its registry-backed system stores. Wine always runs elevated, so refused writes are covered by
// certstore_simhost.cpp only.
#include <algorithm>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/certificates/test_certificates.h"
#include "platform/certstore.h"
#include "platform/winerror.h"
#include "platform/x509.h"
#include "error_of.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

namespace certs = test::certificates;
using namespace std::chrono_literals;

TEST(X509Contract, ReportsTheFactsTheTrustChecksUse) {
    struct Case {
        std::string_view name;
        std::span<const uint8_t> der;
        bool selfIssued, signatureValid, digitalSignature, codeSigning;
    } cases[] = {
        {"code signing", certs::kCodeSigning, true, true, true, true},
        {"code signing, SHA-1 signature", certs::kCodeSigningSha1, true, true, true, true},
        {"server authentication only", certs::kServerAuthOnly, true, true, true, false},
        {"no digital signature usage", certs::kNoDigitalSignature, true, true, false, true},
        {"no extensions", certs::kNoExtensions, true, true, false, false},
        {"issued by an authority", certs::kIssuedByAuthority, false, false, true, true},
        {"tampered signature", certs::kTamperedSignature, true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto facts = x509::Parse(c.der);
        ASSERT_TRUE(facts) << facts.error().Message();
        EXPECT_EQ(facts->SelfIssued(), c.selfIssued);
        Error verified = x509::VerifySelfSignature(c.der);
        EXPECT_EQ(!verified, c.signatureValid) << verified.Message();
        if (!c.signatureValid) { EXPECT_TRUE(WindowsErrorCode(verified).has_value()) << verified.Message(); }
        EXPECT_EQ((facts->keyUsage & x509::kKeyUsageDigitalSignature) != 0, c.digitalSignature);
        EXPECT_EQ(facts->HasExtendedKeyUsage(x509::kEkuCodeSigning), c.codeSigning);
    }
}

TEST(X509Contract, MatchesWhatOpenSSLPrintsForTheCodeSigningCertificate) {
    auto facts = x509::Parse(certs::kCodeSigning);
    ASSERT_TRUE(facts) << facts.error().Message();
    EXPECT_EQ(x509::HexUpper(facts->thumbprint), "4695B7A91985F724AC3D9C4BE6730B26B4B8C110");
    EXPECT_EQ(x509::HexUpper(facts->sha256), "8B128D61223ACF616FC04E6E69A5686BA7081164B7A22D697DD764215312D097");
    // Last component first, as Windows shows names (this one is encoded CN, then O).
    EXPECT_EQ(facts->subject, "O=Orvale Test Team, CN=Kelvo Test Code Signing");
    EXPECT_EQ(facts->issuer, facts->subject);
    EXPECT_TRUE(facts->hasKeyUsage);
    EXPECT_EQ(facts->keyUsage, x509::kKeyUsageDigitalSignature);
    EXPECT_TRUE(facts->hasExtendedKeyUsage);
    EXPECT_EQ(facts->extendedKeyUsage, std::vector<std::string>{"1.3.6.1.5.5.7.3.3"});
    EXPECT_EQ(facts->notBefore.time_since_epoch().count(), 1797416151);  // 2026-12-16T10:15:51Z
    EXPECT_EQ(facts->notAfter.time_since_epoch().count(), 2428136151);   // 2046-12-11T10:15:51Z
    // Both ends of the validity period are included.
    EXPECT_TRUE(facts->ValidAt(facts->notBefore));
    EXPECT_TRUE(facts->ValidAt(facts->notAfter));
    EXPECT_FALSE(facts->ValidAt(facts->notBefore - 1s));
    EXPECT_FALSE(facts->ValidAt(facts->notAfter + 1s));
    // The subject's encoding is a slice of the certificate itself.
    auto found = std::ranges::search(certs::kCodeSigning, facts->subjectDer);
    EXPECT_FALSE(found.empty());

    auto bare = x509::Parse(certs::kNoExtensions);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->hasKeyUsage);
    EXPECT_FALSE(bare->hasExtendedKeyUsage);
}

TEST(X509Contract, RefusesWhatIsNotExactlyOneCertificate) {
    std::vector<uint8_t> trailing(certs::kCodeSigning.begin(), certs::kCodeSigning.end());
    trailing.push_back(0);
    std::vector<uint8_t> truncated(certs::kCodeSigning.begin(), certs::kCodeSigning.end() - 10);
    std::vector<uint8_t> garbage = {'h', 'e', 'l', 'l', 'o'};
    struct Case { std::string_view name; std::span<const uint8_t> der; } cases[] = {
        {"empty", {}}, {"trailing byte", trailing}, {"truncated", truncated}, {"not DER", garbage},
    };
    for (const auto& c : cases) {
        auto facts = x509::Parse(c.der);
        EXPECT_FALSE(facts) << c.name;
        EXPECT_TRUE(x509::VerifySelfSignature(c.der)) << c.name;
    }
}

// Under Wine the store is shared by every test program: this test only touches its own certificate.
TEST(CertstoreContract, AddsFindsReplacesAndDeletesInLocalMachineStores) {
    test::TestHost host({.elevated = true});
    auto facts = x509::Parse(certs::kCodeSigning);
    ASSERT_TRUE(facts);
    for (std::string_view name : {"Root", "TrustedPublisher"}) {
        SCOPED_TRACE(name);
        // A fresh Wine prefix has no TrustedPublisher store (Windows always has one): without
        // open-existing a writable open creates it.
        ASSERT_TRUE(certstore::OpenLocalMachineStore(name, certstore::OpenMode::Writable, /*openExisting=*/false));
        {
            auto store = certstore::OpenLocalMachineStore(name, certstore::OpenMode::Writable);
            ASSERT_TRUE(store) << store.error().Message();
            ASSERT_FALSE(store->AddEncoded(certs::kCodeSigning));
            ASSERT_FALSE(store->AddEncoded(certs::kCodeSigning));  // replaces, no duplicate
        }
        {
            auto store = certstore::OpenLocalMachineStore(name, certstore::OpenMode::ReadOnly);
            ASSERT_TRUE(store) << store.error().Message();
            auto found = store->FindBySha1(facts->thumbprint);
            ASSERT_TRUE(found) << found.error().Message();
            ASSERT_TRUE(found->has_value());
            EXPECT_TRUE(std::ranges::equal(**found, certs::kCodeSigning));
            auto all = store->Enumerate();
            ASSERT_TRUE(all) << all.error().Message();
            EXPECT_EQ(std::ranges::count_if(*all, [](const auto& der) { return std::ranges::equal(der, certs::kCodeSigning); }), 1);
            EXPECT_EQ(WindowsErrorCode(store->AddEncoded(certs::kCodeSigningSha1)), kErrorAccessDenied);
            EXPECT_EQ(WindowsErrorCode(store->DeleteBySha1(facts->thumbprint)), kErrorAccessDenied);
        }
        {
            auto store = certstore::OpenLocalMachineStore(name, certstore::OpenMode::Writable);
            ASSERT_TRUE(store) << store.error().Message();
            ASSERT_FALSE(store->DeleteBySha1(facts->thumbprint));
            EXPECT_EQ(WindowsErrorCode(store->DeleteBySha1(facts->thumbprint)), kCryptENotFound);
        }
        auto store = certstore::OpenLocalMachineStore(name, certstore::OpenMode::ReadOnly);
        ASSERT_TRUE(store) << store.error().Message();
        auto gone = store->FindBySha1(facts->thumbprint);
        ASSERT_TRUE(gone) << gone.error().Message();
        EXPECT_FALSE(gone->has_value());
    }
}

TEST(CertstoreContract, BadInputAndMissingStores) {
    test::TestHost host({.elevated = true});
    auto missing = certstore::OpenLocalMachineStore("KelvoNoSuchStore", certstore::OpenMode::ReadOnly);
    ASSERT_FALSE(missing);
    EXPECT_EQ(WindowsErrorCode(missing.error()), kErrorFileNotFound) << missing.error().Message();
    auto missingWritable = certstore::OpenLocalMachineStore("KelvoNoSuchStore", certstore::OpenMode::Writable);
    EXPECT_EQ(WindowsErrorCode(test::ErrorOf(missingWritable)), kErrorFileNotFound);

    auto store = certstore::OpenLocalMachineStore("Root", certstore::OpenMode::Writable);
    ASSERT_TRUE(store) << store.error().Message();
    EXPECT_TRUE(test::ErrorOf(store->FindBySha1({})));
    EXPECT_TRUE(store->AddEncoded({}));
    std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'a', ' ', 'c', 'e', 'r', 't'};
    EXPECT_TRUE(store->AddEncoded(garbage));
    x509::Sha1Digest absent{};
    auto notThere = store->FindBySha1(absent);
    ASSERT_TRUE(notThere) << notThere.error().Message();
    EXPECT_FALSE(notThere->has_value());
    store->Close();
    EXPECT_FALSE(store->IsOpen());
    EXPECT_EQ(WindowsErrorCode(test::ErrorOf(store->FindBySha1(absent))), kErrorInvalidHandle);
}

}  // namespace
}  // namespace kelvo::platform
