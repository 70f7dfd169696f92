// Stand-in for powershell.exe that answers the one query the client makes, the firmware UUID:
//     powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command
//         "(Get-CimInstance -ClassName Win32_ComputerSystemProduct).UUID"
// It prints the computer's SMBIOS UUID and a line end, as PowerShell does. Any other command line is
// refused with exit code 1. How it answers can be changed per computer for tests (see firmware.h).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "firmware.h"

namespace {

constexpr std::string_view kUUIDQuery[] = {
    "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
    "(Get-CimInstance -ClassName Win32_ComputerSystemProduct).UUID",
};

bool isUUIDQuery(const std::vector<std::string_view>& args) {
    if (args.size() != std::size(kUUIDQuery)) return false;
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] != kUUIDQuery[i]) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (!isUUIDQuery(args)) {
        std::fputs("fake powershell.exe: only the firmware UUID query is supported\n", stderr);
        return 1;
    }
    auto answer = kelvo::fakes::ReadFirmwareAnswer();
    if (!answer) {
        std::fprintf(stderr, "fake powershell.exe: %s\n", answer.error().Message().c_str());
        return 1;
    }
    switch (answer->behaviour) {
        case kelvo::fakes::Behaviour::Answer:
            std::fputs((answer->uuid + "\r\n").c_str(), stdout);
            return 0;
        case kelvo::fakes::Behaviour::Fail:
            std::fputs("Get-CimInstance : Access denied\r\n", stderr);
            return 1;
        case kelvo::fakes::Behaviour::Hang:
            kelvo::fakes::WaitForever();
            return 0;
    }
    return 1;
}
