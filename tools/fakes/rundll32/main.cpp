// Stand-in for rundll32.exe that supports the one call the client makes to open a web address:
//     rundll32.exe url.dll,FileProtocolHandler <address>
// It starts the computer's configured browser command with the address and ends, as the real protocol
// handler does once the browser has been started. Without a configured browser it fails with exit
// code 1 and says so; any other call is refused the same way.
#include <cstdio>
#include <string>
#include <vector>

#include "browser.h"
#include "core/text.h"
#include "program_args.h"

int main(int argc, char** argv) {
    std::vector<std::string> args = kelvo::fakes::ProgramArgs(argc, argv);
    if (args.size() != 2 || kelvo::text::ToLowerASCII(args[0]) != "url.dll,fileprotocolhandler") {
        std::fputs("fake rundll32.exe: only \"url.dll,FileProtocolHandler <address>\" is supported\n", stderr);
        return 1;
    }
    auto command = kelvo::fakes::BrowserCommand();
    if (!command) {
        std::fprintf(stderr, "fake rundll32.exe: %s\n", command.error().Message().c_str());
        return 1;
    }
    if (kelvo::text::TrimSpace(*command).empty()) {
        std::fputs("fake rundll32.exe: no browser is configured on this computer, so the address cannot be opened "
                   "(simulated host: \"browser\" in host.json, kelvo-simhost init --browser; Windows: KELVO_FAKE_BROWSER)\n",
                   stderr);
        return 1;
    }
    if (kelvo::Error err = kelvo::fakes::StartBrowser(*command, args[1])) {
        std::fprintf(stderr, "fake rundll32.exe: %s\n", err.Message().c_str());
        return 1;
    }
    return 0;
}
