#include "platform/x509.h"

#include <windows.h>
#include <wincrypt.h>

#include "platform/win32/wide.h"
#include "platform/winerror.h"
#include "platform/x509_der.h"

namespace kelvo::platform::x509 {

namespace {

using win32::LastError;
using win32::Narrow;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr uint32_t kCryptEAsn1BadTag = 0x8009310B;

struct ContextFree {
    void operator()(const CERT_CONTEXT* context) const { ::CertFreeCertificateContext(context); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

Result<ContextPtr> Decode(std::span<const uint8_t> der) {
    auto length = DerElementLength(der);
    if (!length || *length != der.size())
        return Fail(errors::Wrap(WinError(kCryptEAsn1BadTag, "ASN1 bad tag value met."),
                                 "certificate is not a single DER element: %w"));
    const CERT_CONTEXT* context =
        ::CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size()));
    if (context == nullptr) return Fail(errors::Wrap(LastError(), "certificate does not parse: %w"));
    return ContextPtr(context);
}

Bytes BlobBytes(const CERT_NAME_BLOB& blob) { return Bytes(blob.pbData, blob.pbData + blob.cbData); }

std::string NameText(const CERT_NAME_BLOB& blob) {
    CERT_NAME_BLOB copy = blob;
    DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    DWORD size = ::CertNameToStrW(X509_ASN_ENCODING, &copy, flags, nullptr, 0);
    if (size <= 1) return {};
    std::wstring text(size, L'\0');
    size = ::CertNameToStrW(X509_ASN_ENCODING, &copy, flags, text.data(), size);
    text.resize(size > 0 ? size - 1 : 0);
    return Narrow(text);
}

std::chrono::sys_seconds TimeOf(const FILETIME& time) {
    // FILETIME counts 100 ns steps since 1601-01-01.
    constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;
    int64_t ticks = (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return std::chrono::sys_seconds{std::chrono::seconds{(ticks - kUnixEpochIn100ns) / 10000000LL}};
}

Result<std::vector<std::string>> ExtendedKeyUsage(const CERT_INFO& info, bool& present) {
    present = false;
    const CERT_EXTENSION* extension = ::CertFindExtension(szOID_ENHANCED_KEY_USAGE, info.cExtension, info.rgExtension);
    if (extension == nullptr) return std::vector<std::string>{};
    present = true;
    CTL_USAGE* usage = nullptr;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(kEncoding, X509_ENHANCED_KEY_USAGE, extension->Value.pbData, extension->Value.cbData,
                               CRYPT_DECODE_ALLOC_FLAG, nullptr, &usage, &size))
        return Fail(errors::Wrap(LastError(), "certificate extended key usage does not parse: %w"));
    std::vector<std::string> oids;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) oids.emplace_back(usage->rgpszUsageIdentifier[i]);
    ::LocalFree(usage);
    return oids;
}

// Basic constraints (2.5.29.19), and the older form (2.5.29.10) that Windows still reads.
Result<bool> IsCertificateAuthority(const CERT_INFO& info) {
    if (const CERT_EXTENSION* extension = ::CertFindExtension(szOID_BASIC_CONSTRAINTS2, info.cExtension, info.rgExtension)) {
        CERT_BASIC_CONSTRAINTS2_INFO constraints{};
        DWORD size = sizeof constraints;
        if (!::CryptDecodeObjectEx(kEncoding, X509_BASIC_CONSTRAINTS2, extension->Value.pbData, extension->Value.cbData, 0,
                                   nullptr, &constraints, &size))
            return Fail(errors::Wrap(LastError(), "certificate basic constraints do not parse: %w"));
        return constraints.fCA != FALSE;
    }
    if (const CERT_EXTENSION* extension = ::CertFindExtension(szOID_BASIC_CONSTRAINTS, info.cExtension, info.rgExtension)) {
        CERT_BASIC_CONSTRAINTS_INFO* constraints = nullptr;
        DWORD size = 0;
        if (!::CryptDecodeObjectEx(kEncoding, X509_BASIC_CONSTRAINTS, extension->Value.pbData, extension->Value.cbData,
                                   CRYPT_DECODE_ALLOC_FLAG, nullptr, &constraints, &size))
            return Fail(errors::Wrap(LastError(), "certificate basic constraints do not parse: %w"));
        bool authority = constraints->SubjectType.cbData > 0 && (constraints->SubjectType.pbData[0] & CERT_CA_SUBJECT_FLAG);
        ::LocalFree(constraints);
        return authority;
    }
    return false;
}

}  // namespace

Result<CertificateFacts> Parse(std::span<const uint8_t> der) {
    ContextPtr context = TRY(Decode(der));
    const CERT_INFO& info = *context->pCertInfo;
    CertificateFacts facts;
    facts.subjectDer = BlobBytes(info.Subject);
    facts.issuerDer = BlobBytes(info.Issuer);
    facts.subject = NameText(info.Subject);
    facts.issuer = NameText(info.Issuer);

    BYTE usage[2] = {0, 0};
    facts.hasKeyUsage = ::CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, usage, sizeof usage) != FALSE;
    facts.keyUsage = facts.hasKeyUsage ? (usage[0] | (static_cast<uint32_t>(usage[1]) << 8)) : 0;
    facts.extendedKeyUsage = TRY(ExtendedKeyUsage(info, facts.hasExtendedKeyUsage));
    facts.isCertificateAuthority = TRY(IsCertificateAuthority(info));

    facts.notBefore = TimeOf(info.NotBefore);
    facts.notAfter = TimeOf(info.NotAfter);
    std::string_view bytes(reinterpret_cast<const char*>(der.data()), der.size());
    facts.thumbprint = crypto::Sha1(bytes);
    facts.sha256 = crypto::Sha256(bytes);
    return facts;
}

Error VerifySelfSignature(std::span<const uint8_t> der) {
    ContextPtr context = TRY(Decode(der));
    // The certificate is its own issuer here: check the signature only (no time or revocation checks).
    DWORD flags = CERT_STORE_SIGNATURE_FLAG;
    if (!::CertVerifySubjectCertificateContext(context.get(), context.get(), &flags)) return LastError();
    if (flags & CERT_STORE_SIGNATURE_FLAG) return WinError(0x80090006, "Invalid Signature.");
    return Error();
}

}  // namespace kelvo::platform::x509
