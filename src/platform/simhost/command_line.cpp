#include "platform/command_line.h"

namespace kelvo::platform::process {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    if (argc <= 1 || argv == nullptr) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace kelvo::platform::process
