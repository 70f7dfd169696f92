#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/simhost/host.h"
#include "process_fixture.h"

namespace kelvo::test {

namespace fs = std::filesystem;

void ProcessTest::SetUp() {
    const char* saved = std::getenv(platform::simhost::kHostEnv);
    hadHost_ = saved != nullptr;
    if (saved) savedHost_ = saved;
    std::string tmpl = (fs::temp_directory_path() / "kelvo-process-host-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::path c = fs::path(root_) / "drives" / "c";
    fs::create_directories(c / "Windows" / "System32");
    fs::create_directories(c / "Tools");
    fs::create_directories(c / "Scratch");
    // An earlier PATH folder holding a folder named like the program: it must not match.
    fs::create_directories(c / "Decoy" / "kelvo-test-child.exe");
    nlohmann::json host = {
        {"computer_name", "DESKTOP-7Q2ABC"},
        {"user", "ana"},
        {"consent", "approve"},
        {"environment", {{"Path", "C:\\Decoy;C:\\Windows\\System32;C:\\Tools"}, {"PATHEXT", ".COM;.EXE;.BAT;.CMD"}}},
    };
    std::ofstream(fs::path(root_) / "host.json") << host.dump(2);
    fs::create_symlink(KELVO_TEST_CHILD_PATH, c / "Tools" / "kelvo-test-child.exe");
    ::setenv(platform::simhost::kHostEnv, root_.c_str(), 1);
    child_ = "C:\\Tools\\kelvo-test-child.exe";
    scratch_ = "C:\\Scratch";
}

void ProcessTest::TearDown() {
    if (hadHost_) ::setenv(platform::simhost::kHostEnv, savedHost_.c_str(), 1);
    else ::unsetenv(platform::simhost::kHostEnv);
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
}

std::string ProcessTest::ChildPath(const std::string& windowsPath) const {
    auto mapped = platform::simhost::MapPath(windowsPath);
    return mapped ? mapped->string() : std::string();
}

void ProcessTest::WriteFile(const std::string& windowsPath, const std::string& bytes) const {
    std::ofstream(ChildPath(windowsPath), std::ios::binary) << bytes;
}

bool ProcessTest::FileExists(const std::string& windowsPath) const { return fs::exists(ChildPath(windowsPath)); }

std::string ProcessTest::ReadFile(const std::string& windowsPath) const {
    std::ifstream in(ChildPath(windowsPath), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void ProcessTest::SetConsent(const std::string& consent) const {
    ASSERT_FALSE(platform::simhost::UpdateHostFile("host.json", [&](nlohmann::json& doc) {
        doc["consent"] = consent;
        return Error();
    }));
}

void ProcessTest::MakeFolder(const std::string& windowsPath) const { fs::create_directories(ChildPath(windowsPath)); }

}  // namespace kelvo::test
