// The printing verbs used in log lines and error texts, written exactly as Go's fmt prints them:
// %q (Quote, QuoteList), %t (FormatBool) and %#x (FormatHex). Use them as {fmt} arguments:
// fmt::format("running command {} args={}", text::Quote(exe), text::QuoteList(args)).
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::text {

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII space.
[[nodiscard]] bool IsPrint(char32_t rune);

// %q of a text (Go strconv.Quote): double quotes; \" \\ \a \b \f \n \r \t \v; other control bytes
// and invalid UTF-8 bytes as \xHH; non-printable runes as \uHHHH or \UHHHHHHHH; printable runes as is.
[[nodiscard]] std::string Quote(std::string_view text);

// %q of a list of texts: ["a" "b"]; an empty list is [].
[[nodiscard]] std::string QuoteList(const std::vector<std::string>& texts);
[[nodiscard]] std::string QuoteList(const std::vector<std::string_view>& texts);

// %t: "true" or "false".
[[nodiscard]] inline std::string FormatBool(bool value) { return value ? "true" : "false"; }

// %#x: lower-case hexadecimal with "0x" (0x80092004); a negative value prints as -0x...; zero as 0x0.
[[nodiscard]] std::string FormatHexMagnitude(bool negative, std::uint64_t magnitude);
template <std::integral T>
[[nodiscard]] std::string FormatHex(T value) {
    if constexpr (std::is_signed_v<T>) {
        if (value < 0)
            return FormatHexMagnitude(true, std::uint64_t(0) - static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    }
    return FormatHexMagnitude(false, static_cast<std::uint64_t>(value));
}

}  // namespace kelvo::text
