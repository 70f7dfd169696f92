#include "platform/crypto.h"

namespace kelvo::platform::crypto {

std::string HexEncode(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

Result<std::string> HexDecode(std::string_view hex) {
    if (hex.size() % 2 != 0) return Fail(errors::New("hex text has an odd length"));
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return Fail(errors::Errorf("invalid hex digit at offset {}", high < 0 ? i : i + 1));
        out.push_back(static_cast<char>(high << 4 | low));
    }
    return out;
}

}  // namespace kelvo::platform::crypto
