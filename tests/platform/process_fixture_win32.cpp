#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "process_fixture.h"

namespace kelvo::test {

namespace fs = std::filesystem;

namespace {

// The build gives the child's Linux path; Wine shows the Linux root as drive Z:.
std::string WinePath(std::string linuxPath) {
    for (char& c : linuxPath)
        if (c == '/') c = '\\';
    return "Z:" + linuxPath;
}

fs::path Wide(const std::string& utf8) {
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return fs::path(out);
}

std::string Utf8(const fs::path& path) {
    const std::wstring& wide = path.native();
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

void ProcessTest::SetUp() {
    child_ = WinePath(KELVO_TEST_CHILD_PATH);
    // The child's folder goes first on PATH, so its bare name is found there.
    wchar_t saved[32767];
    DWORD length = GetEnvironmentVariableW(L"PATH", saved, 32767);
    savedPath_ = std::wstring(saved, length);
    std::wstring folder = Wide(child_).parent_path().native();
    SetEnvironmentVariableW(L"PATH", (folder + L";" + savedPath_).c_str());
    std::random_device random;
    fs::path dir = fs::temp_directory_path() / ("kelvo-process-" + std::to_string(random()));
    fs::create_directories(dir);
    scratch_ = Utf8(dir);
}

void ProcessTest::TearDown() {
    SetEnvironmentVariableW(L"PATH", savedPath_.c_str());
    std::error_code ec;
    if (!scratch_.empty()) fs::remove_all(Wide(scratch_), ec);
}

std::string ProcessTest::ChildPath(const std::string& windowsPath) const { return windowsPath; }

void ProcessTest::WriteFile(const std::string& windowsPath, const std::string& bytes) const {
    std::ofstream(Wide(windowsPath), std::ios::binary) << bytes;
}

bool ProcessTest::FileExists(const std::string& windowsPath) const { return fs::exists(Wide(windowsPath)); }

std::string ProcessTest::ReadFile(const std::string& windowsPath) const {
    std::ifstream in(Wide(windowsPath), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void ProcessTest::SetConsent(const std::string&) const {}

void ProcessTest::MakeFolder(const std::string& windowsPath) const { fs::create_directories(Wide(windowsPath)); }

}  // namespace kelvo::test
