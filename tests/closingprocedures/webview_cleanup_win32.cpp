// The whole clean-up process on Windows: a profile folder another process still holds open, and a
// parent that has not ended in time. Both leave the folder where it is.
#include <windows.h>

#include <gtest/gtest.h>

#include "closingprocedures/webview_cleanup.h"
#include "core/print_verbs.h"
#include "core/windows_path.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/winerror.h"
#include "support/test_host.h"

namespace kelvo::closingprocedures {
namespace {

namespace fs = platform::fs;
using namespace std::chrono_literals;

std::wstring wide(const std::string& text) {
    std::wstring out(text.size(), L'\0');
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                  static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

class CleanupProcessTest : public test::HostTest {
protected:
    void SetUp() override {
        roaming = host.ScratchDir() + "\\Roaming";
        host.SetEnv("APPDATA", roaming);
        auto executable = platform::process::ExecutablePath();
        ASSERT_TRUE(executable) << executable.error().Message();
        profile = roaming + "\\" + winpath::Base(*executable);
        ASSERT_FALSE(fs::MkdirAll(profile + "\\EBWebView\\Default"));
        cookies = profile + "\\EBWebView\\Default\\Cookies";
        ASSERT_FALSE(fs::WriteFile(cookies, "c"));
    }

    std::vector<std::string> invocation(uint32_t parent) const {
        return {"--kelvo-connect-cleanup-webview", std::to_string(parent)};
    }

    // A parent id that names no process (Windows ids are multiples of four).
    static constexpr uint32_t kEndedParent = 4294967292u;
    const CleanupLimits quick{.parentExitTimeout = 10s, .removalAttempts = 3, .removalPause = 10ms};
    std::string roaming, profile, cookies;
};

TEST_F(CleanupProcessTest, AFolderStillInUseIsGivenUpAfterTheLastAttempt) {
    // What another instance of the client does with its profile: a file held open without delete sharing.
    HANDLE held = ::CreateFileW(wide(cookies).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CleanupInvocation result = HandleWebViewCleanupInvocation(invocation(kEndedParent), quick);
    ::CloseHandle(held);

    EXPECT_TRUE(result.handled);
    EXPECT_TRUE(result.err.Message().starts_with("remove WebView roaming folder " + text::Quote(winpath::Clean(profile)) + ": "))
        << result.err.Message();
    EXPECT_TRUE(platform::HasWindowsError(result.err, 32)) << result.err.Message();  // ERROR_SHARING_VIOLATION
    EXPECT_TRUE(fs::Exists(cookies));

    // Once the other instance has let go, the same clean-up removes the folder.
    CleanupInvocation again = HandleWebViewCleanupInvocation(invocation(kEndedParent), quick);
    EXPECT_TRUE(again.handled);
    EXPECT_FALSE(again.err) << again.err.Message();
    EXPECT_FALSE(fs::Exists(profile));
}

TEST_F(CleanupProcessTest, AParentThatOutlivesTheWaitLeavesTheFolderAlone) {
    const uint32_t alive = platform::process::CurrentProcessId();
    CleanupLimits limits = quick;
    limits.parentExitTimeout = 200ms;
    CleanupInvocation result = HandleWebViewCleanupInvocation(invocation(alive), limits);
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.err.Message(), "timed out waiting for parent process " + std::to_string(alive));
    EXPECT_TRUE(fs::Exists(cookies));
}

}  // namespace
}  // namespace kelvo::closingprocedures
