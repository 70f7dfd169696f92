// The command-line arguments of a fake program as UTF-8, the way a Windows program reads them
// (CommandLineToArgvW over the wide command line), so non-ASCII arguments arrive intact.
#pragma once

#include <string>
#include <vector>

namespace kelvo::fakes {

// Arguments after the program name.
[[nodiscard]] std::vector<std::string> ProgramArgs(int argc, char** argv);

}  // namespace kelvo::fakes
