// Drives on Windows: GetDriveTypeW on the drive's root, GetDiskFreeSpaceExW for the room this account
// may use, and the system folders from the system's own answers (not the environment, which the
// member's programs can change).
#include "platform/volume.h"

#include <windows.h>
#include <shlobj.h>

#include <cctype>
#include <cwchar>

#include "platform/win32/wide.h"

namespace kelvo::platform::volume {

namespace {

constexpr std::pair<std::string_view, DriveType> kDriveTypeNames[] = {
    {"unknown", DriveType::Unknown}, {"no_root_dir", DriveType::NoRootDir}, {"removable", DriveType::Removable},
    {"fixed", DriveType::Fixed},     {"remote", DriveType::Remote},         {"cdrom", DriveType::CDROM},
    {"ramdisk", DriveType::RAMDisk},
};

std::string systemFolderWithoutSeparator(std::string folder) {
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

}  // namespace

std::string_view DriveTypeName(DriveType type) {
    for (const auto& [name, value] : kDriveTypeNames)
        if (value == type) return name;
    return "unknown";
}

DriveType TypeOfDrive(std::string_view path) {
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) return DriveType::Unknown;
    if (path.size() > 2 && path[2] != '\\' && path[2] != '/') return DriveType::Unknown;
    std::wstring root = win32::Widen(path.substr(0, 2)) + L"\\";
    UINT type = ::GetDriveTypeW(root.c_str());
    return type <= static_cast<UINT>(DriveType::RAMDisk) ? static_cast<DriveType>(type) : DriveType::Unknown;
}

Result<uint64_t> FreeBytes(std::string_view folder) {
    std::wstring wide = win32::Widen(folder);
    if (!wide.empty() && wide.back() != L'\\') wide += L'\\';
    ULARGE_INTEGER availableToCaller{};
    if (!::GetDiskFreeSpaceExW(wide.c_str(), &availableToCaller, nullptr, nullptr)) return Fail(win32::LastError());
    return static_cast<uint64_t>(availableToCaller.QuadPart);
}

std::vector<std::string> SystemFolders() {
    std::vector<std::string> folders;
    std::wstring windows(MAX_PATH, L'\0');
    UINT length = ::GetSystemWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
    if (length > 0 && length < windows.size()) {
        windows.resize(length);
        folders.push_back(systemFolderWithoutSeparator(win32::Narrow(windows)));
    }
    for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86}) {
        std::wstring found(MAX_PATH, L'\0');
        if (SUCCEEDED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, found.data()))) {
            found.resize(::wcslen(found.c_str()));
            if (!found.empty()) folders.push_back(systemFolderWithoutSeparator(win32::Narrow(found)));
        }
    }
    return folders;
}

}  // namespace kelvo::platform::volume
