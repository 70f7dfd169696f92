// The Windows environment of this process: variables, the program search along PATH, the computer
// and the signed-in account. On the simulated host these come from host.json, never from Linux.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::platform::env {

// The variable's value, names matched without letter case as on Windows; nullopt when unset (a set
// but empty variable gives ""). Nothing is expanded.
[[nodiscard]] std::optional<std::string> Getenv(std::string_view name);

// Finds a program the way Go's exec.LookPath does on Windows: a name with a path separator or drive
// is checked directly; otherwise the current folder is not searched and each PATH folder is tried in
// order. A name without an extension is tried with each PATHEXT extension (".COM;.EXE;.BAT;.CMD" when
// PATHEXT is unset); a name that already has one of them is tried as is first. Only regular files
// match (a folder named "x.exe" does not). Failure: ERROR_FILE_NOT_FOUND (2) with the text
// `exec: "name": executable file not found in %PATH%`.
[[nodiscard]] Result<std::string> LookPath(std::string_view name);

// The computer's DNS host name ("DESKTOP-7Q2ABC", "ana-workstation-of-the-robotics-team"), never the
// NetBIOS form cut to 15 characters.
[[nodiscard]] Result<std::string> ComputerName();
// The logon name of the current account ("ana").
[[nodiscard]] Result<std::string> UserName();
// The account in the form "COMPUTER\ana" (or "DOMAIN\ana").
[[nodiscard]] Result<std::string> QualifiedUserName();
// The account's full display name ("Ana Example"); an account without one gives "".
[[nodiscard]] Result<std::string> UserDisplayName();

// The user's temporary folder as GetTempPath reports it (TMP, then TEMP, then USERPROFILE, then the
// Windows folder), without the trailing backslash.
[[nodiscard]] Result<std::string> TempDir();

// As ExpandEnvironmentStrings: replaces each %NAME% by the variable's value; unknown names and lone percent signs stay as written.
[[nodiscard]] std::string ExpandEnvironment(std::string_view text);

}  // namespace kelvo::platform::env
