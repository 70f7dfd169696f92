// The fixed environment, from the machine folders each target reports.
#include "platform/machine_environment.h"

#include <mutex>

#include "core/text.h"
#include "core/windows_path.h"
#include "platform/admin_folder.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine_programs.h"

namespace kelvo::platform::machine {

namespace {

constexpr std::string_view kElevatedFolderPrefix = "kelvo-elevated-";
constexpr std::string_view kPathExt = ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";

struct FolderVariable {
    std::string_view name;
    std::string_view subfolder;
};
constexpr FolderVariable kFolderVariables[] = {
    {"TEMP", "Temp"}, {"TMP", "Temp"}, {"LOCALAPPDATA", "Local"}, {"APPDATA", "Roaming"}};

Result<std::vector<Variable>> MachineVariables() {
    std::vector<Variable> variables;
    const std::string system = TRY_WRAP(SystemFolder(), "find System32: %w");
    const std::string windows = winpath::Dir(system);
    variables.push_back({"SystemRoot", windows});
    variables.push_back({"windir", windows});
    variables.push_back({"SystemDrive", winpath::VolumeName(windows)});
    variables.push_back({"ComSpec", winpath::Join({system, "cmd.exe"})});
    variables.push_back({"PATH", system + ";" + windows + ";" + winpath::Join({system, "Wbem"})});
    variables.push_back({"PATHEXT", std::string(kPathExt)});
    std::vector<std::string> programFiles = ProgramFilesFolders();
    if (!programFiles.empty()) {
        variables.push_back({"ProgramFiles", programFiles[0]});
        variables.push_back({"ProgramW6432", programFiles[0]});
        variables.push_back({"CommonProgramFiles", winpath::Join({programFiles[0], "Common Files"})});
        variables.push_back({"CommonProgramW6432", winpath::Join({programFiles[0], "Common Files"})});
    }
    if (programFiles.size() > 1) {
        variables.push_back({"ProgramFiles(x86)", programFiles[1]});
        variables.push_back({"CommonProgramFiles(x86)", winpath::Join({programFiles[1], "Common Files"})});
    }
    if (Result<std::string> programData = ProgramDataFolder()) {
        variables.push_back({"ProgramData", *programData});
        variables.push_back({"ALLUSERSPROFILE", *programData});
    }
    variables.push_back({"OS", "Windows_NT"});
    variables.push_back({"PROCESSOR_ARCHITECTURE", "AMD64"});
    if (Result<std::string> user = env::UserName()) variables.push_back({"USERNAME", *user});
    return variables;
}

}  // namespace

Result<std::string> ElevatedFolder() {
    static std::mutex mu;
    static std::string made;
    std::lock_guard lock(mu);
    // A folder made earlier is used again while it is there (the simulated host of a test that made
    // it may have gone since).
    if (!made.empty()) {
        Result<fs::FileInfo> info = fs::Stat(made);
        if (info && info->isDir) return made;
    }
    std::string folder = TRY_WRAP(adminfolder::Create(kElevatedFolderPrefix), "make the elevated environment's folder: %w");
    for (const FolderVariable& variable : kFolderVariables)
        TRY_WRAP(fs::MkdirAll(winpath::Join({folder, variable.subfolder})), "make the elevated environment's folder: %w");
    made = folder;
    // Earlier runs' folders go once their logs are old enough. What stays is tried again by the next
    // run; there is no log yet to tell of it (the elevated log is made in this folder).
    static_cast<void>(adminfolder::RemoveOld(kElevatedFolderPrefix));
    return folder;
}

std::optional<std::string> FixedVariable(std::string_view name) {
    for (const FolderVariable& variable : kFolderVariables) {
        if (!text::EqualFold(name, variable.name)) continue;
        Result<std::string> folder = ElevatedFolder();
        if (!folder) return std::nullopt;
        return winpath::Join({*folder, variable.subfolder});
    }
    Result<std::vector<Variable>> variables = MachineVariables();
    if (!variables) return std::nullopt;
    for (Variable& variable : *variables)
        if (text::EqualFold(name, variable.name)) return std::move(variable.value);
    return std::nullopt;
}

Result<std::vector<Variable>> FixedEnvironment() {
    std::vector<Variable> variables = TRY(MachineVariables());
    std::string folder = TRY(ElevatedFolder());
    for (const FolderVariable& variable : kFolderVariables)
        variables.push_back({std::string(variable.name), winpath::Join({folder, variable.subfolder})});
    return variables;
}

}  // namespace kelvo::platform::machine
