// A fresh Windows computer per test. On Linux it builds a simulated host in a unique temporary folder
// and points KELVO_SIMHOST at it for the life of the object; on Windows (Wine) it gives a unique
// scratch folder on the real machine, which is always elevated there.
//
//   TEST(Settings, SavesUnderLocalAppData) {
//       kelvo::test::TestHost host;                      // or TestHost host({.elevated = true});
//       ASSERT_FALSE(fs::WriteFile(host.ScratchDir() + "\\x.txt", "hi"));
//   }
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace kelvo::test {

struct TestHostOptions {
    bool elevated = false;              // simhost: the process counts as started by the administrator prompt
    std::string consent = "approve";    // simhost: how the simulated administrator prompt answers ("approve" | "decline")
    std::string computerName = "DESKTOP-7Q2ABC";
    std::string user = "ana";
    std::string displayName = "Ana Example";
    std::string browser;                // simhost: command the fake rundll32.exe opens URLs with
};

class TestHost {
public:
    explicit TestHost(TestHostOptions options = {});
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // True on the Linux build (everything below "Simulated only" is available).
    static bool IsSimulated();

    // A fresh, empty folder for the test as a Windows path; removed with the host.
    const std::string& ScratchDir() const { return scratch_; }
    // Whether the process holds an elevated token (always true under Wine).
    bool Elevated() const;

    // Sets a variable of the Windows environment the code under test sees (host.json on the simulated
    // host, this process's environment on Windows, restored with the host). An empty value removes it.
    void SetEnv(const std::string& name, const std::string& value);

    // Simulated only: switches the process's token between elevated and not.
    void SetElevated(bool elevated);
    // Simulated only: the host folder on Linux (empty on Windows).
    const std::filesystem::path& Root() const { return root_; }
    // Simulated only: the Linux path of a Windows path on this host.
    std::filesystem::path HostPath(const std::string& windowsPath) const;

private:
    std::filesystem::path root_;
    std::string scratch_;
    struct Saved;  // what the fixture changed in the process, restored on destruction
    Saved* saved_ = nullptr;
};

// GoogleTest fixture with a default host: `class MyTest : public kelvo::test::HostTest {};`
class HostTest : public ::testing::Test {
protected:
    TestHost host;
};

}  // namespace kelvo::test
