#include "core/utf8.h"

#include <cstdint>

namespace kelvo::text {

DecodedRune DecodeRune(std::string_view text) {
    if (text.empty()) return {kRuneError, 0};
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};
    std::size_t need;
    char32_t rune;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        rune = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        rune = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;       // overlong
        else if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        rune = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;       // overlong
        else if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return {kRuneError, 1};
    }
    if (text.size() < need + 1) return {kRuneError, 1};
    for (std::size_t i = 1; i <= need; ++i) {
        std::uint8_t b = byte(i);
        std::uint8_t min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) return {kRuneError, 1};
        rune = (rune << 6) | (b & 0x3F);
    }
    return {rune, need + 1};
}

void AppendRune(std::string& out, char32_t rune) {
    if (rune > kMaxRune || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kRuneError;
    if (rune < 0x80) {
        out.push_back(static_cast<char>(rune));
    } else if (rune < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    } else if (rune < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
        out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
        out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    }
}

bool ValidUTF8(std::string_view text) {
    while (!text.empty()) {
        DecodedRune decoded = DecodeRune(text);
        if (decoded.rune == kRuneError && decoded.width == 1) return false;
        text.remove_prefix(decoded.width);
    }
    return true;
}

std::size_t RuneCount(std::string_view text) {
    std::size_t count = 0;
    for (; !text.empty(); ++count) text.remove_prefix(DecodeRune(text).width);
    return count;
}

std::string ToValidUTF8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        DecodedRune decoded = DecodeRune(text);
        if (decoded.rune == kRuneError && decoded.width == 1) AppendRune(out, kRuneError);
        else out.append(text.substr(0, decoded.width));
        text.remove_prefix(decoded.width);
    }
    return out;
}

}  // namespace kelvo::text
