// The leading bytes by which a downloaded installer is recognised before anything else looks at it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::installers {

// The first bytes of a compound file, the container of every Windows Installer package.
inline constexpr std::string_view kCompoundFileHeader = "\xD0\xCF\x11\xE0";

// Exactly the first count bytes of the file: an empty file fails with "EOF", a shorter one with
// "unexpected EOF", as a full read would; errors of opening the file are returned unchanged.
[[nodiscard]] Result<std::string> readLeadingBytes(const std::string& path, size_t count);

}  // namespace kelvo::installers
