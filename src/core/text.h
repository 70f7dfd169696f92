// Portable text helpers with Go's semantics (strings.TrimSpace, strings.Fields, strings.EqualFold,
// strings.ToLower): trimming of wire values, case-insensitive comparison and byte-safe truncation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::text {

// Unicode white space as Go's unicode.IsSpace: \t \n \v \f \r, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. U+FEFF and U+200B are not white space.
[[nodiscard]] bool IsSpace(char32_t rune);

// Removes leading and trailing Unicode white space; invalid bytes are kept.
[[nodiscard]] std::string_view TrimSpace(std::string_view text);
[[nodiscard]] std::string_view TrimLeftSpace(std::string_view text);
[[nodiscard]] std::string_view TrimRightSpace(std::string_view text);

// Removes every trailing occurrence of ch ("https://a//" -> "https://a" for '/').
[[nodiscard]] std::string_view TrimRightChar(std::string_view text, char ch);

// Splits at runs of Unicode white space; no empty fields (Go strings.Fields).
[[nodiscard]] std::vector<std::string> Fields(std::string_view text);

// Splits at every separator (Go strings.Split): "a,,b" -> {"a", "", "b"}; "" -> {""}.
// An empty separator splits after each UTF-8 sequence.
[[nodiscard]] std::vector<std::string> Split(std::string_view text, std::string_view separator);

// Joins parts with separator between them.
[[nodiscard]] std::string Join(const std::vector<std::string>& parts, std::string_view separator);

// The longest prefix of at most maxBytes bytes that does not end inside a UTF-8 sequence.
[[nodiscard]] std::string_view TruncateBytes(std::string_view text, std::size_t maxBytes);

// The first maxRunes runes (an invalid byte counts as one rune and is kept as it is).
[[nodiscard]] std::string_view TruncateRunes(std::string_view text, std::size_t maxRunes);

// Equal under Unicode simple case folding (Go strings.EqualFold): "Kelvorn" == "KELVORN",
// "straße" != "STRASSE" (no full folding), "ÄRGER" == "ärger", U+212A KELVIN SIGN == "k".
[[nodiscard]] bool EqualFold(std::string_view a, std::string_view b);

// Prefix/suffix/substring tests under the same folding.
[[nodiscard]] bool HasPrefixFold(std::string_view text, std::string_view prefix);
[[nodiscard]] bool HasSuffixFold(std::string_view text, std::string_view suffix);
[[nodiscard]] bool ContainsFold(std::string_view text, std::string_view part);

// Unicode simple lower/upper case mapping of each rune (Go strings.ToLower / ToUpper; invalid bytes
// are kept as they are).
[[nodiscard]] std::string ToLower(std::string_view text);
[[nodiscard]] std::string ToUpper(std::string_view text);
[[nodiscard]] char32_t ToLowerRune(char32_t rune);
[[nodiscard]] char32_t ToUpperRune(char32_t rune);

// Letters (any L category) and decimal digits (Nd) of any script.
[[nodiscard]] bool IsLetterOrDigit(char32_t rune);
// Combining marks (any M category): accents and the like that belong to the character before them.
[[nodiscard]] bool IsMark(char32_t rune);
// The base of a character whose canonical decomposition is that base followed by combining marks only
// ("ü" -> "u", "ǘ" -> "u", "ά" -> "α"); any other rune unchanged ("ß", "ø" and "½" keep theirs).
[[nodiscard]] char32_t BaseLetter(char32_t rune);

// ASCII letters only; every other byte unchanged (for schemes, extensions, hex digits).
[[nodiscard]] std::string ToLowerASCII(std::string_view text);
[[nodiscard]] std::string ToUpperASCII(std::string_view text);

}  // namespace kelvo::text
