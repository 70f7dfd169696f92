#include <gtest/gtest.h>

#include "system/device_info.h"

namespace kelvo::system {
namespace {

TEST(CleanIdentifier, StripsWhiteSpaceThenBraces) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"{6F1A-22}\r\n", "6F1A-22"},
        {"  {{}6f1a-22}}  ", "6f1a-22"},
        {"{}", ""},
        {" { } ", " "},  // braces go after the white space, so the inner space stays
        {"ab{c}d", "ab{c}d"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanIdentifier(c.in), c.want) << c.in;
}

TEST(DeviceInfoJSON, LeavesOutEmptyMembers) {
    nlohmann::ordered_json fixedOnly = DeviceInfo{.OperatingSystem = "Windows", .SystemArchitecture = "amd64"};
    EXPECT_EQ(fixedOnly.dump(), R"({"operating_system":"Windows","system_architecture":"amd64"})");
    nlohmann::ordered_json full = DeviceInfo{"ana", "Ana Example", "PC", "guid", "Windows", "Windows 11 Pro",
                                             "amd64", "uuid", "pid", "msid"};
    EXPECT_EQ(full.dump(),
              R"({"username":"ana","user_name":"Ana Example","computer_name":"PC","computer_id":"guid",)"
              R"("operating_system":"Windows","operating_system_version":"Windows 11 Pro","system_architecture":"amd64",)"
              R"("hardware_id":"uuid","windows_id":"pid","microsoft_id":"msid"})");
}

}  // namespace
}  // namespace kelvo::system
