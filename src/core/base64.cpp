#include "core/base64.h"

#include <array>

namespace kelvo::base64 {

namespace {

constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode(const std::uint8_t* data, std::size_t size, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(group >> shift) & 0x3F]);
    }
    std::size_t rest = size - i;
    if (rest > 0) {
        std::uint32_t group = data[i] << 16;
        if (rest == 2) group |= data[i + 1] << 8;
        out.push_back(alphabet[(group >> 18) & 0x3F]);
        out.push_back(alphabet[(group >> 12) & 0x3F]);
        if (rest == 2) out.push_back(alphabet[(group >> 6) & 0x3F]);
        if (pad) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

Error IllegalAt(std::size_t offset) { return errors::Errorf("illegal base64 data at input byte {}", offset); }

// No white space is accepted; unused bits of the last character are ignored, as Go's default mode does.
Result<std::string> Decode(std::string_view text, std::string_view alphabet, bool padded) {
    std::array<int, 256> values;
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    std::size_t dataLength = text.size();
    if (padded)
        while (dataLength > 0 && text.size() - dataLength < 2 && text[dataLength - 1] == '=') --dataLength;
    std::string out;
    out.reserve(dataLength * 3 / 4 + 3);
    std::uint32_t group = 0;
    int bits = 0;
    for (std::size_t i = 0; i < dataLength; ++i) {
        int value = values[static_cast<unsigned char>(text[i])];
        if (value < 0) return Fail(IllegalAt(i));
        group = ((group << 6) | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((group >> bits) & 0xFF));
        }
    }
    std::size_t quantum = dataLength % 4;
    // A single character cannot carry a byte.
    if (quantum == 1) return Fail(IllegalAt(dataLength - 1));
    if (padded) {
        std::size_t padding = text.size() - dataLength;
        if (padding != (4 - quantum) % 4) return Fail(IllegalAt(quantum == 0 ? dataLength : text.size()));
    }
    return out;
}

const std::uint8_t* Bytes(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

}  // namespace

std::string StdEncode(std::string_view bytes) { return Encode(Bytes(bytes), bytes.size(), kStdAlphabet, true); }
std::string StdEncode(std::span<const std::uint8_t> bytes) { return Encode(bytes.data(), bytes.size(), kStdAlphabet, true); }
Result<std::string> StdDecode(std::string_view text) { return Decode(text, kStdAlphabet, true); }

std::string RawURLEncode(std::string_view bytes) { return Encode(Bytes(bytes), bytes.size(), kURLAlphabet, false); }
std::string RawURLEncode(std::span<const std::uint8_t> bytes) { return Encode(bytes.data(), bytes.size(), kURLAlphabet, false); }
Result<std::string> RawURLDecode(std::string_view text) { return Decode(text, kURLAlphabet, false); }

}  // namespace kelvo::base64
