#include "signingtrust/local_machine_store.h"

namespace kelvo::signingtrust {

namespace certstore = platform::certstore;

namespace {

// The only use the machine's stores grant the team's certificate: were its key ever stolen, Windows
// still would not trust what it signs as a website, an e-mail or anything else.
const std::vector<std::string>& codeSigningOnly() {
    static const std::vector<std::string> usages{platform::x509::kEkuCodeSigning};
    return usages;
}

}  // namespace

Result<certstore::Store> openLocalMachineStore(std::string_view storeName, bool readOnly) {
    // Windows always has both stores; creating one here would hide a damaged system.
    auto store = certstore::OpenLocalMachineStore(
        storeName, readOnly ? certstore::OpenMode::ReadOnly : certstore::OpenMode::Writable, /*openExisting=*/true);
    if (!store) return Fail(errors::Wrap(store.error(), "open {} certificate store: %w", storeName));
    return store;
}

Result<bool> certificateInLocalMachineStore(std::string_view storeName, std::span<const uint8_t> thumbprint) {
    certstore::Store store = TRY(openLocalMachineStore(storeName, /*readOnly=*/true));
    if (thumbprint.empty()) return Fail(errors::New("certificate thumbprint is empty"));
    std::optional<certstore::Bytes> found = TRY(store.FindBySha1(thumbprint));
    return found.has_value();
}

Error addCertificateToLocalMachineStore(std::string_view storeName, std::span<const uint8_t> certificateDER) {
    if (certificateDER.empty()) return errors::New("certificate is empty");
    certstore::Store store = TRY(openLocalMachineStore(storeName, /*readOnly=*/false));
    return store.AddEncoded(certificateDER, codeSigningOnly());
}

}  // namespace kelvo::signingtrust
