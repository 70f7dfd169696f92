// The drives that hold files: what kind of drive a path lies on, how much room it has left, and the
// folders Windows keeps for itself. The approval checks use these to refuse a data folder that setup
// could not fill before any administrator prompt is shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelvo::platform::volume {

// GetDriveTypeW's answers, in its numbering.
enum class DriveType {
    Unknown = 0,
    NoRootDir = 1,  // no such drive
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CDROM = 5,
    RAMDisk = 6,
};

// "fixed", "removable", ...: the words the simulated host's drives are described with, and the log's.
[[nodiscard]] std::string_view DriveTypeName(DriveType type);

// The type of the drive whose root holds path ("C:\Kelvorn" asks about "C:\"). A path without a
// drive letter (relative, UNC, device) gives Unknown.
[[nodiscard]] DriveType TypeOfDrive(std::string_view path);

// Bytes this account may still write on the drive holding folder, which must exist (quotas included,
// as GetDiskFreeSpaceExW's first answer).
[[nodiscard]] Result<uint64_t> FreeBytes(std::string_view folder);

// The Windows folder and the program folders (64- and 32-bit), each a full path without trailing
// separator; folders the system does not report are left out.
[[nodiscard]] std::vector<std::string> SystemFolders();

}  // namespace kelvo::platform::volume
