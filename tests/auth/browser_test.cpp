#include <gtest/gtest.h>

#include "auth/browser.h"

namespace kelvo::auth {
namespace {

TEST(OpenBrowser, HandsOnlyWebAddressesToTheProtocolHandler) {
    struct Case { std::string address; bool opened; } cases[] = {
        {"https://members.example/auth/check?callback=http%3A%2F%2F127.0.0.1%3A1%2F&state=a-b_c", true},
        {"http://127.0.0.1:9090/auth/check?x=1&y=$(calc)", true},
        {"HTTPS://members.example/", true},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"C:\\Windows\\System32\\calc.exe", false},
        {"calc.exe", false},
        {"javascript:alert(1)", false},
        {"ms-settings:", false},
        {"https:///no-host", false},
        {"https://members.example/a b", false},
        {"https://members.example/\" C:\\evil.exe", false},
        {"https://members.example/\tx", false},
        {"https://members.example/\xc3\xa4", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(!checkBrowserURL(c.address), c.opened) << c.address;
    EXPECT_EQ(checkBrowserURL("file:///x").Message(),
              "refusing to open \"file:///x\" in the browser: only http and https addresses are opened");
}

TEST(OpenBrowser, RefusedAddressStartsNothing) {
    Error err = OpenBrowser(Context::Background(), "calc.exe");
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("refusing to open"), std::string::npos) << err.Message();
}

TEST(OpenBrowser, EndedContextStartsNothing) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    EXPECT_EQ(OpenBrowser(ctx, "https://members.example/").Message(), "context canceled");
}

}  // namespace
}  // namespace kelvo::auth
