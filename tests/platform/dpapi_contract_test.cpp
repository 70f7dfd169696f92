// Data protection for the current user, on the simulated host and on Windows (Wine).
#include <gtest/gtest.h>

#include "platform/dpapi.h"
#include "platform/winerror.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

using DpapiContract = test::HostTest;

TEST_F(DpapiContract, RoundTripsAnyBytes) {
    std::string large(200 * 1024, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 + 7);
    struct Case { std::string name, plain; } cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"with NULs", std::string("a\0b\0\xff", 5)},
        {"json", R"({"svn_password":"p4ss","headscale_key":"k"})"},
        {"200 KiB", large},
    };
    for (const auto& c : cases) {
        auto blob = dpapi::Protect(c.plain);
        ASSERT_TRUE(blob) << c.name << ": " << blob.error().Message();
        EXPECT_FALSE(blob->empty()) << c.name;
        if (c.plain.size() >= 8) {  // a shorter input may turn up in random bytes by chance
            EXPECT_EQ(blob->find(c.plain), std::string::npos) << c.name << " left in the clear";
        }
        auto plain = dpapi::Unprotect(*blob);
        ASSERT_TRUE(plain) << c.name << ": " << plain.error().Message();
        EXPECT_EQ(*plain, c.plain) << c.name;
    }
}

TEST_F(DpapiContract, SameInputGivesDifferentBlobs) {
    auto first = dpapi::Protect("same secret");
    auto second = dpapi::Protect("same secret");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
}

TEST_F(DpapiContract, RefusesDamagedBlobs) {
    auto blob = dpapi::Protect("the hand-off record");
    ASSERT_TRUE(blob) << blob.error().Message();
    std::string lastFlipped = *blob;
    lastFlipped.back() = static_cast<char>(lastFlipped.back() ^ 0x01);
    std::string middleFlipped = *blob;
    middleFlipped[middleFlipped.size() / 2] = static_cast<char>(middleFlipped[middleFlipped.size() / 2] ^ 0x40);
    struct Case { std::string name, blob; } cases[] = {
        {"last byte flipped", lastFlipped},
        {"middle byte flipped", middleFlipped},
        {"truncated", blob->substr(0, blob->size() - 10)},
        {"garbage", "this is not a protected blob"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        auto plain = dpapi::Unprotect(c.blob);
        EXPECT_FALSE(plain) << c.name << " was accepted";
        if (!plain) {
            EXPECT_TRUE(WindowsErrorCode(plain.error()).has_value()) << c.name << ": " << plain.error().Message();
        }
    }
}

}  // namespace
}  // namespace kelvo::platform
