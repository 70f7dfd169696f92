#include "platform/command_line.h"

// shellapi.h needs the declarations of windows.h first.
#include "platform/win32/wide.h"

#include <shellapi.h>

namespace kelvo::platform::process {

std::vector<std::string> CommandLineArguments(int, char**) {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr) return {};
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i) out.push_back(win32::Narrow(arguments[i]));
    ::LocalFree(arguments);
    return out;
}

}  // namespace kelvo::platform::process
