// A failed program's reason for the log: its exit status and last lines, bounded, with every secret of
// its command line and any overlay key gone, while the member's text stays "exit status N".
#include <gtest/gtest.h>

#include "core/error.h"
#include "logsafe/program_failure.h"

namespace kelvo::logsafe {
namespace {

class exitStatus final : public ErrorNode {
public:
    explicit exitStatus(uint32_t code) : code_(code) {}
    std::string Message() const override { return "exit status " + std::to_string(code_); }

private:
    uint32_t code_;
};

Error exited(uint32_t code) { return Error(std::make_shared<exitStatus>(code)); }

TEST(ProgramFailure, KeepsTheMembersTextAndCarriesTheRedactedTail) {
    struct Case {
        std::string name;
        std::string stdoutBytes, stderrBytes;
        std::vector<std::string> args, extra;
        std::string wantTail;
    } cases[] = {
        {"tailscale refusing a key", "", "backend error: invalid registration key\n",
         {"up", "--auth-key=file:C:\\Temp\\k"}, {"hskey-abc123"}, "backend error: invalid registration key"},
        {"key printed back", "", "key hskey-abc123 rejected; also tskey-auth-Zz9_8 and hskey-other-1\n", {"up"},
         {"hskey-abc123"}, "key [redacted] rejected; also [redacted] and [redacted]"},
        {"svn with its password on the command line", "A    Common\\a.txt\n",
         "svn: E170001: Authentication failed for s3cr3t-pw\n",
         {"checkout", "--username", "ana", "--password", "s3cr3t-pw", "--non-interactive"}, {},
         "A    Common\\a.txt\nsvn: E170001: Authentication failed for [redacted]"},
        {"value form of a secret flag", "", "using --client-secret=abc and abc again", {"x", "--client-secret=abc"}, {},
         "using --client-secret=[redacted] and [redacted] again"},
        {"nothing printed", "", "", {"/quiet"}, {}, ""},
    };
    for (const auto& c : cases) {
        Error err = NewProgramFailure(exited(1603), "C:\\Program Files\\Tailscale\\tailscale.exe", 1603, c.stdoutBytes,
                                      c.stderrBytes, c.args, c.extra);
        EXPECT_EQ(err.Message(), "exit status 1603") << c.name;
        const auto* failure = errors::As<ProgramFailure>(err);
        ASSERT_NE(failure, nullptr) << c.name;
        EXPECT_EQ(failure->Program(), "tailscale.exe") << c.name << ": no folder that names the account";
        EXPECT_EQ(failure->ExitCode(), 1603u);
        EXPECT_EQ(failure->OutputTail(), c.wantTail) << c.name;
        EXPECT_NE(errors::As<exitStatus>(err), nullptr) << "the exit error stays reachable";
    }
}

TEST(ProgramFailure, KeepsOnlyTheLastLinesWithinTheByteBound) {
    std::string many;
    for (int i = 1; i <= 40; ++i) many += "line " + std::to_string(i) + "\n";
    Error err = NewProgramFailure(exited(1), "svn.exe", 1, many, "", {});
    const std::string& tail = errors::As<ProgramFailure>(err)->OutputTail();
    EXPECT_TRUE(tail.starts_with("line 29\n")) << tail;
    EXPECT_TRUE(tail.ends_with("line 40")) << tail;

    std::string wide(3 * kOutputTailBytes, 'x');
    wide += "\xC3\xA9";  // a two-byte character right at the end
    Error wideFailure = NewProgramFailure(exited(1), "msiexec.exe", 1, wide, "", {});
    const std::string& cut = errors::As<ProgramFailure>(wideFailure)->OutputTail();
    EXPECT_LE(cut.size(), kOutputTailBytes + 3);
    EXPECT_TRUE(cut.starts_with("...x")) << "cut at the front, marked";
    EXPECT_TRUE(cut.ends_with("\xC3\xA9"));
}

TEST(ProgramFailure, LogTextNamesTheFirstProgramFailureOfTheChain) {
    Error failure = NewProgramFailure(exited(1), "tailscale.exe", 1, "", "backend error: \"quoted\"\n", {});
    Error wrapped = errors::Wrap(failure, "Your computer could not be registered with the Kelvo network: %w");
    EXPECT_EQ(wrapped.Message(), "Your computer could not be registered with the Kelvo network: exit status 1");
    EXPECT_EQ(ProgramFailureLogText(wrapped),
              " program=\"tailscale.exe\" exit_status=1 output_tail=\"backend error: \\\"quoted\\\"\"");
    EXPECT_EQ(ProgramFailureLogText(errors::New("plain")), "");
    EXPECT_EQ(ProgramFailureLogText(Error()), "");
}

}  // namespace
}  // namespace kelvo::logsafe
