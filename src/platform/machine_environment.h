// The environment of anything elevated. The member's environment (and HKCU\Environment, from which
// Windows builds it) is the member's to change: TEMP decides where installers unpack what then runs as
// administrator, PATH which program a bare name starts, PSModulePath, SVN_SSH or COR_PROFILER what a
// started program loads or runs. So while the machine-program rule applies (machine_programs.h) this
// process reads its variables from, and starts its programs with, a fixed environment made of machine
// facts only, nothing taken over from the environment it was given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelvo::platform::machine {

struct Variable {
    std::string name;
    std::string value;
};

// SystemRoot, windir, SystemDrive, ComSpec; PATH of System32, the Windows folder and System32\Wbem;
// PATHEXT; the Program Files, Common Files and ProgramData known folders under their usual names; OS,
// PROCESSOR_ARCHITECTURE; USERNAME from the token's account; and TEMP, TMP, LOCALAPPDATA, APPDATA in
// this process's administrators-only folder (ElevatedFolder). Fails when a machine folder cannot be
// found or the administrators-only folder cannot be made.
[[nodiscard]] Result<std::vector<Variable>> FixedEnvironment();

// One variable of FixedEnvironment (names without letter case, as Windows matches them); nullopt for
// any other name. Only TEMP, TMP, LOCALAPPDATA and APPDATA make the administrators-only folder.
[[nodiscard]] std::optional<std::string> FixedVariable(std::string_view name);

// This process's administrators-only folder (adminfolder::Create, under the Windows folder's Temp),
// made on first use with its subfolders Temp, Local and Roaming; the same folder for the rest of the
// process. It stays after the process ends: the elevated work's log is kept in it. Making it removes
// those of earlier runs older than adminfolder::kKeptFor (adminfolder::RemoveOld); a failure there
// leaves them for the next run and fails nothing.
[[nodiscard]] Result<std::string> ElevatedFolder();

}  // namespace kelvo::platform::machine
