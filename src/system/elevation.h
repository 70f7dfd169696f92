// Crossing to administrator rights: the signed-in state goes into a temporary file only this Windows
// account can decrypt, and a second, elevated copy of the executable is started through the
// administrator prompt with the file's path on its command line. Used by the application's hand-off.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace kelvo::system {

// Protects data for the current account and writes it (owner-only, replacing a file of the same name)
// as "<prefix>-<suffix>.bin" in the user's temporary folder; returns the file's full path. Nothing is
// written when protection fails.
[[nodiscard]] Result<std::string> WriteProtectedTemp(std::string_view prefix, std::string_view data);
// Reads and unprotects a file written by WriteProtectedTemp under the same account; the file stays.
[[nodiscard]] Result<std::string> ReadProtectedFile(std::string_view path);
// The elevated copy's side: takes the file WriteProtectedTemp wrote, only when path names
// "<prefix>-....bin" directly in this account's temporary folder and is an ordinary file reached
// through no link (a junction or symbolic link put there by a program of the member is refused, never
// followed); reads and unprotects it and deletes it. Any other path is refused and left untouched:
// the path comes from a command line anybody can write.
[[nodiscard]] Result<std::string> TakeProtectedTemp(std::string_view path, std::string_view prefix);
// Removes the file; an empty path or any failure is ignored.
void DeleteFileQuietly(std::string_view path);
// Starts this executable again with args through the administrator prompt and returns once it has
// started or the prompt was refused (ERROR_CANCELLED, 1223); never waits for the copy.
[[nodiscard]] Error RelaunchElevated(const Context& ctx, const std::vector<std::string>& args);

// "<last element of argument zero, points as hyphens>-<process id>", the same for every call.
[[nodiscard]] std::string randomFileSuffix();
// The arguments quoted for the common Windows command-line parser, joined by single spaces.
[[nodiscard]] std::string joinWindowsArgs(const std::vector<std::string>& args);
[[nodiscard]] std::string quoteWindowsArg(std::string_view arg);

}  // namespace kelvo::system
