#include "platform/certstore.h"

#include <windows.h>

#include <algorithm>
#include <wincrypt.h>

#include "platform/win32/wide.h"
#include "platform/winerror.h"

namespace kelvo::platform::certstore {

namespace {

using win32::LastError;
using win32::SystemError;
using win32::Widen;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD kNteNotFound = 0x80090011;

Bytes EncodedOf(const CERT_CONTEXT* context) {
    return Bytes(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
}

Error CheckThumbprint(std::span<const uint8_t> thumbprint) {
    if (thumbprint.empty()) return errors::Wrap(WinError(kErrorInvalidParameter), "certificate thumbprint is empty: %w");
    return Error();
}

}  // namespace

struct Store::Impl {
    HCERTSTORE handle = nullptr;
    OpenMode mode = OpenMode::ReadOnly;
    ~Impl() {
        if (handle != nullptr) ::CertCloseStore(handle, 0);
    }

    // The first certificate with the thumbprint (the caller frees it), or null with the error code set.
    const CERT_CONTEXT* Find(std::span<const uint8_t> thumbprint) const {
        CRYPT_HASH_BLOB blob{static_cast<DWORD>(thumbprint.size()), const_cast<BYTE*>(thumbprint.data())};
        return ::CertFindCertificateInStore(handle, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    }
};

Store::Store() = default;
Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::~Store() = default;
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
bool Store::IsOpen() const { return impl_ != nullptr; }
void Store::Close() { impl_.reset(); }

Result<std::optional<Bytes>> Store::FindBySha1(std::span<const uint8_t> thumbprint) const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    TRY(CheckThumbprint(thumbprint));
    const CERT_CONTEXT* context = impl_->Find(thumbprint);
    if (context == nullptr) {
        DWORD code = ::GetLastError();
        // Windows reports an absent certificate with either code.
        if (code == static_cast<DWORD>(CRYPT_E_NOT_FOUND) || code == kNteNotFound) return std::optional<Bytes>();
        return Fail(SystemError(code));
    }
    Bytes der = EncodedOf(context);
    ::CertFreeCertificateContext(context);
    return std::optional<Bytes>(std::move(der));
}

namespace {

Error SetAllowedUsages(const CERT_CONTEXT* context, const std::vector<std::string>& usages) {
    std::vector<LPSTR> identifiers;
    for (const std::string& oid : usages) identifiers.push_back(const_cast<LPSTR>(oid.c_str()));
    CERT_ENHKEY_USAGE usage{static_cast<DWORD>(identifiers.size()), identifiers.data()};
    DWORD size = 0;
    if (!::CryptEncodeObject(kEncoding, X509_ENHANCED_KEY_USAGE, &usage, nullptr, &size)) return LastError();
    std::vector<BYTE> encoded(size);
    if (!::CryptEncodeObject(kEncoding, X509_ENHANCED_KEY_USAGE, &usage, encoded.data(), &size)) return LastError();
    CRYPT_DATA_BLOB blob{size, encoded.data()};
    if (!::CertSetCertificateContextProperty(context, CERT_ENHKEY_USAGE_PROP_ID, 0, &blob)) return LastError();
    return Error();
}

// The entry's enhanced key usage property; nullopt when it has none.
Result<std::optional<std::vector<std::string>>> AllowedUsages(const CERT_CONTEXT* context) {
    DWORD size = 0;
    if (!::CertGetCertificateContextProperty(context, CERT_ENHKEY_USAGE_PROP_ID, nullptr, &size)) {
        DWORD code = ::GetLastError();
        if (code == static_cast<DWORD>(CRYPT_E_NOT_FOUND)) return std::optional<std::vector<std::string>>();
        return Fail(SystemError(code));
    }
    std::vector<BYTE> encoded(size);
    if (!::CertGetCertificateContextProperty(context, CERT_ENHKEY_USAGE_PROP_ID, encoded.data(), &size))
        return Fail(LastError());
    CERT_ENHKEY_USAGE* usage = nullptr;
    DWORD decodedSize = 0;
    if (!::CryptDecodeObjectEx(kEncoding, X509_ENHANCED_KEY_USAGE, encoded.data(), size, CRYPT_DECODE_ALLOC_FLAG, nullptr,
                               &usage, &decodedSize))
        return Fail(LastError());
    std::vector<std::string> oids;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) oids.emplace_back(usage->rgpszUsageIdentifier[i]);
    ::LocalFree(usage);
    return std::optional<std::vector<std::string>>(std::move(oids));
}

}  // namespace

Result<std::optional<std::vector<std::string>>> Store::AllowedUsagesBySha1(std::span<const uint8_t> thumbprint) const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    TRY(CheckThumbprint(thumbprint));
    const CERT_CONTEXT* context = impl_->Find(thumbprint);
    if (context == nullptr) {
        DWORD code = ::GetLastError();
        return Fail(SystemError(code == kNteNotFound ? static_cast<DWORD>(CRYPT_E_NOT_FOUND) : code));
    }
    auto usages = AllowedUsages(context);
    ::CertFreeCertificateContext(context);
    return usages;
}

