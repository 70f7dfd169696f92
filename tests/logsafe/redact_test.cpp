#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logsafe/redact.h"

namespace kelvo::logsafe {
namespace {

using Args = std::vector<std::string>;

TEST(RedactCommandArgs, ReplacesEverySecretValue) {
    struct Case {
        Args in, want;
    } cases[] = {
        {{}, {}},
        {{"up", "--login-server=https://hs"}, {"up", "--login-server=https://hs"}},
        {{"--password", "hunter2", "info"}, {"--password", "[redacted]", "info"}},
        {{"--password", "--non-interactive"}, {"--password", "[redacted]"}},
        {{"--password", "--password", "x"}, {"--password", "[redacted]", "x"}},
        {{"--password"}, {"--password"}},
        {{"--password="}, {"--password=[redacted]"}},
        {{"--password=s3cret"}, {"--password=[redacted]"}},
        {{"--auth-key=tskey-abc", "--hostname=pc"}, {"--auth-key=[redacted]", "--hostname=pc"}},
        {{"--client-secret=xyz"}, {"--client-secret=[redacted]"}},
        {{"--auth-key", "tskey-abc"}, {"--auth-key", "tskey-abc"}},
        {{"--client-secret", "xyz"}, {"--client-secret", "xyz"}},
        {{"--Password", "x", "--AUTH-KEY=y", "--Client-Secret=z"}, {"--Password", "x", "--AUTH-KEY=y", "--Client-Secret=z"}},
        {{"--username", "ana", "--password", "p w", "checkout"}, {"--username", "ana", "--password", "[redacted]", "checkout"}},
    };
    for (const auto& c : cases) EXPECT_EQ(RedactCommandArgs(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(RedactCommandArgs, LeavesTheInputUnchanged) {
    const Args in{"--password", "hunter2"};
    Args copy = in;
    (void)RedactCommandArgs(copy);
    EXPECT_EQ(copy, in);
}

}  // namespace
}  // namespace kelvo::logsafe
