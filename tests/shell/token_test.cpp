#include <set>

#include <gtest/gtest.h>

#include "shell/token.h"

namespace kelvo::shell {
namespace {

TEST(TokensEqual, AcceptsOnlyTheExactToken) {
    const std::string token(64, 'a');
    struct Case {
        std::string presented;
        bool want;
    } cases[] = {
        {token, true},
        {"", false},
        {token.substr(0, 63), false},
        {token + "a", false},
        {std::string(63, 'a') + "b", false},
        {"b" + std::string(63, 'a'), false},
        {std::string(64, 'A'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(TokensEqual(c.presented, token), c.want) << c.presented;
    EXPECT_FALSE(TokensEqual("", "")) << "an empty expected token matches nothing";
}

TEST(NewToken, IsLongHexAndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        Result<std::string> token = NewToken();
        ASSERT_TRUE(token) << token.error().Message();
        EXPECT_EQ(token->size(), 64u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace kelvo::shell
