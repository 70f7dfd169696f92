// Linked with the client's own main.cpp and libraries; the link (-Wl,--wrap) routes main's first call
// after restricting the DLL search, CommandLineArguments, through here. Before handing over, it loads
// uxtheme.dll by bare name, as the system DLLs that theme a window do, and prints where it came from.
// Nothing delay-loaded has been called yet, so the delay-load hook's own restriction is not in force:
// only main's call of LoadDllsFromSystem32Only keeps a uxtheme.dll beside the program out. A copy from
// anywhere but System32 ends the process with status 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// Not a KnownDLL: Windows looks for it beside the executable first unless the search is restricted.
constexpr wchar_t kBareName[] = L"uxtheme.dll";

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

[[noreturn]] void Fail(const char* reason) {
    std::printf("%ls at main's first step: %s\n", kBareName, reason);
    std::fflush(stdout);
    std::exit(1);
}

}  // namespace

// kelvo::platform::process::CommandLineArguments(int, char**), by its mangled name.
extern "C" std::vector<std::string> __real__ZN5kelvo8platform7process20CommandLineArgumentsB5cxx11EiPPc(int, char**);

extern "C" std::vector<std::string> __wrap__ZN5kelvo8platform7process20CommandLineArgumentsB5cxx11EiPPc(int argc,
                                                                                                 char** argv) {
    // Were it loaded already, the load below would only find that copy and could show nothing.
    if (::GetModuleHandleW(kBareName) != nullptr) Fail("loaded before main, so this run shows nothing");
    wchar_t system[MAX_PATH];
    UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) Fail("no System32 folder");
    HMODULE module = ::LoadLibraryW(kBareName);
    if (module == nullptr) Fail("not loaded at all");
    wchar_t path[MAX_PATH] = L"";
    DWORD pathLength = ::GetModuleFileNameW(module, path, MAX_PATH);
    ::FreeLibrary(module);
    if (pathLength == 0 || pathLength >= MAX_PATH) Fail("loaded from a path that cannot be read");
    std::printf("%ls at main's first step: from %ls\n", kBareName, path);
    if (!Lower(path).starts_with(Lower(system) + L"\\")) Fail("NOT from System32");
    std::fflush(stdout);
    return __real__ZN5kelvo8platform7process20CommandLineArgumentsB5cxx11EiPPc(argc, argv);
}
