// Starts a program on the Wine test computer the way Windows starts a member's program from Explorer
// under User Account Control: with the limited half of the signed-in administrator's split token
// (TokenLinkedToken of Wine's full administrator token; TokenElevationTypeLimited, not elevated). Wine
// itself starts every program with the full token.
//   start-as-member PROGRAM [ARGS...]     (the rest of the command line is passed on as it is)
#include <windows.h>

#include <cstdio>

int wmain() {
    HANDLE own = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &own)) return 1;
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    HANDLE member = nullptr;
    bool ok = ::GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size) &&
              ::DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &member);
    if (linked.LinkedToken != nullptr) ::CloseHandle(linked.LinkedToken);
    ::CloseHandle(own);
    if (!ok) {
        std::fprintf(stderr, "start-as-member: no limited token (%lu)\n", ::GetLastError());
        return 1;
    }
    // The command line after this program's own name.
    wchar_t* rest = ::GetCommandLineW();
    for (bool quoted = false; *rest != L'\0' && (quoted || *rest != L' '); ++rest)
        if (*rest == L'"') quoted = !quoted;
    while (*rest == L' ') ++rest;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ok = ::CreateProcessAsUserW(member, nullptr, rest, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    DWORD err = ::GetLastError();
    ::CloseHandle(member);
    if (!ok) {
        std::fprintf(stderr, "start-as-member: cannot start the program (%lu)\n", err);
        return 1;
    }
    // Stays as long as the program does, so whoever started this sees it end.
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
