#include "platform/x509.h"

#include <algorithm>

#include "platform/x509_der.h"

namespace kelvo::platform::x509 {

bool CertificateFacts::HasExtendedKeyUsage(std::string_view oid) const {
    return std::ranges::find(extendedKeyUsage, oid) != extendedKeyUsage.end();
}

bool CertificateFacts::ValidAt(std::chrono::system_clock::time_point at) const {
    auto second = std::chrono::floor<std::chrono::seconds>(at);
    return notBefore <= second && second <= notAfter;
}

std::string HexUpper(std::span<const uint8_t> digest) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(digest.size() * 2);
    for (uint8_t byte : digest) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
    return out;
}

std::optional<size_t> DerElementLength(std::span<const uint8_t> der) {
    if (der.size() < 2) return std::nullopt;
    size_t lengthByte = der[1];
    if (lengthByte < 0x80) return 2 + lengthByte;
    size_t count = lengthByte & 0x7F;
    if (count == 0 || count > sizeof(size_t) || der.size() < 2 + count) return std::nullopt;  // indefinite or huge
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | der[2 + i];
    if (length > der.size()) return std::nullopt;
    return 2 + count + length;
}

}  // namespace kelvo::platform::x509
