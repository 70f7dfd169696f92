// Compressed Unicode tables behind IsPrint, EqualFold and the case mappings (internal to core).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace kelvo::text::unicode_tables {

struct RuneRange {
    std::uint32_t lo, hi;
};

// Every stride-th code point from lo to hi maps to itself plus delta.
struct CaseRun {
    std::uint32_t lo, hi;
    std::uint32_t stride;
    std::int32_t delta;
};

extern const RuneRange kPrintable[];
extern const std::size_t kPrintableCount;
extern const CaseRun kLower[];
extern const std::size_t kLowerCount;
extern const CaseRun kUpper[];
extern const std::size_t kUpperCount;
// Simple case folding: runes with the same key are equal without letter case.
extern const CaseRun kFold[];
extern const std::size_t kFoldCount;

// rune mapped through a run table (unchanged when no run covers it).
char32_t MapRune(const CaseRun* runs, std::size_t count, char32_t rune);
bool InRanges(const RuneRange* ranges, std::size_t count, char32_t rune);

}  // namespace kelvo::text::unicode_tables
