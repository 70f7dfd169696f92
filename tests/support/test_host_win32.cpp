#include "support/test_host.h"

#include <windows.h>

#include <optional>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/win32/wide.h"

namespace kelvo::test {

struct TestHost::Saved {
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> variables;
};

namespace {

std::optional<std::wstring> ReadVariable(const std::wstring& name) {
    DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(name.c_str(), value.data(), size);
    value.resize(size);
    return value;
}

}  // namespace

TestHost::TestHost(TestHostOptions) : saved_(new Saved) {
    auto scratch = platform::fs::MakeTempDir("", "kelvo-test-");
    if (!scratch) ADD_FAILURE() << "create scratch folder: " << scratch.error().Message();
    else scratch_ = *scratch;
}

TestHost::~TestHost() {
    if (!scratch_.empty()) platform::fs::RemoveAll(scratch_).Ignore();
    // Restore in reverse so a variable set twice gets its first saved value back.
    for (auto it = saved_->variables.rbegin(); it != saved_->variables.rend(); ++it)
        SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    delete saved_;
}

void TestHost::SetEnv(const std::string& name, const std::string& value) {
    std::wstring wideName = platform::win32::Widen(name);
    saved_->variables.emplace_back(wideName, ReadVariable(wideName));
    std::wstring wideValue = platform::win32::Widen(value);
    if (!SetEnvironmentVariableW(wideName.c_str(), value.empty() ? nullptr : wideValue.c_str()))
        ADD_FAILURE() << "set " << name << ": " << platform::win32::LastError().Message();
}

bool TestHost::IsSimulated() { return false; }

// Wine always hands out an elevated token; asking the token keeps this honest on real Windows.
bool TestHost::Elevated() const {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
                    elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

void TestHost::SetElevated(bool) { ADD_FAILURE() << "the elevation of a real Windows process cannot be changed"; }

std::filesystem::path TestHost::HostPath(const std::string&) const {
    ADD_FAILURE() << "HostPath is for the simulated host only";
    return {};
}

}  // namespace kelvo::test
