// The Local Machine system certificate stores ("Root", "TrustedPublisher"): open, find by SHA-1
// thumbprint, add with replace-existing (optionally restricted to some uses), list and delete. Used by the code-signing trust. Failures carry
// the Windows code: 2 for a missing store opened with openExisting, 5 for a writable open or a write
// without administrator rights (or a write through a read-only handle).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/x509.h"

namespace kelvo::platform::certstore {

using x509::Bytes;
using x509::Sha1Digest;

enum class OpenMode {
    ReadOnly,  // CERT_STORE_READONLY_FLAG: works without administrator rights
    Writable,  // needs an elevated process
};

// An open store, closed when destroyed (or by Close). Move-only.
class [[nodiscard]] Store {
public:
    Store();
    ~Store();
    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The DER bytes of the certificate whose SHA-1 thumbprint matches, or nullopt when absent
    // (CRYPT_E_NOT_FOUND / NTE_NOT_FOUND are not errors). An empty thumbprint span is an error (87).
    [[nodiscard]] Result<std::optional<Bytes>> FindBySha1(std::span<const uint8_t> thumbprint) const;
    // Adds an encoded certificate, replacing one with the same thumbprint (CERT_STORE_ADD_REPLACE_EXISTING).
    // With allowedUsages (dotted OIDs) the store entry carries them as its enhanced key usage property
    // (CERT_ENHKEY_USAGE_PROP_ID): Windows then trusts the certificate through this entry for those
    // uses only, whatever the certificate itself allows. On the simulated host the property is kept in
    // the host file certstore-properties.json, by store and thumbprint.
    // Empty or unparsable bytes: an error with the crypt32 code; read-only store: 5.
    [[nodiscard]] Error AddEncoded(std::span<const uint8_t> der, const std::vector<std::string>& allowedUsages = {});
    // The uses the entry restricts the certificate to (its enhanced key usage property), nullopt when
    // the entry has no such property; absent certificate: CRYPT_E_NOT_FOUND (0x80092004).
    [[nodiscard]] Result<std::optional<std::vector<std::string>>> AllowedUsagesBySha1(std::span<const uint8_t> thumbprint) const;
    // DER bytes of every certificate in the store.
    [[nodiscard]] Result<std::vector<Bytes>> Enumerate() const;
    // Removes the certificate with this thumbprint; absent: CRYPT_E_NOT_FOUND (0x80092004).
    [[nodiscard]] Error DeleteBySha1(std::span<const uint8_t> thumbprint);

    bool IsOpen() const;
    void Close();

    struct Impl;
    explicit Store(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// CertOpenStore(CERT_STORE_PROV_SYSTEM, CERT_SYSTEM_STORE_LOCAL_MACHINE | ...) for the store name
// (letter case ignored). With openExisting a missing store is ERROR_FILE_NOT_FOUND (2); without it a
// writable open creates the store.
[[nodiscard]] Result<Store> OpenLocalMachineStore(std::string_view name, OpenMode mode, bool openExisting = true);

}  // namespace kelvo::platform::certstore
