// What the svn.exe stand-in of the simulated host changes between the Windows program that calls it
// and the real Linux svn it runs: Windows drive paths in the arguments (and in a --targets file) become
// the host's files, and the host's files in svn's output become Windows paths again.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelvo::fakes::svn {

// "C:\x", "c:/x", "C:\" — an absolute path on a drive.
[[nodiscard]] bool IsDrivePath(std::string_view text);

// Maps an absolute Windows path to the Linux path standing for it.
using PathMapper = std::function<Result<std::string>(std::string_view windowsPath)>;

// Every argument that is a drive path, and the value of an "--option=value" that is one, mapped;
// everything else (URLs, --password, revisions) passed unchanged.
[[nodiscard]] Result<std::vector<std::string>> MapArguments(const std::vector<std::string>& args,
                                                            const PathMapper& map);

// The lines of a --targets file with the drive paths among them mapped.
[[nodiscard]] Result<std::string> MapTargets(std::string_view text, const PathMapper& map);

// Every host path below drivesFolder ("/tmp/h/drives", the folder holding one folder per drive
// letter) in svn's output written as the Windows path it stands for ("/tmp/h/drives/c/Kelvorn/a b"
// becomes "C:\Kelvorn\a b"; "C:/Kelvorn/a b" inside <wcroot-abspath>, as svn writes it on Windows). A
// path starts after a blank, quote or tag and ends at a line break, a quote or an XML tag.
[[nodiscard]] std::string UnmapOutput(std::string_view text, std::string_view drivesFolder);

// Converts UTF-8 text to the output code page, or fails when the code page cannot hold a character.
using Encoder = std::function<Result<std::string>(std::string_view utf8)>;

// svn's text output as svn.exe writes it into a pipe on Windows: svn_cmdline_fputs converts each line
// it prints from UTF-8 to the ANSI code page, and a line the code page cannot hold whole comes out
// "fuzzy" instead, every byte outside ASCII written as "?\NNN" (its decimal value).
[[nodiscard]] std::string EncodeOutputLines(std::string_view utf8, const Encoder& encode);

// Whether an option (or "--option=value") is given before the "--" that ends svn's options.
[[nodiscard]] bool HasOption(const std::vector<std::string>& args, std::string_view name);

}  // namespace kelvo::fakes::svn
