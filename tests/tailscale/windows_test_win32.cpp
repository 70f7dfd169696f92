// The Windows side under Wine: the policy in the real registry, the key file's access rule read back
// from its security descriptor, the exact arguments a Windows child receives, and the signature check
// of a file Windows cannot trust.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/authenticode.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/winerror.h"
#include "tailscale/command_runner.h"
#include "tailscale/policy.h"
#include "tailscale/registration.h"

namespace kelvo::tailscale {
namespace {

namespace registry = platform::registry;

std::wstring widen(const std::string& text) {
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// The build folder as Wine sees it (Z: is the Unix root).
std::string buildFolder() {
    const char* build = std::getenv("KELVO_BUILD_DIR");
    std::string path = build ? build : "";
    if (!path.empty() && path.front() == '/') {
        for (char& c : path)
            if (c == '/') c = '\\';
        path = "Z:" + path;
    }
    return path;
}

Settings policySettings(std::string url) {
    Settings settings;
    settings.headscaleURL = std::move(url);
    return settings;
}

TEST(TailscaleWindows, PolicyIsWrittenAndComparedInTheRealRegistry) {
    registry::DeleteKeyTree(kPolicyKey, registry::View::Default).Ignore();  // a missing key is fine
    const Settings settings = policySettings("https://hs.kelvo.example.org");
    EXPECT_FALSE(policyConfigured(settings).configured);
    ASSERT_FALSE(applyPolicy(Context::Background(), settings, logsafe::Logger()));
    ASSERT_FALSE(applyPolicy(Context::Background(), settings, logsafe::Logger()));
    PolicyCheck check = policyConfigured(settings);
    EXPECT_TRUE(check.configured) << check.message;

    HKEY raw = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Tailscale", 0, KEY_READ | KEY_WOW64_64KEY, &raw),
              ERROR_SUCCESS);
    for (const PolicyValue& value : desiredPolicyValues(settings.headscaleURL)) {
        DWORD type = 0;
        wchar_t data[512] = {};
        DWORD size = sizeof data;
        ASSERT_EQ(::RegQueryValueExW(raw, widen(std::string(value.name)).c_str(), nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &size),
                  ERROR_SUCCESS)
            << value.name;
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << value.name;
        EXPECT_EQ(std::wstring(data), widen(value.data)) << value.name;
    }
    ::RegCloseKey(raw);

    EXPECT_FALSE(policyConfigured(policySettings("https://HS.kelvo.example.org")).configured);
    registry::DeleteKeyTree(kPolicyKey, registry::View::Default).Ignore();
}

TEST(TailscaleWindows, TheKeyFileGrantsOnlyTheCurrentUser) {
    Result<std::string> path = writeAuthKeyFile("hskey-secret");
    ASSERT_TRUE(path) << path.error().Message();
    EXPECT_EQ(platform::fs::ReadFile(*path).value_or(""), "hskey-secret");
    EXPECT_NE(path->find("\\kelvo-connect-authkey-"), std::string::npos);

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(widen(*path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &dacl, nullptr, &descriptor),
              ERROR_SUCCESS);
    ASSERT_NE(dacl, nullptr) << "a null DACL would grant everyone";
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE buffer[256];
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    ::CloseHandle(token);
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;

    bool grantsUser = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
        wchar_t* text = nullptr;
        ::ConvertSidToStringSidW(sid, &text);
        std::wstring name = text ? text : L"";
        ::LocalFree(text);
        EXPECT_TRUE(name != L"S-1-1-0" && name != L"S-1-5-11" && name != L"S-1-5-32-545")
            << "a group of users may open the key file";
        if (::EqualSid(sid, user)) grantsUser = true;
    }
    EXPECT_TRUE(grantsUser);
    // Wine keeps file security as Unix mode bits: it adds SYSTEM and drops the protected flag. On
    // Windows the rule is exactly one entry for the user, protected from inheritance.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const bool underWine = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    if (!underWine) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
        EXPECT_TRUE(control & SE_DACL_PROTECTED) << "inherited entries would widen the access";
        EXPECT_EQ(dacl->AceCount, 1);
    }
    ::LocalFree(descriptor);
    ASSERT_FALSE(platform::fs::RemoveFile(*path));
}

TEST(TailscaleWindows, AWindowsChildReceivesExactlyTheArguments) {
    const std::string fake = buildFolder() + "\\tools\\fakes\\tailscale\\tailscale.exe";
    ASSERT_TRUE(platform::fs::Exists(fake)) << fake;
    // The stand-in keeps its state under ProgramData: give it a folder of its own.
    Result<std::string> programData = platform::fs::MakeTempDir("", "kelvo-programdata-");
    ASSERT_TRUE(programData);
    ASSERT_TRUE(::SetEnvironmentVariableW(L"ProgramData", widen(*programData).c_str()));

    const std::vector<std::string> args{
        "up", "--reset", "--login-server=https://hs.kelvo.example.org",
        "--auth-key=file:C:\\Users\\Ana Example\\AppData\\Local\\Temp\\kelvo-connect-authkey-42.txt",
        "--hostname=büro-pc", "--exit-node=", "", "say \"hi\"", "C:\\trailing slash\\", "a\\\\b\"c"};
    Result<std::string> output = runCommand(Context::Background(), fake, args, true, std::chrono::seconds(60),
                                            logsafe::Logger());
    ASSERT_FALSE(output);  // the stand-in refuses the made-up flags, after recording them
    EXPECT_EQ(output.error().Message(), "exit status 2") << "a redacted command carries no output";

    Result<std::string> state = platform::fs::ReadFile(*programData + "\\Tailscale\\kelvo-fake-state.json");
    ASSERT_TRUE(state) << state.error().Message();
    nlohmann::json doc = nlohmann::json::parse(*state);
    EXPECT_EQ(doc["invocations"].back().get<std::vector<std::string>>(), args);
    ::SetEnvironmentVariableW(L"ProgramData", nullptr);
    platform::fs::RemoveAll(*programData).Ignore();
}

TEST(TailscaleWindows, AnUnsignedProgramIsNotTrusted) {
    const std::string fake = buildFolder() + "\\tools\\fakes\\tailscale\\tailscale.exe";
    Result<platform::authenticode::Signer> signer = platform::authenticode::Verify(fake);
    ASSERT_FALSE(signer);
    EXPECT_TRUE(platform::WindowsErrorCode(signer.error()).has_value()) << signer.error().Message();
}

}  // namespace
}  // namespace kelvo::tailscale
