// Runtime versions as the EdgeUpdate record writes them, compared the way the locator decides whether a
// runtime is new enough.
#include <gtest/gtest.h>

#include "shell/webview2/runtime.h"

namespace kelvo::shell::webview2 {
namespace {

TEST(RuntimeVersion, ComparesFourPartVersionsNumerically) {
    struct Case {
        const char* a;
        const char* b;
        int want;  // sign of CompareVersions(a, b)
    } cases[] = {
        {"120.0.2210.91", "86.0.616.0", 1},
        {"86.0.616.0", "86.0.616.0", 0},
        {"86.0.615.99", "86.0.616.0", -1},
        {"86.0.1000.0", "86.0.616.0", 1},   // numbers, not text
        {"0.0.0.0", "86.0.616.0", -1},
        {"86.0.616", "86.0.616.0", -1},     // three parts: not a version
        {"86.0.616.0.1", "86.0.616.0", -1},
        {"86.0.x.0", "86.0.616.0", -1},
        {"", "86.0.616.0", -1},
        {"junk", "junk", 0},
    };
    for (const auto& c : cases) {
        int got = CompareVersions(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace kelvo::shell::webview2
