// UTF-8 decoding with Go's rules (an invalid or truncated sequence is one bad byte, surrogates and
// overlong forms are invalid). The text helpers, quoting and URL escaping build on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::text {

inline constexpr char32_t kRuneError = U'\uFFFD';
inline constexpr char32_t kMaxRune = U'\U0010FFFF';

struct DecodedRune {
    char32_t rune = kRuneError;  // kRuneError with width 1 for an invalid byte
    std::size_t width = 0;       // bytes consumed; 0 only for empty input
};

// Decodes the first rune of text. Invalid input yields {kRuneError, 1}; empty input {kRuneError, 0}.
[[nodiscard]] DecodedRune DecodeRune(std::string_view text);

// Appends the UTF-8 form of rune (invalid runes and surrogates append U+FFFD).
void AppendRune(std::string& out, char32_t rune);

// True when every byte of text belongs to a valid UTF-8 sequence.
[[nodiscard]] bool ValidUTF8(std::string_view text);

// Number of runes, counting each invalid byte as one (as Go's utf8.RuneCountInString).
[[nodiscard]] std::size_t RuneCount(std::string_view text);

// text with every invalid byte replaced by U+FFFD (runs of bad bytes each become one U+FFFD per byte).
[[nodiscard]] std::string ToValidUTF8(std::string_view text);

}  // namespace kelvo::text
