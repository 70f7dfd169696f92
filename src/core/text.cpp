#include "core/text.h"

#include <algorithm>

#include "core/unicode_tables.h"
#include "core/utf8.h"

namespace kelvo::text {

namespace unicode_tables {

char32_t MapRune(const CaseRun* runs, std::size_t count, char32_t rune) {
    const CaseRun* end = runs + count;
    // Runs are sorted and never overlap: the candidate is the last run starting at or before rune.
    const CaseRun* it = std::upper_bound(runs, end, rune, [](char32_t r, const CaseRun& run) { return r < run.lo; });
    if (it == runs) return rune;
    const CaseRun& run = *(it - 1);
    if (rune > run.hi || (rune - run.lo) % run.stride != 0) return rune;
    return static_cast<char32_t>(static_cast<std::int64_t>(rune) + run.delta);
}

std::uint8_t ClassOf(char32_t rune) {
    const ClassRange* end = kClasses + kClassesCount;
    const ClassRange* it =
        std::upper_bound(kClasses, end, rune, [](char32_t r, const ClassRange& range) { return r < range.lo; });
    if (it == kClasses || rune > (it - 1)->hi) return 0;
    return static_cast<std::uint8_t>((it - 1)->cls);
}

}  // namespace unicode_tables

namespace {

bool IsInvalid(const DecodedRune& decoded) { return decoded.rune == kRuneError && decoded.width == 1; }

char32_t FoldKey(char32_t rune) {
    if (rune < 0x80) return (rune >= 'A' && rune <= 'Z') ? rune + 32 : rune;
    return unicode_tables::MapRune(unicode_tables::kFold, unicode_tables::kFoldCount, rune);
}

// Compares one rune of each text under folding; invalid bytes only match the same byte.
bool RuneEqualFold(std::string_view a, const DecodedRune& ra, std::string_view b, const DecodedRune& rb) {
    if (IsInvalid(ra) || IsInvalid(rb)) return IsInvalid(ra) && IsInvalid(rb) && a[0] == b[0];
    return ra.rune == rb.rune || FoldKey(ra.rune) == FoldKey(rb.rune);
}

// Length of the prefix of text that matches prefix under folding, or npos.
std::size_t MatchPrefixFold(std::string_view text, std::string_view prefix) {
    std::size_t consumed = 0;
    while (!prefix.empty()) {
        if (text.empty()) return std::string_view::npos;
        DecodedRune rt = DecodeRune(text), rp = DecodeRune(prefix);
        if (!RuneEqualFold(text, rt, prefix, rp)) return std::string_view::npos;
        text.remove_prefix(rt.width);
        prefix.remove_prefix(rp.width);
        consumed += rt.width;
    }
    return consumed;
}

template <class MapFn>
std::string MapRunes(std::string_view text, MapFn map) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        DecodedRune decoded = DecodeRune(text);
        if (IsInvalid(decoded)) out.push_back(text[0]);
        else AppendRune(out, map(decoded.rune));
        text.remove_prefix(decoded.width);
    }
    return out;
}

}  // namespace

bool IsSpace(char32_t rune) {
    if (rune <= 0xFF) {
        switch (rune) {
            case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
                return true;
            default:
                return false;
        }
    }
    if (rune >= 0x2000 && rune <= 0x200A) return true;
    switch (rune) {
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return false;
    }
}

std::string_view TrimLeftSpace(std::string_view text) {
    while (!text.empty()) {
        DecodedRune decoded = DecodeRune(text);
        if (IsInvalid(decoded) || !IsSpace(decoded.rune)) break;
        text.remove_prefix(decoded.width);
    }
    return text;
}

std::string_view TrimRightSpace(std::string_view text) {
    while (!text.empty()) {
        // Step back to the start of the last sequence (at most 4 bytes).
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        DecodedRune decoded = DecodeRune(text.substr(start));
        if (start + decoded.width != text.size()) {  // the tail is not one whole sequence: an invalid byte
            break;
        }
        if (IsInvalid(decoded) || !IsSpace(decoded.rune)) break;
        text.remove_suffix(decoded.width);
    }
    return text;
}

std::string_view TrimSpace(std::string_view text) { return TrimRightSpace(TrimLeftSpace(text)); }

std::string_view TrimRightChar(std::string_view text, char ch) {
    while (!text.empty() && text.back() == ch) text.remove_suffix(1);
    return text;
}

