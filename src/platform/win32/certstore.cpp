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

Error Store::AddEncoded(std::span<const uint8_t> der) {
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
            ::CertFreeCertificateContext(existing);
            if (same) {
                ::CertFreeCertificateContext(context);
                return Error();
            }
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
