// This process's own command-line arguments as UTF-8. On Windows the C runtime's argv is in the ANSI
// code page and loses characters outside it (a user folder named "Jürgen" in a hand-off path), so the
// arguments are taken from the UTF-16 command line instead.
#pragma once

#include <string>
#include <vector>

namespace kelvo::platform::process {

// The arguments after the program name. argc/argv are main's; the Windows build ignores them.
[[nodiscard]] std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace kelvo::platform::process
