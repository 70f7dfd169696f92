// The simulated certificate stores (folders of DER files) and X.509 facts of certificates made at test
// time with OpenSSL: validity periods relative to now, and the refusals of an ordinary process.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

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
namespace stdfs = std::filesystem;

// A self-signed code-signing certificate whose validity starts startOffset from now and lasts lifetime.
std::vector<uint8_t> MakeCodeSigningCertificate(std::chrono::seconds startOffset, std::chrono::seconds lifetime) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), startOffset.count());
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), (startOffset + lifetime).count());
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kelvo Generated"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_key_usage, "critical,digitalSignature"}, std::pair{NID_ext_key_usage, "codeSigning"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_sign(cert.get(), key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    int size = i2d_X509(cert.get(), &der);
    std::vector<uint8_t> out(der, der + size);
    OPENSSL_free(der);
    return out;
}

TEST(X509Simhost, ValidityPeriodsRelativeToNow) {
    using namespace std::chrono_literals;
    auto now = std::chrono::system_clock::now();
    struct Case { std::string_view name; std::chrono::seconds start, lifetime; bool validNow; } cases[] = {
        {"valid since an hour", -1h, 24h, true},
        {"valid from tomorrow", 24h, 24h, false},
        {"expired yesterday", -48h, 24h, false},
    };
    for (const auto& c : cases) {
        auto der = MakeCodeSigningCertificate(c.start, c.lifetime);
        auto facts = x509::Parse(der);
        ASSERT_TRUE(facts) << c.name << ": " << facts.error().Message();
        EXPECT_EQ(facts->ValidAt(now), c.validNow) << c.name;
        EXPECT_FALSE(x509::VerifySelfSignature(der)) << c.name;  // ECDSA signatures verify too
        EXPECT_TRUE(facts->HasExtendedKeyUsage(x509::kEkuCodeSigning));
    }
}

TEST(CertstoreSimhost, StoresAreFoldersOfDerFilesNamedByThumbprint) {
    test::TestHost host({.elevated = true});
    auto store = certstore::OpenLocalMachineStore("root", certstore::OpenMode::Writable);
    ASSERT_TRUE(store) << store.error().Message();
    ASSERT_FALSE(store->AddEncoded(certs::kCodeSigning));
    stdfs::path file = host.Root() / "certstores/LocalMachine/Root/4695B7A91985F724AC3D9C4BE6730B26B4B8C110.cer";
    ASSERT_TRUE(stdfs::exists(file));
    EXPECT_EQ(stdfs::file_size(file), certs::kCodeSigning.size());

    // A copy placed by hand under another name is found, and replaced rather than duplicated.
    stdfs::path manual = host.Root() / "certstores/LocalMachine/TrustedPublisher/team.cer";
    std::ofstream(manual, std::ios::binary)
        .write(reinterpret_cast<const char*>(certs::kCodeSigning.data()), static_cast<std::streamsize>(certs::kCodeSigning.size()));
    auto publisher = certstore::OpenLocalMachineStore("TrustedPublisher", certstore::OpenMode::Writable);
    ASSERT_TRUE(publisher);
    auto facts = x509::Parse(certs::kCodeSigning);
    ASSERT_TRUE(facts);
    auto found = publisher->FindBySha1(facts->thumbprint);
    ASSERT_TRUE(found && found->has_value());
    ASSERT_FALSE(publisher->AddEncoded(certs::kCodeSigning));
    auto all = publisher->Enumerate();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
    EXPECT_FALSE(stdfs::exists(manual));

    // Without open-existing a writable open makes the store.
    auto fresh = certstore::OpenLocalMachineStore("KelvoFresh", certstore::OpenMode::Writable, /*openExisting=*/false);
    ASSERT_TRUE(fresh) << fresh.error().Message();
    EXPECT_TRUE(stdfs::is_directory(host.Root() / "certstores/LocalMachine/KelvoFresh"));
}

TEST(CertstoreSimhost, AnOrdinaryProcessReadsButCannotWrite) {
    test::TestHost host({.elevated = true});
    {
        auto store = certstore::OpenLocalMachineStore("Root", certstore::OpenMode::Writable);
        ASSERT_TRUE(store);
        ASSERT_FALSE(store->AddEncoded(certs::kCodeSigning));
    }
    host.SetElevated(false);
    auto writable = certstore::OpenLocalMachineStore("TrustedPublisher", certstore::OpenMode::Writable);
    EXPECT_EQ(WindowsErrorCode(test::ErrorOf(writable)), kErrorAccessDenied);
    // A missing store is missing before it is refused, as on Windows.
    auto missing = certstore::OpenLocalMachineStore("KelvoNoSuchStore", certstore::OpenMode::Writable);
    EXPECT_EQ(WindowsErrorCode(test::ErrorOf(missing)), kErrorFileNotFound);
    auto readable = certstore::OpenLocalMachineStore("Root", certstore::OpenMode::ReadOnly);
    ASSERT_TRUE(readable) << readable.error().Message();
    auto facts = x509::Parse(certs::kCodeSigning);
    ASSERT_TRUE(facts);
    auto found = readable->FindBySha1(facts->thumbprint);
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_TRUE(found->has_value());
}

}  // namespace
}  // namespace kelvo::platform