std::vector<std::string> Fields(std::string_view text) {
    std::vector<std::string> fields;
    std::size_t fieldStart = std::string_view::npos;
    std::size_t pos = 0;
    while (pos < text.size()) {
        DecodedRune decoded = DecodeRune(text.substr(pos));
        bool space = !IsInvalid(decoded) && IsSpace(decoded.rune);
        if (space && fieldStart != std::string_view::npos) {
            fields.emplace_back(text.substr(fieldStart, pos - fieldStart));
            fieldStart = std::string_view::npos;
        } else if (!space && fieldStart == std::string_view::npos) {
            fieldStart = pos;
        }
        pos += decoded.width;
    }
    if (fieldStart != std::string_view::npos) fields.emplace_back(text.substr(fieldStart));
    return fields;
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    if (separator.empty()) {
        while (!text.empty()) {
            std::size_t width = DecodeRune(text).width;
            parts.emplace_back(text.substr(0, width));
            text.remove_prefix(width);
        }
        return parts;
    }
    while (true) {
        std::size_t at = text.find(separator);
        if (at == std::string_view::npos) break;
        parts.emplace_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
    parts.emplace_back(text);
    return parts;
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

std::string_view TruncateBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t width = DecodeRune(text.substr(end)).width;
        if (end + width > maxBytes) break;
        end += width;
    }
    return text.substr(0, end);
}

std::string_view TruncateRunes(std::string_view text, std::size_t maxRunes) {
    std::size_t end = 0;
    for (std::size_t count = 0; end < text.size() && count < maxRunes; ++count) end += DecodeRune(text.substr(end)).width;
    return text.substr(0, end);
}

bool EqualFold(std::string_view a, std::string_view b) {
    std::size_t matched = MatchPrefixFold(a, b);
    return matched == a.size();
}

bool HasPrefixFold(std::string_view text, std::string_view prefix) {
    return MatchPrefixFold(text, prefix) != std::string_view::npos;
}

bool HasSuffixFold(std::string_view text, std::string_view suffix) {
    for (std::size_t pos = 0; pos <= text.size(); pos += std::max<std::size_t>(1, DecodeRune(text.substr(pos)).width))
        if (EqualFold(text.substr(pos), suffix)) return true;
    return false;
}

bool ContainsFold(std::string_view text, std::string_view part) {
    for (std::size_t pos = 0; pos <= text.size(); pos += std::max<std::size_t>(1, DecodeRune(text.substr(pos)).width))
        if (HasPrefixFold(text.substr(pos), part)) return true;
    return false;
}

char32_t ToLowerRune(char32_t rune) {
    if (rune < 0x80) return (rune >= 'A' && rune <= 'Z') ? rune + 32 : rune;
    return unicode_tables::MapRune(unicode_tables::kLower, unicode_tables::kLowerCount, rune);
}

char32_t ToUpperRune(char32_t rune) {
    if (rune < 0x80) return (rune >= 'a' && rune <= 'z') ? rune - 32 : rune;
    return unicode_tables::MapRune(unicode_tables::kUpper, unicode_tables::kUpperCount, rune);
}

bool IsLetterOrDigit(char32_t rune) {
    if (rune < 0x80) return (rune >= 'a' && rune <= 'z') || (rune >= 'A' && rune <= 'Z') || (rune >= '0' && rune <= '9');
    return unicode_tables::ClassOf(rune) == unicode_tables::kLetterOrDigit;
}

bool IsMark(char32_t rune) { return rune >= 0x80 && unicode_tables::ClassOf(rune) == unicode_tables::kMark; }

char32_t BaseLetter(char32_t rune) {
    using unicode_tables::BaseRune;
    const BaseRune* begin = unicode_tables::kBases;
    const BaseRune* end = begin + unicode_tables::kBasesCount;
    const BaseRune* it =
        std::lower_bound(begin, end, rune, [](const BaseRune& entry, char32_t r) { return entry.rune < r; });
    return it != end && it->rune == rune ? static_cast<char32_t>(it->base) : rune;
}

std::string ToLower(std::string_view text) { return MapRunes(text, ToLowerRune); }
std::string ToUpper(std::string_view text) { return MapRunes(text, ToUpperRune); }

std::string ToLowerASCII(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    return out;
}

std::string ToUpperASCII(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    return out;
}

}  // namespace kelvo::text
