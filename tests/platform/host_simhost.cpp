// The simulated host itself: what a fresh computer holds, how broken host files are reported, and
// that several processes can update one host file at once.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/dpapi.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/simhost/host.h"
#include "platform/simhost/host_init.h"
#include "platform/winerror.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

namespace stdfs = std::filesystem;
using SimHost = test::HostTest;

nlohmann::json ReadJson(const stdfs::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

void WriteText(const stdfs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

const std::regex kGuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST_F(SimHost, FreshHostHasTheWindowsLayout) {
    for (const char* folder : {"C:\\Users\\ana\\AppData\\Local\\Temp", "C:\\Users\\ana\\AppData\\Roaming",
                               "C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData",
                               "C:\\Windows\\System32"}) {
        auto info = fs::Stat(folder);
        ASSERT_TRUE(info) << folder << ": " << info.error().Message();
        EXPECT_TRUE(info->isDir) << folder;
    }
    for (const char* folder : {"certstores/LocalMachine/Root", "certstores/LocalMachine/TrustedPublisher", "dpapi"})
        EXPECT_TRUE(stdfs::is_directory(host.Root() / folder)) << folder;
    EXPECT_EQ(ReadJson(host.Root() / "services.json"), nlohmann::json::parse(R"({"services": {}})"));
}

TEST_F(SimHost, EnvironmentIsTheUsersWindowsEnvironment) {
    struct Case { const char* name; const char* want; } cases[] = {
        {"USERNAME", "ana"},
        {"USERPROFILE", "C:\\Users\\ana"},
        {"LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local"},
        {"APPDATA", "C:\\Users\\ana\\AppData\\Roaming"},
        {"TEMP", "C:\\Users\\ana\\AppData\\Local\\Temp"},
        {"TMP", "C:\\Users\\ana\\AppData\\Local\\Temp"},
        {"ProgramFiles", "C:\\Program Files"},
        {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
        {"ProgramData", "C:\\ProgramData"},
        {"SystemRoot", "C:\\Windows"},
        {"windir", "C:\\Windows"},
        {"COMPUTERNAME", "DESKTOP-7Q2ABC"},
    };
    for (const auto& c : cases) EXPECT_EQ(env::Getenv(c.name).value_or("<unset>"), c.want) << c.name;
    EXPECT_TRUE(env::Getenv("PATH").value_or("").starts_with("C:\\Windows\\system32;"));
    EXPECT_EQ(env::ComputerName().value_or("?"), "DESKTOP-7Q2ABC");
    EXPECT_EQ(env::UserName().value_or("?"), "ana");
    EXPECT_EQ(env::QualifiedUserName().value_or("?"), "DESKTOP-7Q2ABC\\ana");
    EXPECT_EQ(env::UserDisplayName().value_or("?"), "Ana Example");
    EXPECT_EQ(env::TempDir().value_or("?"), "C:\\Users\\ana\\AppData\\Local\\Temp");
}

TEST_F(SimHost, RegistryHoldsWindows11IdentityValues) {
    nlohmann::json registry = ReadJson(host.Root() / "registry.json");
    const auto& view64 = registry["views"]["64"];
    auto value = [&](const nlohmann::json& view, const char* key, const char* name) {
        return view.at(key).at("values").at(name);
    };
    const char* currentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    std::string guid = value(view64, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid").at("data");
    EXPECT_TRUE(std::regex_match(guid, kGuid)) << guid;
    EXPECT_EQ(value(view64, currentVersion, "CurrentBuild"), (nlohmann::json{{"type", "REG_SZ"}, {"data", "22631"}}));
    EXPECT_EQ(value(view64, currentVersion, "DisplayVersion").at("data"), "23H2");
    EXPECT_EQ(value(view64, currentVersion, "UBR").at("type"), "REG_DWORD");
    EXPECT_TRUE(value(view64, currentVersion, "UBR").at("data").is_number_unsigned());
    EXPECT_EQ(value(view64, currentVersion, "InstallTime").at("type"), "REG_QWORD");
    std::string productId = value(view64, currentVersion, "ProductId").at("data");
    EXPECT_TRUE(std::regex_match(productId, std::regex("00330-80000-00000-AA[0-9]{3}"))) << productId;
    std::string machineId = value(view64, "SOFTWARE\\Microsoft\\SQMClient", "MachineId").at("data");
    EXPECT_TRUE(std::regex_match(machineId, std::regex("\\{[0-9A-F-]{36}\\}"))) << machineId;
    std::string susId = value(view64, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate", "SusClientId").at("data");
    EXPECT_TRUE(std::regex_match(susId, kGuid)) << susId;
    EXPECT_TRUE(view64.contains("SOFTWARE\\Microsoft")) << "parents of seeded keys exist";

    const auto& view32 = registry["views"]["32"];
    EXPECT_FALSE(view32.at("SOFTWARE\\Microsoft\\Cryptography").at("values").contains("MachineGuid"))
        << "the 32-bit view has no MachineGuid on 64-bit Windows";
    EXPECT_EQ(value(view32, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir").at("data"),
              "C:\\Program Files (x86)");
}

TEST(SimHostIdentity, EveryHostGetsItsOwnIdentifiers) {
    std::string ids[2];
    for (auto& id : ids) {
        test::TestHost host;
        nlohmann::json registry = ReadJson(host.Root() / "registry.json");
        nlohmann::json config = ReadJson(host.Root() / "host.json");
        id = registry["views"]["64"]["SOFTWARE\\Microsoft\\Cryptography"]["values"]["MachineGuid"]["data"].get<std::string>() +
             registry["views"]["64"]["SOFTWARE\\Microsoft\\SQMClient"]["values"]["MachineId"]["data"].get<std::string>() +
             config["smbios_uuid"].get<std::string>();
    }
    EXPECT_NE(ids[0], ids[1]);
}

TEST(SimHostInit, HonoursTheOptionsAndNamesComputersLikeWindows) {
    char tmpl[] = "/tmp/kelvo-init-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    stdfs::path dir = stdfs::path(tmpl) / "host";
    simhost::HostOptions options;
    options.user = "bob";
    options.consent = "decline";
    options.browser = "/usr/bin/chromium --headless";
    auto report = simhost::InitHost(dir, options);
    ASSERT_TRUE(report) << report.error().Message();
    nlohmann::json config = ReadJson(dir / "host.json");
    EXPECT_TRUE(std::regex_match(config["computer_name"].get<std::string>(), std::regex("DESKTOP-[A-Z0-9]{7}")))
        << config["computer_name"];
    EXPECT_EQ(config["user"], "bob");
    EXPECT_EQ(config["consent"], "decline");
    EXPECT_EQ(config["browser"], "/usr/bin/chromium --headless");
    EXPECT_EQ(config["accounts"]["bob"]["display_name"], "bob");
    EXPECT_EQ(config["environment"]["LOCALAPPDATA"], "C:\\Users\\bob\\AppData\\Local");
    EXPECT_TRUE(stdfs::is_directory(dir / "drives/c/Users/bob/AppData/Local/Temp"));
    EXPECT_FALSE(report->lines.empty());

    auto again = simhost::InitHost(dir, options);
    ASSERT_FALSE(again) << "an existing host is not replaced without force";
    options.force = true;
    options.user = "ana";
    auto forced = simhost::InitHost(dir, options);
    ASSERT_TRUE(forced) << forced.error().Message();
    EXPECT_FALSE(stdfs::exists(dir / "drives/c/Users/bob")) << "force starts from an empty computer";

    stdfs::path notAHost = stdfs::path(tmpl) / "documents";
    stdfs::create_directories(notAHost);
    WriteText(notAHost / "thesis.txt", "precious");
    auto refused = simhost::InitHost(notAHost, options);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(stdfs::exists(notAHost / "thesis.txt")) << "force never clears a folder that is not a host";

    struct Case { const char* field; simhost::HostOptions options; } bad[] = {
        {"consent", {.consent = "maybe"}},
        {"user", {.user = "a\\b"}},
        {"user", {.user = ""}},
        {"computer", {.computerName = "NAME-TOO-LONG-FOR-NETBIOS"}},
        {"computer", {.computerName = "bad name"}},
    };
    for (const auto& c : bad) {
        auto result = simhost::InitHost(stdfs::path(tmpl) / "bad", c.options);
        EXPECT_FALSE(result) << c.field;
    }
    stdfs::remove_all(tmpl);
}

TEST(SimHostInit, CopiesEveryBuiltFakeIntoSystem32) {
    char tmpl[] = "/tmp/kelvo-fakes-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    stdfs::path fakes = stdfs::path(tmpl) / "system32";
    stdfs::path other = stdfs::path(tmpl) / "other";
    stdfs::create_directories(fakes);
    stdfs::create_directories(other);
    for (const char* name : {"msiexec", "powershell", "rundll32.exe"}) {
        WriteText(fakes / name, std::string("#!/bin/sh\necho ") + name + "\n");
        stdfs::permissions(fakes / name, stdfs::perms(0755));
    }
    WriteText(fakes / "README", "not a program");
    WriteText(other / "msiexec", "#!/bin/sh\necho shadowed\n");
    stdfs::permissions(other / "msiexec", stdfs::perms(0755));

    simhost::HostOptions options;
    options.fakeDirs = {fakes, other};
    auto report = simhost::InitHost(stdfs::path(tmpl) / "host", options);
    ASSERT_TRUE(report) << report.error().Message();
    stdfs::path system32 = stdfs::path(tmpl) / "host/drives/c/Windows/System32";
    for (const char* name : {"msiexec.exe", "powershell.exe", "rundll32.exe"}) {
        EXPECT_TRUE(stdfs::is_regular_file(system32 / name)) << name;
        EXPECT_EQ(::access((system32 / name).c_str(), X_OK), 0) << name << " must stay executable";
    }
    EXPECT_FALSE(stdfs::exists(system32 / "README.exe"));
    std::ifstream msiexec(system32 / "msiexec.exe");
    std::string content((std::istreambuf_iterator<char>(msiexec)), {});
    EXPECT_NE(content.find("echo msiexec"), std::string::npos) << "the first folder wins";
    stdfs::remove_all(tmpl);
}

TEST_F(SimHost, PathMappingIgnoresLetterCase) {
    struct Case { const char* windows; const char* want; } cases[] = {
        {"C:\\Users\\ana\\AppData\\Local", "drives/c/Users/ana/AppData/Local"},
        {"c:\\USERS\\ANA\\appdata\\LOCAL", "drives/c/Users/ana/AppData/Local"},
        {"C:/program files (x86)", "drives/c/Program Files (x86)"},
        {"C:\\Windows\\..\\Users\\.\\ana", "drives/c/Users/ana"},
        {"C:\\..\\..\\Users", "drives/c/Users"},
        {"C:\\Users\\ana\\New Folder", "drives/c/Users/ana/New Folder"},
        {"C:\\Users\\ana\\trailing. ", "drives/c/Users/ana/trailing"},
    };
    for (const auto& c : cases) {
        auto mapped = simhost::MapPath(c.windows);
        ASSERT_TRUE(mapped) << c.windows << ": " << mapped.error().Message();
        EXPECT_EQ(*mapped, host.Root() / c.want) << c.windows;
    }
    for (const char* bad : {"relative\\path", "\\\\server\\share", "C:relative", "C:\\bad|name"})
        EXPECT_FALSE(simhost::MapPath(bad)) << bad;
    EXPECT_EQ(simhost::UnmapPath(host.Root() / "drives/c/Users/ana").value_or("?"), "C:\\Users\\ana");
}

// Broken host files must come back as error values: the app reports them, it never crashes.
TEST_F(SimHost, MalformedHostJsonGivesErrorValues) {
    for (std::string_view broken : {"{ not json", "[1, 2", "\"just a string\"", "{\"environment\": 42, \"user\": 7}"}) {
        WriteText(host.Root() / "host.json", broken);
        EXPECT_FALSE(env::Getenv("USERNAME").has_value()) << broken;
        EXPECT_FALSE(env::ComputerName()) << broken;
        EXPECT_FALSE(env::UserName()) << broken;
        EXPECT_FALSE(dpapi::Protect("x")) << broken;
        auto found = env::LookPath("cmd");
        EXPECT_FALSE(found) << broken;
        EXPECT_EQ(env::ExpandEnvironment("%USERNAME%"), "%USERNAME%") << broken;
    }
    for (std::string_view broken : {"{ not json", "[1, 2", "\"just a string\""}) {
        WriteText(host.Root() / "host.json", broken);
        EXPECT_FALSE(env::TempDir()) << broken;
    }
    WriteText(host.Root() / "host.json", "{ not json");
    auto computer = env::ComputerName();
    ASSERT_FALSE(computer);
    EXPECT_TRUE(HasWindowsError(computer.error(), kErrorInvalidData)) << computer.error().Message();
    EXPECT_NE(computer.error().Message().find("host.json"), std::string::npos) << computer.error().Message();
}

TEST_F(SimHost, MalformedRegistryJsonGivesAnErrorValue) {
    WriteText(host.Root() / "registry.json", "{\"views\": {\"64\": ");
    auto read = simhost::ReadHostFile("registry.json");
    ASSERT_FALSE(read);
    EXPECT_TRUE(HasWindowsError(read.error(), kErrorInvalidData)) << read.error().Message();
    Error update = simhost::UpdateHostFile("registry.json", [](nlohmann::json&) { return Error(); });
    EXPECT_TRUE(HasWindowsError(update, kErrorInvalidData)) << update.Message();
    std::ifstream in(host.Root() / "registry.json");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "{\"views\": {\"64\": ") << "a broken file is left for inspection, not overwritten";
}

TEST(SimHostMissing, NoHostIsAClearError) {
    const char* saved = std::getenv(simhost::kHostEnv);
    std::string savedValue = saved ? saved : "";
    ::setenv(simhost::kHostEnv, "/nonexistent/kelvo-host", 1);
    auto read = fs::ReadFile("C:\\x.txt");
    auto computer = env::ComputerName();
    if (saved) ::setenv(simhost::kHostEnv, savedValue.c_str(), 1);
    else ::unsetenv(simhost::kHostEnv);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().Message().find("not a simulated Windows host"), std::string::npos) << read.error().Message();
    EXPECT_FALSE(computer);
}

// Read-modify-write from several processes and threads at once: no increment may be lost.
TEST_F(SimHost, ConcurrentUpdatesLoseNothing) {
    constexpr int kProcesses = 4;
    constexpr int kThreads = 3;
    constexpr int kIncrements = 25;
    auto increment = [] {
        for (int i = 0; i < kIncrements; ++i) {
            Error err = simhost::UpdateHostFile("services.json", [](nlohmann::json& doc) {
                int count = doc.value("counter", 0);
                doc["counter"] = count + 1;
                return Error();
            });
            if (err) return false;
        }
        return true;
    };
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(increment() ? 0 : 1);
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] { failures += increment() ? 0 : 1; });
    for (auto& thread : threads) thread.join();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(failures, 0);
    auto doc = simhost::ReadHostFile("services.json");
    ASSERT_TRUE(doc) << doc.error().Message();
    EXPECT_EQ((*doc)["counter"], (kProcesses + kThreads) * kIncrements);
    EXPECT_TRUE((*doc)["services"].is_object()) << "other members survive the updates";
}

// Wine runs every program as its one account, so a blob of another account can only be shown here.
TEST_F(SimHost, DpapiBlobsAreBoundToTheAccount) {
    auto blob = dpapi::Protect("for ana only");
    ASSERT_TRUE(blob) << blob.error().Message();
    struct stat st {};
    ASSERT_EQ(::stat((host.Root() / "dpapi/ana.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ::setenv(simhost::kUserEnv, "it-admin", 1);
    auto asOther = dpapi::Unprotect(*blob);
    auto otherBlob = dpapi::Protect("for it-admin");
    ::unsetenv(simhost::kUserEnv);
    ASSERT_FALSE(asOther);
    EXPECT_TRUE(HasWindowsError(asOther.error(), dpapi::kNteBadKeyState)) << asOther.error().Message();

    ASSERT_TRUE(otherBlob);
    auto otherAsAna = dpapi::Unprotect(*otherBlob);
    ASSERT_FALSE(otherAsAna);
    EXPECT_TRUE(HasWindowsError(otherAsAna.error(), dpapi::kNteBadKeyState));

    std::string tampered = *blob;
    tampered[tampered.size() - 20] ^= 0x10;
    auto bad = dpapi::Unprotect(tampered);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(HasWindowsError(bad.error(), kErrorInvalidData)) << bad.error().Message();
    EXPECT_EQ(dpapi::Unprotect(*blob).value_or("?"), "for ana only");
}

TEST_F(SimHost, DpapiKeyIsCreatedOnceUnderConcurrentFirstUse) {
    std::vector<std::thread> threads;
    std::vector<std::string> blobs(6);
    for (size_t i = 0; i < blobs.size(); ++i)
        threads.emplace_back([&, i] { blobs[i] = dpapi::Protect("x" + std::to_string(i)).value_or(""); });
    for (auto& thread : threads) thread.join();
    for (size_t i = 0; i < blobs.size(); ++i)
        EXPECT_EQ(dpapi::Unprotect(blobs[i]).value_or("?"), "x" + std::to_string(i)) << i;
}

// Wine always hands out an elevated token, so the non-elevated side exists on the simulated host only.
TEST_F(SimHost, ElevationFollowsTheFixtureOption) {
    EXPECT_FALSE(host.Elevated());
    host.SetElevated(true);
    EXPECT_TRUE(host.Elevated());
    EXPECT_TRUE(simhost::ProcessIsElevated());
    test::TestHost elevated({.elevated = true, .consent = "decline"});
    EXPECT_TRUE(simhost::ProcessIsElevated());
    EXPECT_EQ(ReadJson(elevated.Root() / "host.json")["consent"], "decline");
}

// The simulated computer's ANSI code page is host.json's "code_page": 1252 unless init was told
// otherwise, and what svn's stand-in writes follows it.
TEST_F(SimHost, TheCodePageIsTheHostsOwn) {
    EXPECT_EQ(codepage::AnsiCodePage(), 1252u);
    ASSERT_FALSE(simhost::UpdateHostFile("host.json", [](nlohmann::json& doc) {
        doc["code_page"] = 1250;
        return Error();
    }));
    EXPECT_EQ(codepage::AnsiCodePage(), 1250u);
    ASSERT_FALSE(simhost::UpdateHostFile("host.json", [](nlohmann::json& doc) {
        doc.erase("code_page");
        return Error();
    }));
    EXPECT_EQ(codepage::AnsiCodePage(), 1252u) << "a host made before the value existed";
}

}  // namespace
}  // namespace kelvo::platform
