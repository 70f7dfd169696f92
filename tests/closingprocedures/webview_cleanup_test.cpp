#include <gtest/gtest.h>

#include "closingprocedures/webview_cleanup.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/winerror.h"
#include "support/test_host.h"

namespace kelvo::closingprocedures {
namespace {

namespace fs = platform::fs;

TEST(HandleWebViewCleanupInvocation, ClaimsOnlyItsOwnCommandLine) {
    struct Case {
        std::vector<std::string> args;
        bool handled;
        std::string err;
    } cases[] = {
        {{}, false, ""},
        {{"--handoff", "x"}, false, ""},
        {{"--KELVO-CONNECT-CLEANUP-WEBVIEW", "12"}, false, ""},
        {{"x", "--kelvo-connect-cleanup-webview", "12"}, false, ""},
        {{"--kelvo-connect-cleanup-webview"}, true, "WebView cleanup invocation has invalid arguments"},
        {{"--kelvo-connect-cleanup-webview", "12", "13"}, true, "WebView cleanup invocation has invalid arguments"},
        {{"--kelvo-connect-cleanup-webview", "0"}, true, "WebView cleanup invocation has an invalid parent process ID"},
        {{"--kelvo-connect-cleanup-webview", "-5"}, true, "WebView cleanup invocation has an invalid parent process ID"},
        {{"--kelvo-connect-cleanup-webview", "+5"}, true, "WebView cleanup invocation has an invalid parent process ID"},
        {{"--kelvo-connect-cleanup-webview", "12a"}, true, "WebView cleanup invocation has an invalid parent process ID"},
        {{"--kelvo-connect-cleanup-webview", ""}, true, "WebView cleanup invocation has an invalid parent process ID"},
        {{"--kelvo-connect-cleanup-webview", "4294967296"}, true,
         "WebView cleanup invocation has an invalid parent process ID"},
    };
    for (const auto& c : cases) {
        CleanupInvocation result = HandleWebViewCleanupInvocation(c.args);
        EXPECT_EQ(result.handled, c.handled) << testing::PrintToString(c.args);
        EXPECT_EQ(result.err.Message(), c.err) << testing::PrintToString(c.args);
    }
}

TEST(WebViewRoamingFolder, IsADirectChildOfAppDataNamedAfterTheExecutable) {
    const std::string roaming = "C:\\Users\\ana\\AppData\\Roaming";
    struct Case {
        std::string appData, executable;
        std::string want, err;
    } cases[] = {
        {roaming, "C:\\Tools\\OrvaleKelvoConnect.exe", roaming + "\\OrvaleKelvoConnect.exe", ""},
        {" " + roaming + "\\ ", " C:\\Tools\\Orvale-Kelvo-Vedivov.exe ", roaming + "\\Orvale-Kelvo-Vedivov.exe", ""},
        {"c:/users/ana/appdata/roaming", "D:/x/App.exe", "c:\\users\\ana\\appdata\\roaming\\App.exe", ""},
        {"   ", "C:\\a.exe", "", "APPDATA path is empty"},
        {"AppData\\Roaming", "C:\\a.exe", "", "resolve APPDATA path: The parameter is incorrect."},
        {roaming, "", "", "executable path has no file name"},
        {roaming, "C:\\", "", "executable path has no file name"},
        {roaming, "C:\\Tools\\..", "", "WebView profile is not directly under APPDATA"},
        {roaming, "..", "", "WebView profile is not directly under APPDATA"},
    };
    for (const auto& c : cases) {
        auto folder = webViewRoamingFolder(c.appData, c.executable);
        if (c.err.empty()) {
            ASSERT_TRUE(folder) << c.executable << ": " << folder.error().Message();
            EXPECT_EQ(*folder, c.want);
        } else {
            ASSERT_FALSE(folder) << c.executable;
            EXPECT_EQ(folder.error().Message(), c.err);
        }
    }
}

class RemoveFolderTest : public test::HostTest {};

TEST_F(RemoveFolderTest, RemovesTheFolderWithEverythingInside) {
    std::string folder = host.ScratchDir() + "\\Orvale-Kelvo-Vedivov.exe";
    ASSERT_FALSE(fs::MkdirAll(folder + "\\EBWebView\\Default"));
    ASSERT_FALSE(fs::WriteFile(folder + "\\EBWebView\\Default\\Cookies", "c"));
    EXPECT_FALSE(removeFolderWithRetry(folder, 3, std::chrono::milliseconds(1)));
    EXPECT_FALSE(fs::Exists(folder));
    // A folder that is not there counts as removed at the first attempt.
    EXPECT_FALSE(removeFolderWithRetry(folder, 1, std::chrono::hours(1)));
}

TEST(ParentWaitError, NamesTheParentProcessInEachWayTheWaitCanFail) {
    namespace process = platform::process;
    const Error denied = platform::WinError(5);
    const Error invalidHandle = platform::WinError(6);
    struct Case {
        std::string name;
        Error platformError;
        std::string want;
        Error cause;  // reachable in the result, when set
    } cases[] = {
        {"ended", Error(), "", Error()},
        {"time-out", Error(std::make_shared<process::WaitTimeoutError>(4242)), "timed out waiting for parent process 4242",
         Error()},
        {"cannot open", Error(std::make_shared<process::OpenProcessError>(4242, denied)),
         "open parent process 4242: " + denied.Message(), denied},
        {"undocumented result", Error(std::make_shared<process::UnexpectedWaitResultError>(0x80, 4242)),
         "unexpected wait result 0x80 for parent process 4242", Error()},
        {"failed wait", errors::Wrap(invalidHandle, "wait for process 4242: %w"),
         "wait for parent process 4242: " + invalidHandle.Message(), invalidHandle},
    };
    for (const auto& c : cases) {
        Error got = parentWaitError(4242, c.platformError);
        EXPECT_EQ(got.Message(), c.want) << c.name;
        if (c.cause) EXPECT_TRUE(errors::Is(got, c.cause)) << c.name;
    }
}

}  // namespace
}  // namespace kelvo::closingprocedures
