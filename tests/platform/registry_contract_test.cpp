// The registry contract, run against the simulated host and, under Wine, the real registry. Wine always
// runs elevated, so refused writes are covered by registry_simhost.cpp only.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/winerror.h"
#include "error_of.h"
#include "support/test_host.h"

namespace kelvo::platform::registry {
namespace {

// A key of its own per test: under Wine every test program shares one registry.
std::string UniqueKeyPath(std::string_view test) {
    std::random_device random;
    return fmt::format("SOFTWARE\\KelvoPlatformTests\\{}-{:08x}", test, random());
}

class RegistryContract : public ::testing::Test {
protected:
    test::TestHost host{{.elevated = true}};
    std::string path = UniqueKeyPath(::testing::UnitTest::GetInstance()->current_test_info()->name());

    void TearDown() override {
        for (View view : {View::Bit64, View::Bit32}) DeleteKeyTree(path, view).Ignore();
    }
};

TEST_F(RegistryContract, WritesReadsListsAndDeletesValuesInEachView) {
    for (View view : {View::Bit64, View::Bit32, View::Default}) {
        SCOPED_TRACE(static_cast<int>(view));
        auto key = CreateKey(path, view);
        ASSERT_TRUE(key) << key.error().Message();
        ASSERT_FALSE(key->WriteString("LoginURL", "https://headscale.example.org:8443"));
        ASSERT_FALSE(key->WriteDword("UBR", 4317));

        auto text = key->ReadString("LoginURL");
        ASSERT_TRUE(text) << text.error().Message();
        EXPECT_EQ(text->data, "https://headscale.example.org:8443");
        EXPECT_EQ(text->type, ValueType::String);
        auto number = key->ReadInteger("UBR");
        ASSERT_TRUE(number) << number.error().Message();
        EXPECT_EQ(number->data, 4317u);
        EXPECT_EQ(number->type, ValueType::Dword);
        EXPECT_EQ(key->TypeOf("UBR").value_or(ValueType::None), ValueType::Dword);

        auto names = key->ValueNames();
        ASSERT_TRUE(names) << names.error().Message();
        EXPECT_EQ(names->size(), 2u);

        // A fresh handle sees what the first one wrote.
        auto reader = OpenKey(path, view, Access::Read);
        ASSERT_TRUE(reader) << reader.error().Message();
        EXPECT_EQ(reader->ReadString("LoginURL").value_or(StringValue{}).data, "https://headscale.example.org:8443");

        ASSERT_FALSE(key->DeleteValue("LoginURL"));
        EXPECT_TRUE(HasWindowsError(test::ErrorOf(key->ReadString("LoginURL")), kErrorFileNotFound));
        EXPECT_TRUE(HasWindowsError(key->DeleteValue("LoginURL"), kErrorFileNotFound));
        key->Close();
        reader->Close();

        ASSERT_FALSE(DeleteKeyTree(path, view));
        EXPECT_TRUE(HasWindowsError(test::ErrorOf(OpenKey(path, view, Access::Read)), kErrorFileNotFound));
    }
}

TEST_F(RegistryContract, TheTwoViewsAreSeparateAndDefaultIsTheNativeOne) {
    {
        auto native = CreateKey(path, View::Bit64);
        ASSERT_TRUE(native) << native.error().Message();
        ASSERT_FALSE(native->WriteString("Side", "64"));
    }
    auto seen32 = OpenKey(path, View::Bit32, Access::Read);
    EXPECT_TRUE(HasWindowsError(test::ErrorOf(seen32), kErrorFileNotFound));
    auto seenDefault = OpenKey(path, View::Default, Access::Read);
    ASSERT_TRUE(seenDefault) << seenDefault.error().Message();
    EXPECT_EQ(seenDefault->ReadString("Side").value_or(StringValue{}).data, "64");

    auto wow = CreateKey(path, View::Bit32);
    ASSERT_TRUE(wow) << wow.error().Message();
    ASSERT_FALSE(wow->WriteString("Side", "32"));
    EXPECT_EQ(seenDefault->ReadString("Side").value_or(StringValue{}).data, "64");
    EXPECT_EQ(wow->ReadString("Side").value_or(StringValue{}).data, "32");
}

TEST_F(RegistryContract, AValueOfAnotherTypeIsUnsupported) {
    auto key = CreateKey(path, View::Bit64);
    ASSERT_TRUE(key) << key.error().Message();
    ASSERT_FALSE(key->WriteString("Text", "4317"));
    ASSERT_FALSE(key->WriteDword("Number", 7));
    EXPECT_TRUE(HasWindowsError(test::ErrorOf(key->ReadInteger("Text")), kErrorUnsupportedType));
    EXPECT_TRUE(HasWindowsError(test::ErrorOf(key->ReadString("Number")), kErrorUnsupportedType));
    // Rewriting a value changes its type.
    ASSERT_FALSE(key->WriteDword("Text", 9));
    EXPECT_EQ(key->ReadInteger("Text").value_or(IntegerValue{}).data, 9u);
}

TEST_F(RegistryContract, MissingKeysAndValuesAreFileNotFound) {
    struct Case { std::string_view what; Error err; } cases[] = {
        {"open missing key", test::ErrorOf(OpenKey(path + "\\Absent", View::Bit64, Access::Read))},
        {"open missing key for writing", test::ErrorOf(OpenKey(path + "\\Absent", View::Bit64, Access::ReadWrite))},
        {"delete missing tree", DeleteKeyTree(path + "\\Absent", View::Bit64)},
    };
    for (const auto& c : cases) EXPECT_TRUE(HasWindowsError(c.err, kErrorFileNotFound)) << c.what << ": " << c.err.Message();

    auto key = CreateKey(path, View::Bit64);
    ASSERT_TRUE(key) << key.error().Message();
    EXPECT_TRUE(HasWindowsError(test::ErrorOf(key->ReadString("Absent")), kErrorFileNotFound));
    EXPECT_TRUE(HasWindowsError(test::ErrorOf(key->ReadInteger("Absent")), kErrorFileNotFound));
    EXPECT_TRUE(HasWindowsError(test::ErrorOf(key->TypeOf("Absent")), kErrorFileNotFound));
}

TEST_F(RegistryContract, KeyPathsAndValueNamesIgnoreLetterCase) {
    {
        auto key = CreateKey(path + "\\Policies\\Tailscale", View::Bit64);
        ASSERT_TRUE(key) << key.error().Message();
        ASSERT_FALSE(key->WriteString("LoginURL", "first"));
        // Writing under another spelling replaces the value instead of adding a second one.
        ASSERT_FALSE(key->WriteString("loginurl", "second"));
        auto names = key->ValueNames();
        ASSERT_TRUE(names);
        EXPECT_EQ(names->size(), 1u);
    }
    std::string shouted = path + "\\POLICIES\\tailscale";
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto key = OpenKey(shouted, View::Bit64, Access::Read);
    ASSERT_TRUE(key) << key.error().Message();
    EXPECT_EQ(key->ReadString("LOGINURL").value_or(StringValue{}).data, "second");
}

TEST_F(RegistryContract, AReadOnlyHandleRefusesWrites) {
    { ASSERT_TRUE(CreateKey(path, View::Bit64)); }
    auto key = OpenKey(path, View::Bit64, Access::Read);
    ASSERT_TRUE(key) << key.error().Message();
    EXPECT_TRUE(HasWindowsError(key->WriteString("Name", "x"), kErrorAccessDenied));
    EXPECT_TRUE(HasWindowsError(key->WriteDword("Name", 1), kErrorAccessDenied));
}

TEST_F(RegistryContract, DeletingATreeRemovesSubkeysButKeepsTheParent) {
    {
        auto child = CreateKey(path + "\\Child\\Grandchild", View::Bit64);
        ASSERT_TRUE(child) << child.error().Message();
        ASSERT_FALSE(child->WriteString("Name", "x"));
    }
    ASSERT_FALSE(DeleteKeyTree(path + "\\Child", View::Bit64));
    EXPECT_TRUE(HasWindowsError(test::ErrorOf(OpenKey(path + "\\Child\\Grandchild", View::Bit64, Access::Read)),
                                kErrorFileNotFound));
    EXPECT_TRUE(OpenKey(path, View::Bit64, Access::Read).has_value());
}

// An installer registers under Uninstall\{ProductCode}, a new code per release: found only by listing.
TEST_F(RegistryContract, SubkeysAreListedOnceEachWithTheirSpelling) {
    ASSERT_TRUE(CreateKey(path + "\\{1A2B3C4D-0000-1111-2222-333344445555}", View::Bit64));
    ASSERT_TRUE(CreateKey(path + "\\TortoiseSVN\\Deeper\\Still", View::Bit64));
    ASSERT_TRUE(CreateKey(path + "\\tortoisesvn\\Other", View::Bit64));
    ASSERT_TRUE(CreateKey(path + "\\OnlyIn32", View::Bit32));
    auto key = OpenKey(path, View::Bit64, Access::Read);
    ASSERT_TRUE(key) << key.error().Message();
    auto names = key->SubkeyNames();
    ASSERT_TRUE(names) << names.error().Message();
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"TortoiseSVN", "{1A2B3C4D-0000-1111-2222-333344445555}"}));

    auto leaf = OpenKey(path + "\\TortoiseSVN\\Deeper\\Still", View::Bit64, Access::Read);
    ASSERT_TRUE(leaf);
    auto none = leaf->SubkeyNames();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(RegistryContract, ClosedHandlesAreInvalid) {
    auto key = CreateKey(path, View::Bit64);
    ASSERT_TRUE(key);
    Key moved = std::move(*key);
    EXPECT_TRUE(moved.IsOpen());
    moved.Close();
    EXPECT_FALSE(moved.IsOpen());
    EXPECT_TRUE(HasWindowsError(test::ErrorOf(moved.ReadString("x")), kErrorInvalidHandle));
}

}  // namespace
}  // namespace kelvo::platform::registry
