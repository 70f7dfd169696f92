// Facts of one DER-encoded X.509 certificate (with its SHA-1 and SHA-256 digests), for the code-signing trust
// checks (self-signed, digital signature, code signing, validity) and the certificate-store thumbprint.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/crypto.h"

namespace kelvo::platform::x509 {

using Bytes = std::vector<uint8_t>;
using crypto::Sha1Digest;
using crypto::Sha256Digest;

// Key usage bits as Windows reports them (CERT_*_KEY_USAGE; the DER bit string's first byte, decipher
// only in the second).
inline constexpr uint32_t kKeyUsageDigitalSignature = 0x80;
inline constexpr uint32_t kKeyUsageNonRepudiation = 0x40;
inline constexpr uint32_t kKeyUsageKeyEncipherment = 0x20;
inline constexpr uint32_t kKeyUsageDataEncipherment = 0x10;
inline constexpr uint32_t kKeyUsageKeyAgreement = 0x08;
inline constexpr uint32_t kKeyUsageKeyCertSign = 0x04;
inline constexpr uint32_t kKeyUsageCrlSign = 0x02;
inline constexpr uint32_t kKeyUsageEncipherOnly = 0x01;
inline constexpr uint32_t kKeyUsageDecipherOnly = 0x8000;

inline constexpr const char* kEkuCodeSigning = "1.3.6.1.5.5.7.3.3";
inline constexpr const char* kEkuServerAuth = "1.3.6.1.5.5.7.3.1";

struct CertificateFacts {
    Bytes subjectDer;     // the Name exactly as encoded in the certificate
    Bytes issuerDer;
    std::string subject;  // readable, "CN=Kelvo Test, O=Orvale" style (for messages only)
    std::string issuer;
    bool hasKeyUsage = false;  // the extension is present
    uint32_t keyUsage = 0;     // kKeyUsage* bits; 0 when absent
    bool hasExtendedKeyUsage = false;
    std::vector<std::string> extendedKeyUsage;  // dotted OIDs
    // Basic constraints say cA=TRUE: the certificate may issue others (an authority, not a signer).
    bool isCertificateAuthority = false;
    std::chrono::sys_seconds notBefore{};
    std::chrono::sys_seconds notAfter{};
    Sha1Digest thumbprint{};  // SHA-1 of the whole DER encoding
    Sha256Digest sha256{};

    bool SelfIssued() const { return subjectDer == issuerDer; }
    bool HasExtendedKeyUsage(std::string_view oid) const;
    // notBefore <= at <= notAfter (both ends included).
    bool ValidAt(std::chrono::system_clock::time_point at) const;
};

// Parses exactly one DER certificate (trailing bytes are an error: CRYPT_E_ASN1_* / NTE_BAD_DATA).
[[nodiscard]] Result<CertificateFacts> Parse(std::span<const uint8_t> der);

// Verifies the certificate's signature with its own public key, using the algorithm the certificate
// names (SHA-1 based ones included). A null Error means it verifies; a bad signature gives
// NTE_BAD_SIGNATURE (0x80090006).
[[nodiscard]] Error VerifySelfSignature(std::span<const uint8_t> der);

// 40 (or 64) upper-case hexadecimal digits, no separators.
std::string HexUpper(std::span<const uint8_t> digest);

}  // namespace kelvo::platform::x509
