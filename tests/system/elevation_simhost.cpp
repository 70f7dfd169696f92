// What only the simulated host can show: a declined administrator prompt (Wine always runs elevated
// and has no prompt) and a hand-off file read by another Windows account.
#include <cstdlib>

#include <gtest/gtest.h>

#include "handoff_fixture.h"
#include "platform/dpapi.h"
#include "platform/simhost/host.h"
#include "platform/winerror.h"
#include "system/elevation.h"

namespace kelvo::system {
namespace {

namespace fs = platform::fs;

void SetConsent(const std::string& consent) {
    ASSERT_FALSE(platform::simhost::UpdateHostFile("host.json", [&](nlohmann::json& doc) {
        doc["consent"] = consent;
        return Error();
    }));
}

TEST_F(HandOffTest, TheHostsConsentDecidesAndTheContextCountsOnlyAfterARefusal) {
    struct Case {
        std::string_view name;
        std::string consent;
        bool cancelled;
        std::string wantError;  // "" when the elevated copy starts
        uint32_t wantCode;
    } cases[] = {
        {"declined", "decline", false, "The operation was canceled by the user.", platform::kErrorCancelled},
        {"declined after the context was cancelled", "decline", true, "context canceled", 0},
        // The context does not stop a prompt the user approves.
        {"approved with a cancelled context", "approve", true, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetConsent(c.consent);
        fs::RemoveFile(report_).Ignore();
        nlohmann::json first = RunFirst("record", c.cancelled, {});
        ASSERT_TRUE(first.is_object()) << first;
        std::string path = first.value("path", "");
        ASSERT_FALSE(path.empty()) << first;
        if (c.wantError.empty()) {
            EXPECT_FALSE(first.contains("error")) << first;
            nlohmann::json report = AwaitReport();
            EXPECT_EQ(report["elevated"], true);
            EXPECT_EQ(report.value("data", ""), "record");
        } else {
            EXPECT_EQ(first.value("error", ""), c.wantError);
            EXPECT_EQ(first.value("code", 0u), c.wantCode);
            EXPECT_FALSE(fs::Exists(report_)) << "an elevated copy started";
        }
        // Removed by whichever instance held it last.
        EXPECT_FALSE(fs::Exists(path));
    }
}

TEST_F(ProtectedTempTest, AnotherAccountCannotReadTheFile) {
    auto path = WriteProtectedTemp("kelvo-connect-handoff", "ana's record");
    ASSERT_TRUE(path) << path.error().Message();
    // An administrator prompt approved with another administrator's credentials runs the copy as them.
    ::setenv(platform::simhost::kUserEnv, "admin2", 1);
    auto read = ReadProtectedFile(*path);
    ::unsetenv(platform::simhost::kUserEnv);
    ASSERT_FALSE(read);
    EXPECT_TRUE(platform::HasWindowsError(read.error(), platform::dpapi::kNteBadKeyState)) << read.error().Message();

    read = ReadProtectedFile(*path);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(*read, "ana's record");
}

TEST_F(ProtectedTempTest, RelaunchingAProgramOffTheHostFailsBeforeAnyPrompt) {
    // The test program itself lies in the build folder, outside the host's drives.
    Error err = RelaunchElevated(Context::Background(), {"--handoff", "x"});
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("not on the simulated host's drives"), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace kelvo::system
