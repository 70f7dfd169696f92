// Windows path rules as Go's path/filepath applies them on Windows, usable on any host: volume names
// (C:, \\server\share), lexical cleaning, joining, parent, base name and extension, and comparisons
// without letter case. Everything above the platform layer names files by such paths.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvo::winpath {

// '\\' or '/'.
[[nodiscard]] constexpr bool IsSeparator(char ch) { return ch == '\\' || ch == '/'; }

// Leading volume with separators turned into "\": "C:" for "C:\x" and "C:x", "\\server\share" for a
// UNC path (also written with "/"), "\\?\C:" / "\\.\UNC\srv\share" for device paths, "" otherwise.
[[nodiscard]] std::string VolumeName(std::string_view path);

// Shortest equivalent path by lexical processing (Go filepath.Clean on Windows): separators become
// "\", repeated ones collapse, "." elements go, ".." removes the element before it (and is dropped
// above a root), no trailing separator except at a root. Clean("") == "." and Clean("C:") == "C:.";
// Clean("C:/a//b/../c/") == "C:\\a\\c"; Clean("C:\\") == "C:\\".
[[nodiscard]] std::string Clean(std::string_view path);

// Joins the non-empty elements with "\" and cleans the result; "" when all are empty.
// Join({"C:", "x"}) == "C:x" (drive-relative, as on Windows).
[[nodiscard]] std::string Join(std::initializer_list<std::string_view> elements);

// All but the last element, cleaned: Dir("C:\\a\\b") == "C:\\a", Dir("C:\\") == "C:\\",
// Dir("a") == ".", Dir("\\\\srv\\share\\x") == "\\\\srv\\share\\".
[[nodiscard]] std::string Dir(std::string_view path);

// Last element without trailing separators: Base("C:\\a\\b\\") == "b", Base("C:\\") == "\\",
// Base("") == ".".
[[nodiscard]] std::string Base(std::string_view path);

// Extension from the last "." of the last element, dot included: Ext("a\\b.tar.GZ") == ".GZ";
// "" when the last element has none.
[[nodiscard]] std::string Ext(std::string_view path);

// Absolute: "C:\\x" and "\\\\srv\\share\\x" yes; "C:x", "\\x" and "x" no.
[[nodiscard]] bool IsAbs(std::string_view path);

// Same path ignoring letter case, after Clean ("c:/Kelvorn/" equals "C:\\KELVORN").
[[nodiscard]] bool EqualFoldPath(std::string_view a, std::string_view b);

// True when path is folder itself or lies inside it, compared element-wise without letter case after
// Clean: ("C:\\Kelvorn\\x", "c:\\kelvorn") yes; ("C:\\Kelvornx", "C:\\Kelvorn") no.
[[nodiscard]] bool HasPrefixFold(std::string_view path, std::string_view folder);

// Every "/" turned into "\".
[[nodiscard]] std::string FromSlash(std::string_view path);
// Every "\" turned into "/".
[[nodiscard]] std::string ToSlash(std::string_view path);

}  // namespace kelvo::winpath
