// Value types the facility reads but does not write, made with the raw Windows calls.
#include <windows.h>

#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "error_of.h"
#include "platform/registry.h"
#include "platform/win32/wide.h"
#include "platform/winerror.h"

namespace kelvo::platform::registry {
namespace {

TEST(RegistryWin32, ReadsExpandStringsQwordsAndRefusesBinary) {
    std::random_device random;
    std::string path = fmt::format("SOFTWARE\\KelvoPlatformTests\\RawTypes-{:08x}", random());
    std::wstring widePath = win32::Widen(path);
    HKEY raw = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, widePath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                              nullptr, &raw, nullptr),
              ERROR_SUCCESS);
    const wchar_t expand[] = L"%SystemRoot%\\System32";
    uint64_t qword = 133500000000000000ull;
    const BYTE binary[] = {0xa4, 0, 0, 0};
    // Stored without its terminating NUL, as some installers write strings.
    const wchar_t unterminated[] = {L'a', L'b', L'c'};
    RegSetValueExW(raw, L"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand), sizeof expand);
    RegSetValueExW(raw, L"Time", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&qword), sizeof qword);
    RegSetValueExW(raw, L"Blob", 0, REG_BINARY, binary, sizeof binary);
    RegSetValueExW(raw, L"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated), sizeof unterminated);
    RegCloseKey(raw);

    auto key = OpenKey(path, View::Bit64, Access::Read);
    ASSERT_TRUE(key) << key.error().Message();
    auto path32 = key->ReadString("Path");
    ASSERT_TRUE(path32) << path32.error().Message();
    EXPECT_EQ(path32->data, "%SystemRoot%\\System32");
    EXPECT_EQ(path32->type, ValueType::ExpandString);
    EXPECT_EQ(key->ReadString("Bare").value_or(StringValue{}).data, "abc");
    auto time = key->ReadInteger("Time");
    ASSERT_TRUE(time) << time.error().Message();
    EXPECT_EQ(time->data, qword);
    EXPECT_EQ(time->type, ValueType::Qword);
    EXPECT_TRUE(HasWindowsError(test::ErrorOf(key->ReadString("Blob")), kErrorUnsupportedType));
    EXPECT_TRUE(HasWindowsError(test::ErrorOf(key->ReadInteger("Blob")), kErrorUnsupportedType));
    key->Close();
    EXPECT_FALSE(DeleteKeyTree(path, View::Bit64));
}

}  // namespace
}  // namespace kelvo::platform::registry
