// The process tests' child program placed where the code under test can start it by a Windows path.
#pragma once

#include <string>

#include "support/test_host.h"

namespace kelvo::test {

// Windows path of the test child for host ("C:\Tools\kelvo-test-child.exe" on the simulated host, the
// built program itself under Wine).
std::string PlaceTestChild(const TestHost& host);

// Puts a runnable copy of the test child at windowsPath (folders made), so that a program of another
// name (svn.exe) answers as the child does: any unknown mode exits with a failure.
void PlaceTestChildAt(const TestHost& host, const std::string& windowsPath);

}  // namespace kelvo::test
