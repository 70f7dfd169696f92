#include "platform/x509.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "platform/winerror.h"
#include "platform/x509_der.h"

namespace kelvo::platform::x509 {

namespace {

constexpr uint32_t kCryptEAsn1BadTag = 0x8009310B;  // what crypt32 reports for bytes that are no certificate
constexpr uint32_t kNteBadSignature = 0x80090006;

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

Result<X509Ptr> Decode(std::span<const uint8_t> der) {
    auto length = DerElementLength(der);
    if (!length || *length != der.size())
        return Fail(errors::Wrap(WinError(kCryptEAsn1BadTag, "ASN1 bad tag value met."),
                                 "certificate is not a single DER element: %w"));
    const unsigned char* cursor = der.data();
    X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!cert || cursor != der.data() + der.size()) {
        ERR_clear_error();
        return Fail(errors::Wrap(WinError(kCryptEAsn1BadTag, "ASN1 bad tag value met."), "certificate does not parse: %w"));
    }
    return cert;
}

Bytes NameDer(const X509_NAME* name) {
    const unsigned char* encoded = nullptr;
    size_t size = 0;
    // The encoding kept from parsing: exactly the bytes of the certificate.
    if (X509_NAME_get0_der(const_cast<X509_NAME*>(name), &encoded, &size) != 1) return {};
    return Bytes(encoded, encoded + size);
}

// "CN=Kelvo Test, O=Orvale", most specific part first, as Windows shows names.
std::string NameText(const X509_NAME* name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio) return {};
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

Result<std::chrono::sys_seconds> TimeOf(const ASN1_TIME* time) {
    struct tm parts {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        return Fail(errors::Wrap(WinError(kCryptEAsn1BadTag, "ASN1 bad tag value met."), "certificate validity does not parse: %w"));
    using namespace std::chrono;
    year_month_day day{year{parts.tm_year + 1900}, month{static_cast<unsigned>(parts.tm_mon + 1)},
                       std::chrono::day{static_cast<unsigned>(parts.tm_mday)}};
    return sys_seconds{sys_days{day}} + hours{parts.tm_hour} + minutes{parts.tm_min} + seconds{parts.tm_sec};
}

}  // namespace

Result<CertificateFacts> Parse(std::span<const uint8_t> der) {
    X509Ptr cert = TRY(Decode(der));
    CertificateFacts facts;
    facts.subjectDer = NameDer(X509_get_subject_name(cert.get()));
    facts.issuerDer = NameDer(X509_get_issuer_name(cert.get()));
    facts.subject = NameText(X509_get_subject_name(cert.get()));
    facts.issuer = NameText(X509_get_issuer_name(cert.get()));

    uint32_t flags = X509_get_extension_flags(cert.get());  // also caches the decoded extensions
    if (flags & EXFLAG_INVALID)
        return Fail(errors::Wrap(WinError(kCryptEAsn1BadTag, "ASN1 bad tag value met."), "certificate extensions do not parse: %w"));
    facts.hasKeyUsage = (flags & EXFLAG_KUSAGE) != 0;
    int critical = 0;
    facts.keyUsage = facts.hasKeyUsage ? X509_get_key_usage(cert.get()) : 0;
    // EXFLAG_CA is set for basic constraints cA=TRUE (and for old v1 self-signed roots, which have no
    // extensions at all: read the extension itself instead).
    if (auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
            X509_get_ext_d2i(cert.get(), NID_basic_constraints, &critical, nullptr))) {
        facts.isCertificateAuthority = constraints->ca != 0;
        BASIC_CONSTRAINTS_free(constraints);
    }

    auto* usages = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert.get(), NID_ext_key_usage, &critical, nullptr));
    if (usages != nullptr) {
        facts.hasExtendedKeyUsage = true;
        for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i) {
            char oid[128];
            int length = OBJ_obj2txt(oid, sizeof oid, sk_ASN1_OBJECT_value(usages, i), /*no_name=*/1);
            if (length > 0 && static_cast<size_t>(length) < sizeof oid) facts.extendedKeyUsage.emplace_back(oid, length);
        }
        sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
    }

    facts.notBefore = TRY(TimeOf(X509_get0_notBefore(cert.get())));
    facts.notAfter = TRY(TimeOf(X509_get0_notAfter(cert.get())));
    std::string_view bytes(reinterpret_cast<const char*>(der.data()), der.size());
    facts.thumbprint = crypto::Sha1(bytes);
    facts.sha256 = crypto::Sha256(bytes);
    return facts;
}

Error VerifySelfSignature(std::span<const uint8_t> der) {
    X509Ptr cert = TRY(Decode(der));
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (key == nullptr) {
        ERR_clear_error();
        return errors::Wrap(WinError(kNteBadSignature, "Invalid Signature."), "certificate public key does not parse: %w");
    }
    int verified = X509_verify(cert.get(), key);
    ERR_clear_error();
    if (verified != 1) return WinError(kNteBadSignature, "Invalid Signature.");
    return Error();
}

}  // namespace kelvo::platform::x509
