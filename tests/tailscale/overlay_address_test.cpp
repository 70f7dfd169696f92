// Which addresses mark this computer as joined to the overlay network, and the policy table.
#include <gtest/gtest.h>

#include <map>

#include "platform/authenticode.h"
#include "tailscale/policy.h"
#include "tailscale/status.h"

namespace kelvo::tailscale {
namespace {

TEST(HasKelvoIP, AcceptsOnlyIPv4AddressesInsideTheRange) {
    struct Case { std::vector<std::string> addresses; bool want; } cases[] = {
        {{"100.64.0.255"}, true},
        {{"100.64.0.1", "fd7a:115c:a1e0::1"}, true},
        {{"100.64.1.1"}, false},
        {{"fd7a:115c:a1e0::1", "fe80::1"}, false},
        {{"::ffff:100.64.0.5"}, false},
        {{"not an address", "100.64.0.7"}, true},
        {{"100.64.0.07", "100.64.0"}, false},
        {{}, false},
    };
    for (const auto& [addresses, want] : cases)
        EXPECT_EQ(hasKelvoIP("100.64.0.0/24", addresses), want) << ::testing::PrintToString(addresses);
}

TEST(HasKelvoIP, AnUnparsableRangeMatchesNothing) {
    EXPECT_FALSE(hasKelvoIP("100.64.0.0", {"100.64.0.1"}));
    EXPECT_FALSE(hasKelvoIP("", {"100.64.0.1"}));
}

TEST(DesiredPolicyValues, AreTheTwelveRowsWithTheControlServer) {
    std::map<std::string, std::string> got;
    for (const PolicyValue& value : desiredPolicyValues("https://hs.kelvo.example.org"))
        got.emplace(std::string(value.name), value.data);
    const std::map<std::string, std::string> want{
        {"AllowIncomingConnections", "never"}, {"AdvertiseExitNode", "never"}, {"UseTailscaleDNSSettings", "never"},
        {"UseTailscaleSubnets", "never"},      {"UnattendedMode", "always"},   {"AdminConsole", "hide"},
        {"NetworkDevices", "hide"},            {"ExitNodesPicker", "hide"},    {"OnboardingFlow", "hide"},
        {"PreferencesMenu", "hide"},           {"TestMenu", "hide"},           {"LoginURL", "https://hs.kelvo.example.org"},
    };
    EXPECT_EQ(got, want);
}

TEST(CommonNameOf, FindsTheCommonNameInASubject) {
    struct Case { std::string_view subject, want; } cases[] = {
        {"CN=Tailscale Inc., O=Tailscale Inc., C=CA", "Tailscale Inc."},
        {"C=CA, O=Tailscale Inc., CN=Tailscale Inc.", "Tailscale Inc."},
        {"CN=\"Kelvo, Team\", O=Kelvo", "Kelvo, Team"},
        {"O=No Name", ""},
    };
    for (auto [subject, want] : cases) EXPECT_EQ(platform::authenticode::CommonNameOf(subject), want) << subject;
}

}  // namespace
}  // namespace kelvo::tailscale
