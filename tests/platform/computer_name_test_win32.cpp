// The computer's name as the device record and the Tailscale host name use it: the DNS host name, whole,
// as Windows keeps it for the network (Tcpip\Parameters "Hostname"), not the NetBIOS name cut to 15
// characters. Run once more with a long host name (computer_name.cmake), which must come back whole.
#include <windows.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/win32/wide.h"

namespace kelvo::platform::env {
namespace {

std::string NetworkHostName() {
    wchar_t buffer[256];
    DWORD size = sizeof buffer;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", L"Hostname",
                       RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return {};
    return win32::Narrow(buffer);
}

TEST(ComputerName, IsTheDnsHostNameKeptWhole) {
    Result<std::string> name = ComputerName();
    ASSERT_TRUE(name) << name.error().Message();
    std::string network = NetworkHostName();
    ASSERT_FALSE(network.empty());
    EXPECT_EQ(*name, network);
    if (const char* expected = std::getenv("KELVO_TEST_DNS_HOSTNAME")) {
        EXPECT_EQ(*name, expected);
        EXPECT_GT(name->size(), 15u);
    }
}

}  // namespace
}  // namespace kelvo::platform::env
