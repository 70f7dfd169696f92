// A fresh simulated host answers the registry reads of the device identity exactly as Windows 11
// does: the seeded registry.json and the registry facility agree on one format.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/winerror.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

using FreshHostRegistry = test::HostTest;

TEST_F(FreshHostRegistry, IdentityValuesReadThroughTheRegistry) {
    using registry::View;
    auto version = registry::OpenKey("software\\microsoft\\WINDOWS NT\\CurrentVersion", View::Bit64, registry::Access::Read);
    ASSERT_TRUE(version) << version.error().Message();
    struct Case { const char* name; const char* want; } strings[] = {
        {"ProductName", "Windows 10 Pro"}, {"DisplayVersion", "23H2"}, {"ReleaseId", "2009"},
        {"CurrentBuild", "22631"}, {"EditionID", "Professional"},
    };
    for (const auto& c : strings) EXPECT_EQ(version->ReadString(c.name).value_or(registry::StringValue{}).data, c.want) << c.name;
    auto ubr = version->ReadInteger("UBR");
    ASSERT_TRUE(ubr) << ubr.error().Message();
    EXPECT_EQ(ubr->type, registry::ValueType::Dword);
    EXPECT_GT(ubr->data, 0u);
    auto ubrAsString = version->ReadString("UBR");
    ASSERT_FALSE(ubrAsString);
    EXPECT_TRUE(HasWindowsError(ubrAsString.error(), kErrorUnsupportedType));

    for (const char* path : {"SOFTWARE\\Microsoft\\Cryptography", "SOFTWARE\\Microsoft\\SQMClient",
                             "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate"}) {
        auto key = registry::OpenKey(path, View::Bit64, registry::Access::Read);
        ASSERT_TRUE(key) << path << ": " << key.error().Message();
        auto names = key->ValueNames();
        ASSERT_TRUE(names && names->size() == 1) << path;
        EXPECT_FALSE(key->ReadString((*names)[0]).value_or(registry::StringValue{}).data.empty()) << path;
    }
    auto guid32 = registry::OpenKey("SOFTWARE\\Microsoft\\Cryptography", View::Bit32, registry::Access::Read);
    ASSERT_TRUE(guid32) << guid32.error().Message();
    auto missing = guid32->ReadString("MachineGuid");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(HasWindowsError(missing.error(), kErrorFileNotFound));
}

}  // namespace
}  // namespace kelvo::platform
