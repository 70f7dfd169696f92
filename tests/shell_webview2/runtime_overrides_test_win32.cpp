// Every WEBVIEW2_* variable leaves the process's environment before the runtime starts (Windows compares
// names without letter case); other variables stay.
#include <windows.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "shell/webview2/runtime_overrides.h"
#include "support/test_host.h"

namespace kelvo::shell::webview2 {
namespace {

bool HasVariable(const wchar_t* name) { return ::GetEnvironmentVariableW(name, nullptr, 0) > 0; }

TEST(RuntimeOverrides, AreRemovedFromTheEnvironment) {
    test::TestHost machine;
    machine.SetEnv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--remote-debugging-port=9222");
    machine.SetEnv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", machine.ScratchDir());
    machine.SetEnv("WEBVIEW2_USER_DATA_FOLDER", machine.ScratchDir());
    machine.SetEnv("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1");
    machine.SetEnv("webview2_channel_search_kind", "1");
    machine.SetEnv("KELVO_WEBVIEW2_NOTE", "stays");

    std::vector<std::string> removed = RemoveRuntimeOverrides();
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> want{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                  "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "WEBVIEW2_USER_DATA_FOLDER",
                                  "webview2_channel_search_kind"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(removed, want);
    for (const wchar_t* name : {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                L"WEBVIEW2_USER_DATA_FOLDER", L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                                L"WEBVIEW2_CHANNEL_SEARCH_KIND"})
        EXPECT_FALSE(HasVariable(name)) << "still set";
    EXPECT_TRUE(HasVariable(L"KELVO_WEBVIEW2_NOTE"));
    EXPECT_TRUE(RemoveRuntimeOverrides().empty());
}

}  // namespace
}  // namespace kelvo::shell::webview2
