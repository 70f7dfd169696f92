// The simulated registry: the registry.json format other tools seed, the value types only a seed can
// make, and the refusals of a non-elevated process.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/registry.h"
#include "platform/simhost/host.h"
#include "platform/winerror.h"
#include "error_of.h"
#include "support/test_host.h"

namespace kelvo::platform::registry {
namespace {

using nlohmann::json;

void Seed(const json& doc) {
    ASSERT_FALSE(simhost::UpdateHostFile("registry.json", [&](json& current) {
        current = doc;
        return Error();
    }));
}

TEST(RegistrySimhost, ReadsEveryTypeOfASeededFile) {
    test::TestHost host;
    Seed(json::parse(R"({"views": {
        "64": {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion": {"values": {
                   "ProductName": {"type": "REG_SZ", "data": "Windows 10 Pro"},
                   "PathName": {"type": "REG_EXPAND_SZ", "data": "%SystemRoot%"},
                   "UBR": {"type": "REG_DWORD", "data": 4317},
                   "InstallTime": {"type": "REG_QWORD", "data": 133500000000000000},
                   "DigitalProductId": {"type": "REG_BINARY", "data": "a4000000"},
                   "Broken": {"type": "REG_DWORD", "data": "12"}}}},
        "32": {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TortoiseSVN": {"values": {
                   "InstallLocation": {"type": "REG_SZ", "data": "C:\\Program Files (x86)\\TortoiseSVN\\"}}}}}})"));

    auto key = OpenKey("software\\microsoft\\windows nt\\currentversion", View::Bit64, Access::Read);
    ASSERT_TRUE(key) << key.error().Message();
    struct StringCase { std::string_view name, data; ValueType type; } strings[] = {
        {"ProductName", "Windows 10 Pro", ValueType::String},
        {"PathName", "%SystemRoot%", ValueType::ExpandString},  // as stored, never expanded
    };
    for (auto c : strings) {
        auto value = key->ReadString(c.name);
        ASSERT_TRUE(value) << c.name << ": " << value.error().Message();
        EXPECT_EQ(value->data, c.data);
        EXPECT_EQ(value->type, c.type);
    }
    struct IntegerCase { std::string_view name; uint64_t data; ValueType type; } integers[] = {
        {"UBR", 4317, ValueType::Dword},
        {"InstallTime", 133500000000000000ull, ValueType::Qword},
    };
    for (auto c : integers) {
        auto value = key->ReadInteger(c.name);
        ASSERT_TRUE(value) << c.name << ": " << value.error().Message();
        EXPECT_EQ(value->data, c.data);
        EXPECT_EQ(value->type, c.type);
    }
    EXPECT_TRUE(HasWindowsError(test::ErrorOf(key->ReadString("DigitalProductId")), kErrorUnsupportedType));
    EXPECT_TRUE(HasWindowsError(test::ErrorOf(key->ReadInteger("DigitalProductId")), kErrorUnsupportedType));
    EXPECT_TRUE(HasWindowsError(test::ErrorOf(key->ReadInteger("Broken")), kErrorInvalidData));

    // A key implied by a deeper one exists; the 32-bit side is its own tree.
    EXPECT_TRUE(OpenKey("SOFTWARE\\Microsoft", View::Bit64, Access::Read).has_value());
    EXPECT_TRUE(OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TortoiseSVN", View::Bit32, Access::Read));
    EXPECT_FALSE(OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TortoiseSVN", View::Bit64, Access::Read));
}

TEST(RegistrySimhost, WritesKeepTheSeedFormat) {
    test::TestHost host({.elevated = true});
    Seed(json::parse(R"({"views": {"64": {}, "32": {}}})"));
    {
        auto key = CreateKey("SOFTWARE\\Policies\\Tailscale", View::Bit64);
        ASSERT_TRUE(key) << key.error().Message();
        ASSERT_FALSE(key->WriteString("LoginURL", "https://hs.example.org"));
        ASSERT_FALSE(key->WriteDword("Flags", 3));
    }
    std::ifstream in(host.Root() / "registry.json");
    json doc = json::parse(in);
    json want = json::parse(R"({"LoginURL": {"type": "REG_SZ", "data": "https://hs.example.org"},
                                "Flags": {"type": "REG_DWORD", "data": 3}})");
    EXPECT_EQ(doc["views"]["64"]["SOFTWARE\\Policies\\Tailscale"]["values"], want) << doc.dump(2);
}

TEST(RegistrySimhost, ANonElevatedProcessReadsButCannotWrite) {
    test::TestHost host({.elevated = true});
    {
        auto key = CreateKey("SOFTWARE\\Policies\\Tailscale", View::Bit64);
        ASSERT_TRUE(key);
        ASSERT_FALSE(key->WriteString("LoginURL", "https://hs.example.org"));
    }
    host.SetElevated(false);
    struct Case { std::string_view what; Error err; } cases[] = {
        {"create", test::ErrorOf(CreateKey("SOFTWARE\\Policies\\Tailscale", View::Bit64))},
        {"create new", test::ErrorOf(CreateKey("SOFTWARE\\Kelvo", View::Bit64))},
        {"open for writing", test::ErrorOf(OpenKey("SOFTWARE\\Policies\\Tailscale", View::Bit64, Access::ReadWrite))},
        {"delete tree", DeleteKeyTree("SOFTWARE\\Policies\\Tailscale", View::Bit64)},
    };
    for (const auto& c : cases) EXPECT_TRUE(HasWindowsError(c.err, kErrorAccessDenied)) << c.what << ": " << c.err.Message();
    auto key = OpenKey("SOFTWARE\\Policies\\Tailscale", View::Bit64, Access::Read);
    ASSERT_TRUE(key) << key.error().Message();
    EXPECT_EQ(key->ReadString("LoginURL").value_or(StringValue{}).data, "https://hs.example.org");
}

}  // namespace
}  // namespace kelvo::platform::registry
