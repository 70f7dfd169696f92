// Command lines of the fake tools and the clean-up process: arguments quoted and joined split back into
// the same arguments, and any line splits without harm.
#include <vector>

#include "core/windows_cmdline.h"
#include "fuzz_check.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::AsText(data, size);
    (void)cmdline::SplitWindowsCommandLine(input);

    // NUL bytes separate the arguments: no argument of a Windows command line can hold one.
    std::vector<std::string> arguments;
    if (!input.empty()) {
        size_t start = 0;
        for (;;) {
            size_t end = input.find('\0', start);
            arguments.emplace_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    const std::string line = cmdline::JoinWindowsArgs(arguments);
    const std::vector<std::string> split = cmdline::SplitWindowsCommandLine(line);
    fuzz::Require(split == arguments, "joined arguments split back into themselves", line);
    return 0;
}
