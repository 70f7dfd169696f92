// Microsoft Edge on the Wine test computer (C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe,
// where the client looks for it): the window the client opens for its page when it has no WebView2
// runtime. Wine has no Edge: this stand-in appends the address of each app window it is asked to open
// ("--app=URL") to windows.txt beside it, where the test reads it and shows that page in Chromium on the
// build machine, and its profile folder ("--user-data-dir=") to profiles.txt, and stays open as Edge's window does until the client closes it (by ending this
// process) or the test ends it (the member closing the window).
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program_args.h"

int main(int argc, char** argv) {
    std::string app, profile;
    for (const std::string& arg : kelvo::fakes::ProgramArgs(argc, argv)) {
        if (arg.starts_with("--app=")) app = arg.substr(6);
        if (arg.starts_with("--user-data-dir=")) profile = arg.substr(16);
    }
    if (app.empty()) return 1;
    wchar_t self[MAX_PATH];
    std::wstring path(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    path.resize(path.rfind(L'\\') + 1);
    std::ofstream(std::filesystem::path(path + L"windows.txt"), std::ios::app | std::ios::binary)
        << ::GetCurrentProcessId() << " " << app << "\n";
    std::ofstream(std::filesystem::path(path + L"profiles.txt"), std::ios::app | std::ios::binary)
        << ::GetCurrentProcessId() << " " << profile << "\n";
    ::Sleep(INFINITE);
    return 0;
}
