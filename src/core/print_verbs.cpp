#include "core/print_verbs.h"

#include "core/unicode_tables.h"
#include "core/utf8.h"

namespace kelvo::text {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

void AppendHex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kLowerHex[(value >> shift) & 0xF]);
}

void AppendQuotedRune(std::string& out, char32_t rune) {
    if (rune == '"' || rune == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(rune));
        return;
    }
    if (IsPrint(rune)) {
        AppendRune(out, rune);
        return;
    }
    switch (rune) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default: break;
    }
    if (rune < ' ' || rune == 0x7F) {
        out += "\\x";
        AppendHex(out, rune, 2);
    } else if (rune < 0x10000) {
        out += "\\u";
        AppendHex(out, rune, 4);
    } else {
        out += "\\U";
        AppendHex(out, rune, 8);
    }
}

template <class List>
std::string QuoteEach(const List& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out += Quote(texts[i]);
    }
    out.push_back(']');
    return out;
}

}  // namespace

bool IsPrint(char32_t rune) {
    if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
    return unicode_tables::ClassOf(rune) != 0;
}

std::string Quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    while (!text.empty()) {
        DecodedRune decoded = DecodeRune(text);
        if (decoded.rune == kRuneError && decoded.width == 1) {
            out += "\\x";
            AppendHex(out, static_cast<unsigned char>(text[0]), 2);
        } else {
            AppendQuotedRune(out, decoded.rune);
        }
        text.remove_prefix(decoded.width);
    }
    out.push_back('"');
    return out;
}

std::string QuoteList(const std::vector<std::string>& texts) { return QuoteEach(texts); }
std::string QuoteList(const std::vector<std::string_view>& texts) { return QuoteEach(texts); }

std::string FormatHexMagnitude(bool negative, std::uint64_t magnitude) {
    std::string digits;
    do {
        digits.insert(digits.begin(), kLowerHex[magnitude & 0xF]);
        magnitude >>= 4;
    } while (magnitude != 0);
    return (negative ? "-0x" : "0x") + digits;
}

}  // namespace kelvo::text
