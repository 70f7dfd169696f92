// Stand-in for TortoiseSVN's svn.exe in the Windows build's tests (under Wine, where no Subversion
// client exists): it answers the version query that detection makes and refuses everything else.
// On the simulated host the stand-in runs the real svn instead (main_simhost.cpp).
#include <cstdio>
#include <string>
#include <vector>

#include "program_args.h"

namespace {
constexpr const char* kVersion = "1.14.5";
}

int main(int argc, char** argv) {
    std::vector<std::string> args = kelvo::fakes::ProgramArgs(argc, argv);
    if (args == std::vector<std::string>{"--version", "--quiet"}) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    std::fprintf(stderr, "svn: E205000: this stand-in answers only \"--version --quiet\" outside the simulated host\n");
    return 1;
}
