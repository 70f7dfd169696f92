// A computer for the process tests: the test child program at a Windows path, a scratch folder, and on
// the simulated host a minimal host (PATH, PATHEXT, the prompt's consent) in a temporary folder.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace kelvo::test {

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Windows path of the test child ("C:\Tools\kelvo-test-child.exe" on the simulated host, the built
    // program itself under Wine).
    const std::string& Child() const { return child_; }
    // Bare name of the test child, found along PATH.
    static const char* ChildName() { return "kelvo-test-child.exe"; }
    // A fresh scratch folder (Windows path), removed after the test.
    const std::string& Scratch() const { return scratch_; }
    // The path by which the child program opens a Windows path with its C runtime.
    std::string ChildPath(const std::string& windowsPath) const;
    // Writes a file at a Windows path.
    void WriteFile(const std::string& windowsPath, const std::string& bytes) const;
    bool FileExists(const std::string& windowsPath) const;
    std::string ReadFile(const std::string& windowsPath) const;
    // Simulated host only: the answer of the administrator prompt.
    void SetConsent(const std::string& consent) const;
    void MakeFolder(const std::string& windowsPath) const;

private:
    std::string child_;
    std::string scratch_;
    std::string root_;  // simulated host folder
    std::string savedHost_;
    bool hadHost_ = false;
    std::wstring savedPath_;  // Windows: PATH before the test
};

}  // namespace kelvo::test
