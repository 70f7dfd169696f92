// What the elevation tests need from each target: a copy of the hand-off test program at a Windows
// path of the test's choosing, and whether a file is readable by its owner only.
#pragma once

#include <string>

#include "support/test_host.h"

namespace kelvo::test {

// Makes the elevation test program available at windowsPath (folders created) and returns the path.
std::string PlaceElevationChild(const TestHost& host, const std::string& windowsPath);

// True when only the current account may open the file; otherwise false with what was found in why.
bool IsOwnerOnly(const TestHost& host, const std::string& windowsPath, std::string& why);

// Whether the target can take access away from a file that already exists (Wine cannot).
bool NarrowsExistingFiles(const TestHost& host);

}  // namespace kelvo::test
