#include <gtest/gtest.h>

#include "core/error.h"
#include "core/result.h"

namespace kelvo {
namespace {

class CodedError final : public ErrorNode {
public:
    explicit CodedError(int code) : code(code) {}
    std::string Message() const override { return "exit status " + std::to_string(code); }
    int code;
};

Error Coded(int code) { return Error(std::make_shared<CodedError>(code)); }

TEST(Errors, WrapKeepsTheCauseReachableAndItsTextInPlace) {
    Error cause = Coded(2);
    Error wrapped = errors::Wrap(cause, "unable to start {} service: %w", "Tailscale");
    Error outer = errors::Wrap(wrapped, "%w: {}", "line of output");
    EXPECT_EQ(wrapped.Message(), "unable to start Tailscale service: exit status 2");
    EXPECT_EQ(outer.Message(), "unable to start Tailscale service: exit status 2: line of output");
    ASSERT_NE(errors::As<CodedError>(outer), nullptr);
    EXPECT_EQ(errors::As<CodedError>(outer)->code, 2);
    EXPECT_TRUE(errors::Is(outer, cause));
    EXPECT_FALSE(errors::Is(outer, Coded(2)));
}

TEST(Errors, CauseTextIsNeverReadAsAFormat) {
    Error cause = errors::New("odd {} text with %w and {0}");
    EXPECT_EQ(errors::Wrap(cause, "outer: %w").Message(), "outer: odd {} text with %w and {0}");
}

TEST(Errors, WrappingNoErrorGivesNoError) {
    EXPECT_FALSE(errors::Wrap(Error(), "never: %w"));
    EXPECT_EQ(errors::As<CodedError>(Error()), nullptr);
}

Result<int> Parse(bool ok) {
    if (!ok) return Fail(errors::New("bad number"));
    return 42;
}
Error Step(bool ok) { return ok ? Error() : errors::New("step failed"); }

Result<int> Chain(bool parseOk, bool stepOk) {
    int value = TRY(Parse(parseOk));
    TRY_WRAP(Step(stepOk), "running step {}: %w", value);
    return value + 1;
}
Error ChainError(bool parseOk) {
    TRY(Parse(parseOk));
    return Error();
}

TEST(Errors, TryReturnsEarlyFromBothResultKinds) {
    EXPECT_EQ(Chain(true, true).value(), 43);
    EXPECT_EQ(Chain(false, true).error().Message(), "bad number");
    EXPECT_EQ(Chain(true, false).error().Message(), "running step 42: step failed");
    EXPECT_EQ(ChainError(false).Message(), "bad number");
    EXPECT_FALSE(ChainError(true));
}

}  // namespace
}  // namespace kelvo