Error Store::AddEncoded(std::span<const uint8_t> der, const std::vector<std::string>& allowedUsages) {
    if (!impl_) return WinError(kErrorInvalidHandle);
    // crypt32 answers a write through a read-only handle differently across versions: say 5 as the
    // simulated host does.
    if (impl_->mode != OpenMode::Writable) return WinError(kErrorAccessDenied);
    if (der.empty()) return errors::Wrap(WinError(kErrorInvalidParameter), "certificate is empty: %w");
    const CERT_CONTEXT* context = ::CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size()));
    if (context == nullptr) return LastError();
    // The same certificate already there is what replace-existing would leave. Wine loses a certificate
    // replaced twice through one store handle, so this also keeps a repeated add harmless there.
    BYTE thumbprint[20];
    DWORD thumbprintSize = sizeof thumbprint;
    if (::CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, thumbprint, &thumbprintSize)) {
        if (const CERT_CONTEXT* existing = impl_->Find(std::span<const uint8_t>(thumbprint, thumbprintSize))) {
            bool same = existing->cbCertEncoded == der.size() &&
                        std::equal(der.begin(), der.end(), existing->pbCertEncoded);
            if (same && !allowedUsages.empty()) {
                auto usages = AllowedUsages(existing);
                same = usages && *usages == std::optional<std::vector<std::string>>(allowedUsages);
            }
            ::CertFreeCertificateContext(existing);
            if (same) {
                ::CertFreeCertificateContext(context);
                return Error();
            }
        }
    }
    if (!allowedUsages.empty()) {
        if (Error err = SetAllowedUsages(context, allowedUsages)) {
            ::CertFreeCertificateContext(context);
            return errors::Wrap(err, "restrict the certificate's uses: %w");
        }
    }
    BOOL added = ::CertAddCertificateContextToStore(impl_->handle, context, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    DWORD code = added ? 0 : ::GetLastError();
    // Freed before the store closes: Wine saves a registry-backed store's certificate only then.
    ::CertFreeCertificateContext(context);
    return added ? Error() : SystemError(code);
}

Result<std::vector<Bytes>> Store::Enumerate() const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    std::vector<Bytes> all;
    const CERT_CONTEXT* context = nullptr;
    // Each call frees the previous context; the loop ends with null.
    while ((context = ::CertEnumCertificatesInStore(impl_->handle, context)) != nullptr) all.push_back(EncodedOf(context));
    return all;
}

Error Store::DeleteBySha1(std::span<const uint8_t> thumbprint) {
    if (!impl_) return WinError(kErrorInvalidHandle);
    if (impl_->mode != OpenMode::Writable) return WinError(kErrorAccessDenied);
    TRY(CheckThumbprint(thumbprint));
    const CERT_CONTEXT* context = impl_->Find(thumbprint);
    if (context == nullptr) {
        DWORD code = ::GetLastError();
        return SystemError(code == kNteNotFound ? static_cast<DWORD>(CRYPT_E_NOT_FOUND) : code);
    }
    // CertDeleteCertificateFromStore frees the context, whatever it returns.
    if (!::CertDeleteCertificateFromStore(context)) return LastError();
    // Wine keeps a deletion in memory only until the store is committed.
    if (!::CertControlStore(impl_->handle, 0, CERT_STORE_CTRL_COMMIT, nullptr)) return LastError();
    return Error();
}

Result<Store> OpenLocalMachineStore(std::string_view name, OpenMode mode, bool openExisting) {
    if (name.empty()) return Fail(WinError(kErrorInvalidParameter));
    std::wstring wideName = Widen(name);
    DWORD flags = CERT_SYSTEM_STORE_LOCAL_MACHINE;
    if (openExisting) flags |= CERT_STORE_OPEN_EXISTING_FLAG;
    if (mode == OpenMode::ReadOnly) flags |= CERT_STORE_READONLY_FLAG;
    HCERTSTORE handle = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, wideName.c_str());
    if (handle == nullptr) return Fail(LastError());
    auto impl = std::make_unique<Store::Impl>();
    impl->handle = handle;
    impl->mode = mode;
    return Store(std::move(impl));
}

}  // namespace kelvo::platform::certstore
