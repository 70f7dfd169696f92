// The trust service against crypt32's Local Machine system stores under Wine, which always runs
// elevated. The Wine prefix is shared by every test program, so this test uses a certificate of its
// own (made for this build) and removes it again.
//
// Windows always has a TrustedPublisher store; a fresh Wine prefix has none until something creates it
// (the certificate-store tests do). Opening it with open-existing then fails, and Install reports that
// as it would on a damaged Windows: the test checks whichever state it finds, then creates the store as
// Windows has it.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/context.h"
#include "dated_certificates.h"
#include "platform/certstore.h"
#include "platform/winerror.h"
#include "platform/x509.h"
#include "signingtrust/service.h"

namespace kelvo::signingtrust {
namespace {

namespace certstore = platform::certstore;
namespace dated = test::dated_certificates;

bool InStore(std::string_view name, const certstore::Sha1Digest& thumbprint) {
    auto store = certstore::OpenLocalMachineStore(name, certstore::OpenMode::ReadOnly);
    if (!store) return false;
    auto found = store->FindBySha1(thumbprint);
    return found && found->has_value();
}

void RemoveFromStore(std::string_view name, const certstore::Sha1Digest& thumbprint) {
    auto store = certstore::OpenLocalMachineStore(name, certstore::OpenMode::Writable);
    if (store) store->DeleteBySha1(thumbprint).Ignore();
}

TEST(TrustStoresWine, InstallPutsTheCertificateInBothLocalMachineStores) {
    auto service = Service::New(dated::kEcdsaCodeSigning);
    ASSERT_TRUE(service) << service.error().Message();
    const auto& thumbprint = service->thumbprint();
    for (std::string_view name : {"Root", "TrustedPublisher"}) RemoveFromStore(name, thumbprint);

    auto publisher = certstore::OpenLocalMachineStore("TrustedPublisher", certstore::OpenMode::ReadOnly);
    RecordProperty("trusted_publisher_store", publisher ? "present" : "missing");
    std::printf("TrustedPublisher store %s in this Wine prefix\n", publisher ? "present" : "missing");
    if (!publisher) {
        EXPECT_TRUE(platform::HasWindowsError(publisher.error(), platform::kErrorFileNotFound)) << publisher.error().Message();
        auto [summary, err] = service->Install(Context::Background());
        EXPECT_TRUE(err.Message().starts_with(
            "inspect Windows TrustedPublisher certificate store: open TrustedPublisher certificate store: "))
            << err.Message();
        EXPECT_TRUE(platform::HasWindowsError(err, platform::kErrorFileNotFound)) << err.Message();
        EXPECT_TRUE(InStore("Root", thumbprint)) << "Root was filled before the missing store was found";
        ASSERT_TRUE(certstore::OpenLocalMachineStore("TrustedPublisher", certstore::OpenMode::Writable, /*openExisting=*/false));
    }

    // An ended context adds nothing.
    RemoveFromStore("Root", thumbprint);
    auto [cancelled, cancel] = WithCancel(Context::Background());
    cancel();
    auto refused = service->Install(cancelled);
    EXPECT_EQ(refused.err.Message(), "context canceled");
    EXPECT_FALSE(InStore("Root", thumbprint));
    EXPECT_FALSE(InStore("TrustedPublisher", thumbprint));

    auto before = service->Inspect(Context::Background());
    ASSERT_TRUE(before) << before.error().Message();
    EXPECT_FALSE(before->Installed);
    EXPECT_EQ(before->Thumbprint, dated::kEcdsaCodeSigningFingerprint);

    auto [summary, err] = service->Install(Context::Background());
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(summary, (Summary{true, true, true, std::string(dated::kEcdsaCodeSigningFingerprint),
                                "Future Orvale Kelvo app updates can be verified by Windows."}));
    // What crypt32 itself reports, and again after a second Install (nothing to add).
    EXPECT_TRUE(InStore("Root", thumbprint));
    EXPECT_TRUE(InStore("TrustedPublisher", thumbprint));
    // Each store entry lets Windows trust the certificate for code signing and nothing else, as
    // crypt32 reads the entry's enhanced key usage property back through a fresh handle.
    for (std::string_view name : {"Root", "TrustedPublisher"}) {
        auto store = certstore::OpenLocalMachineStore(name, certstore::OpenMode::ReadOnly);
        ASSERT_TRUE(store) << store.error().Message();
        auto usages = store->AllowedUsagesBySha1(thumbprint);
        ASSERT_TRUE(usages) << name << ": " << usages.error().Message();
        EXPECT_EQ(*usages, std::optional<std::vector<std::string>>(std::vector<std::string>{"1.3.6.1.5.5.7.3.3"})) << name;
    }
    auto again = service->Install(Context::Background());
    ASSERT_FALSE(again.err) << again.err.Message();
    EXPECT_TRUE(again.summary.Installed);

    // Only Root: Install fills in TrustedPublisher.
    RemoveFromStore("TrustedPublisher", thumbprint);
    auto partial = service->Inspect(Context::Background());
    ASSERT_TRUE(partial) << partial.error().Message();
    EXPECT_TRUE(partial->RootTrusted);
    EXPECT_FALSE(partial->PublisherTrusted);
    auto filled = service->Install(Context::Background());
    ASSERT_FALSE(filled.err) << filled.err.Message();
    EXPECT_TRUE(filled.summary.Installed);

    for (std::string_view name : {"Root", "TrustedPublisher"}) RemoveFromStore(name, thumbprint);
}

}  // namespace
}  // namespace kelvo::signingtrust
