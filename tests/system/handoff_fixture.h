// Fixtures of the hand-off tests: a temporary folder with a space in its name, and the test program
// started as "setup.beta.exe" from a folder with a space, playing the first instance.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/windows_path.h"
#include "elevation_fixture.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/test_host.h"

namespace kelvo::system {

class ProtectedTempTest : public test::HostTest {
protected:
    void SetUp() override {
        // A temporary folder with a space, as a user folder often has.
        temp_ = host.ScratchDir() + "\\Temp Folder";
        ASSERT_FALSE(platform::fs::MkdirAll(temp_));
        host.SetEnv("TMP", temp_);
    }
    std::string temp_;
};

// Starts the test program as "setup.beta.exe" in a folder with a space, as the first instance.
class HandOffTest : public ProtectedTempTest {
protected:
    void SetUp() override {
        ProtectedTempTest::SetUp();
        program_ = test::PlaceElevationChild(host, host.ScratchDir() + "\\Orvale Setup\\setup.beta.exe");
        report_ = host.ScratchDir() + "\\Reports Here\\report.json";
        ASSERT_FALSE(platform::fs::MkdirAll(winpath::Dir(report_)));
    }

    nlohmann::json RunFirst(const std::string& data, bool cancelled, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"first", report_, data, cancelled ? "cancelled" : "live"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(60));
        auto result = platform::process::Run(ctx, {.program = program_, .args = args});
        cancel();
        if (!result) {
            ADD_FAILURE() << "run " << program_ << ": " << result.error().Message();
            return {};
        }
        EXPECT_EQ(result->exitCode, 0u) << result->stderrBytes;
        return nlohmann::json::parse(result->stdoutBytes, nullptr, false);
    }

    // The elevated copy runs on its own; its report turns up once it has read the file.
    nlohmann::json AwaitReport() {
        for (int attempt = 0; attempt < 3000; ++attempt) {
            if (auto text = platform::fs::ReadFile(report_)) return nlohmann::json::parse(*text, nullptr, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the elevated copy wrote no report";
        return {};
    }

    std::string program_;
    std::string report_;
};

}  // namespace kelvo::system
