// Drives of the simulated host: a drive exists when drives/<letter>/ does. host.json may describe
// each under "drives" ({"d": {"type": "removable", "free_bytes": 1048576}}); a drive it does not
// describe is a fixed disk whose free space is the Linux file system's under drives/<letter>/.
#include "platform/volume.h"

#include <sys/statvfs.h>

#include <cctype>
#include <filesystem>

#include "core/text.h"
#include "platform/registry.h"
#include "platform/simhost/host.h"
#include "platform/winerror.h"

namespace kelvo::platform::volume {

namespace stdfs = std::filesystem;

namespace {

constexpr std::pair<std::string_view, DriveType> kDriveTypeNames[] = {
    {"unknown", DriveType::Unknown}, {"no_root_dir", DriveType::NoRootDir}, {"removable", DriveType::Removable},
    {"fixed", DriveType::Fixed},     {"remote", DriveType::Remote},         {"cdrom", DriveType::CDROM},
    {"ramdisk", DriveType::RAMDisk},
};

// "c" for "C:\x"; "" for a path without a drive letter.
std::string simulatedDriveLetter(std::string_view path) {
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) return {};
    if (path.size() > 2 && path[2] != '\\' && path[2] != '/') return {};
    return text::ToLowerASCII(path.substr(0, 1));
}

// host.json's description of the drive, or an empty object.
nlohmann::json simulatedDriveDescription(const std::string& letter) {
    auto host = simhost::ReadHostFile("host.json");
    if (!host || !host->contains("drives") || !(*host)["drives"].is_object()) return nlohmann::json::object();
    const nlohmann::json& drives = (*host)["drives"];
    auto found = drives.find(letter);
    return found != drives.end() && found->is_object() ? *found : nlohmann::json::object();
}

}  // namespace

std::string_view DriveTypeName(DriveType type) {
    for (const auto& [name, value] : kDriveTypeNames)
        if (value == type) return name;
    return "unknown";
}

DriveType TypeOfDrive(std::string_view path) {
    std::string letter = simulatedDriveLetter(path);
    if (letter.empty()) return DriveType::Unknown;
    auto root = simhost::Root();
    if (!root) return DriveType::Unknown;
    std::error_code ec;
    if (!stdfs::is_directory(*root / "drives" / letter, ec)) return DriveType::NoRootDir;
    nlohmann::json drive = simulatedDriveDescription(letter);
    std::string named = drive.value("type", std::string("fixed"));
    for (const auto& [name, value] : kDriveTypeNames)
        if (text::EqualFold(name, named)) return value;
    return DriveType::Unknown;
}

Result<uint64_t> FreeBytes(std::string_view folder) {
    stdfs::path mapped = TRY(simhost::MapPath(folder));
    std::error_code ec;
    if (!stdfs::is_directory(mapped, ec)) return Fail(WinError(kErrorPathNotFound));
    nlohmann::json drive = simulatedDriveDescription(simulatedDriveLetter(folder));
    if (auto free = drive.find("free_bytes"); free != drive.end() && free->is_number_unsigned())
        return free->get<uint64_t>();
    struct statvfs stats {};
    if (::statvfs(mapped.c_str(), &stats) != 0) return Fail(WinError(kErrorInvalidData));
    return static_cast<uint64_t>(stats.f_bavail) * stats.f_frsize;
}

// Where Windows itself records these folders (the known-folder API reads the same values), never the
// environment, which the member's programs can change.
std::vector<std::string> SystemFolders() {
    std::vector<std::string> folders;
    auto add = [&](std::string_view keyPath, std::string_view name) {
        auto key = registry::OpenKey(keyPath, registry::View::Bit64, registry::Access::Read);
        if (!key) return;
        auto value = key->ReadString(name);
        if (!value) return;
        std::string folder = value->data;
        while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
        if (!folder.empty()) folders.push_back(folder);
    };
    add("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot");
    add("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
    add("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir (x86)");
    return folders;
}

}  // namespace kelvo::platform::volume
