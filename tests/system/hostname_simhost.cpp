// The overlay host name of this computer, from the computer name the simulated host reports.
#include <gtest/gtest.h>

#include "platform/simhost/host.h"
#include "support/test_host.h"
#include "system/hostname.h"

namespace kelvo::system {
namespace {

TEST(DefaultHostname, ComesFromTheComputerNameOrElseIsTheFallback) {
    test::TestHost host;
    struct Case {
        std::optional<std::string> computerName;  // absent: the host cannot tell its name
        std::string want;
    } cases[] = {
        {"DESKTOP-7Q2ABC", "desktop-7q2abc"},
        {" B\xC3\xBCro PC ", "buro-pc"},
        {"-__-", "kelvo-device"},
        {"(.)", "kelvo-device"},
        {"\xE2\x80\x94\xE2\x80\x94", "kelvo-device"},  // two em dashes: no letter, no digit
        {"   ", "kelvo-device"},
        {"", "kelvo-device"},
        {std::nullopt, "kelvo-device"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(platform::simhost::UpdateHostFile("host.json", [&](nlohmann::json& hostFile) {
            if (c.computerName)
                hostFile["computer_name"] = *c.computerName;
            else
                hostFile.erase("computer_name");
            return Error();
        }));
        EXPECT_EQ(DefaultHostname(), c.want) << c.computerName.value_or("(none)");
    }
}

}  // namespace
}  // namespace kelvo::system
