// Compressed Unicode tables behind IsPrint, IsLetterOrDigit, EqualFold, the case mappings and
// BaseLetter (internal to core). All of them come from one character database through
// gen_unicode_tables.py.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace kelvo::text::unicode_tables {

// The kinds of character the program tells apart; a code point no range covers is none of them
// (controls, spaces other than U+0020, format characters, unassigned and private-use code points).
enum RuneClass : std::uint8_t {
    kLetterOrDigit = 1,  // letters (L*) and decimal digits (Nd) of any script
    kMark = 2,           // combining marks (M*)
    kGraphic = 3,        // other numbers, punctuation, symbols and U+0020
};

// Code points lo..hi all of class cls.
struct ClassRange {
    std::uint32_t lo;
    std::uint32_t hi : 24;
    std::uint32_t cls : 8;
};

// Every stride-th code point from lo to hi maps to itself plus delta.
struct CaseRun {
    std::uint32_t lo, hi;
    std::uint32_t stride;
    std::int32_t delta;
};

// A character whose canonical decomposition is base followed by combining marks only.
struct BaseRune {
    std::uint32_t rune, base;
};

// Sorted, non-overlapping, only the classes above.
extern const ClassRange kClasses[];
extern const std::size_t kClassesCount;
extern const CaseRun kLower[];
extern const std::size_t kLowerCount;
extern const CaseRun kUpper[];
extern const std::size_t kUpperCount;
// Simple case folding: runes with the same key are equal without letter case.
extern const CaseRun kFold[];
extern const std::size_t kFoldCount;
// Sorted by rune.
extern const BaseRune kBases[];
extern const std::size_t kBasesCount;

// rune mapped through a run table (unchanged when no run covers it).
char32_t MapRune(const CaseRun* runs, std::size_t count, char32_t rune);
// The class of rune; 0 when it has none of them.
std::uint8_t ClassOf(char32_t rune);

}  // namespace kelvo::text::unicode_tables
