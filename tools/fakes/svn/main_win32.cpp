// Stand-in for TortoiseSVN's svn.exe in the Windows build. It answers the version query that detection
// makes as TortoiseSVN 1.14.9's command-line client does; under Wine every other command runs the
// build machine's real Subversion client (wine_relay_win32.cpp). Elsewhere it refuses everything else.
// On the simulated host the stand-in runs the real svn instead (main_simhost.cpp).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "program_args.h"
#include "wine_relay.h"

namespace {
constexpr const char* kVersion = "1.14.5";
}

int main(int argc, char** argv) {
    std::vector<std::string> args = kelvo::fakes::ProgramArgs(argc, argv);
    if (args == std::vector<std::string>{"--version", "--quiet"}) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    if (std::optional<int> code = kelvo::fakes::svn::RunUnderWine(args)) return *code;
    std::fprintf(stderr, "svn: E205000: this stand-in answers only \"--version --quiet\" outside Wine and the simulated host\n");
    return 1;
}
