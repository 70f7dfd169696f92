// Which characters a host name keeps: Unicode letters of any script and decimal digits of any script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace kelvo::system {

struct RuneRange {
    std::uint32_t lo, hi;
};

// Sorted, non-overlapping ranges (generated from the Unicode character database).
extern const RuneRange kLetterOrDigitRanges[];
extern const std::size_t kLetterOrDigitRangeCount;

[[nodiscard]] bool IsLetterOrDigit(char32_t rune);

}  // namespace kelvo::system
