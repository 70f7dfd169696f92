// The dev stack's fake TortoiseSVN package on a simulated computer: installed through the fake
// msiexec.exe, its svn.exe stand-in then works against a real Subversion server with Windows paths.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/authenticode.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/simhost/host.h"
#include "support/svn_test_server.h"
#include "support/test_host.h"

namespace kelvo::test {
namespace {

namespace stdfs = std::filesystem;
namespace process = platform::process;
namespace registry = platform::registry;

// Windows paths on the simulated computer; host.HostPath turns each into the Linux path where the
// file really lies, which is what the existence checks use.
constexpr std::string_view kSvnExe = "C:\\Program Files\\TortoiseSVN\\bin\\svn.exe";
constexpr std::string_view kTortoiseProc = "C:\\Program Files\\TortoiseSVN\\bin\\TortoiseProc.exe";
constexpr std::string_view kUninstallRoot = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Working-copy root for the checkout tests, always passed to svn.exe in its Windows form.
constexpr std::string_view kDataFolder = "C:\\Kelvorn";
// The folder name in UTF-8, split into two literals because "c" and "a" are hex digits: written as
// one literal, "\xA9ca" would be read as a single escape. Tests search output for these bytes to
// prove that text output holds no UTF-8.
const std::string kMecanique = "M\xC3\xA9" "canique";

// Reads a file at a Linux path as raw bytes, with no newline translation; a file that cannot be
// opened yields an empty string.
std::string readLinuxFile(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Whether the process is gone or dead (a zombie waiting for whoever adopted it) within two seconds.
bool ProcessEnds(pid_t pid) {
    // 200 tries, 10 ms apart, make up the two-second bound.
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The state letter sits two characters after the last ')', so a program name that contains
        // ')' cannot mislead it. For example, in "1234 (sleep) S 1 ..." the ')' is at index 11 and
        // the state 'S' is at index 13.
        size_t close = text.rfind(')');
        // A stat file that cannot be opened means the pid no longer exists; text too short to hold
        // a state counts as ended as well.
        if (!stat || close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class TortoiseSVNPackage : public ::testing::Test {
protected:
    // One server for the whole suite, shared by every test of both fixtures; each test's SetUp
    // checks that it started.
    static void SetUpTestSuite() { server = new SvnTestServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        // ASSERT_NO_FATAL_FAILURE stops SetUp at the first failing step, so a test never runs
        // against a package that failed to build or install.
        ASSERT_TRUE(server->Started()) << server->StartFailure();
        ASSERT_NO_FATAL_FAILURE(MakePackage());
        // ADDLOCAL=ALL installs every feature; only then is svn.exe present, as the features test
        // shows.
        ASSERT_NO_FATAL_FAILURE(Install("ADDLOCAL=ALL"));
    }

    // Builds the dev stack's TortoiseSVN package, recording its signature on this host.
    void MakePackage() {
        const char* build = std::getenv("KELVO_BUILD_DIR");
        ASSERT_NE(build, nullptr) << "run through ctest, which sets KELVO_BUILD_DIR";
        // The package is built into the scratch folder on the Linux side, then written into the
        // simulated computer under a Windows path, where msiexec.exe can reach it.
        const stdfs::path out = host.HostPath(host.ScratchDir()) / "packages";
        LinuxCommandResult made = RunLinuxCommand({"node", std::string(KELVO_TEST_SOURCE_DIR) + "/tools/devstack/make-packages.js",
                                                   "--build", build, "--out", out.string(), "--host", host.Root().string(),
                                                   "--only", "tortoisesvn"});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        package = host.ScratchDir() + "\\TortoiseSVN-current.msi";
        // WriteFile returns an error only on failure, so a falsy result means success.
        ASSERT_FALSE(platform::fs::WriteFile(package, readLinuxFile(out / "TortoiseSVN-current.msi")));
    }

    // Installs it with the command line the client uses, features as given.
    void Install(const std::string& features) {
        installLog = host.ScratchDir() + "\\tortoisesvn-install.log";
        // Quiet install with reboots and the restart manager suppressed, plus a verbose log; both
        // the run and a zero exit code are required.
        auto run = process::Run(Context::Background(),
                                {.program = "msiexec.exe",
                                 .args = {"/i", package, "/qn", "/norestart", "REBOOT=ReallySuppress",
                                          "MSIRESTARTMANAGERCONTROL=Disable", features, "/L*v", installLog}});
        ASSERT_TRUE(run) << run.error().Message();
        ASSERT_EQ(run->exitCode, 0u) << run->stderrBytes;
    }

    // svn.exe with the server's credentials after the arguments.
    process::RunResult Svn(std::vector<std::string> args, bool withAuth = true, process::OutputObserver observer = {}) {
        // The server's credentials go after the caller's arguments, so they follow any path or URL
        // the caller gave.
        if (withAuth)
            for (const std::string& arg : server->AuthArgs()) args.push_back(arg);
        auto run = process::Run(Context::Background(),
                                {.program = std::string(kSvnExe), .args = args, .observer = std::move(observer)});
        EXPECT_TRUE(run) << run.error().Message();
        // When the process cannot start, the test is already marked failed; exit code 9999 keeps
        // any later exit-code check from passing.
        return run ? *run : process::RunResult{.exitCode = 9999};
    }

    static SvnTestServer* server;
    // A fixture member, so each test gets a fresh elevated simulated computer.
    TestHost host{{.elevated = true}};
    std::string package;
    std::string installLog;
};

SvnTestServer* TortoiseSVNPackage::server = nullptr;

// Registered as the real MSI registers: Windows Installer's entry under Uninstall\{ProductCode} (64-bit
// view, no InstallLocation) and the package's own HKLM\Software\TortoiseSVN "Directory".
TEST_F(TortoiseSVNPackage, InstallsBothProgramsRegistersLikeTheRealMSIAndIsSigned) {
    EXPECT_TRUE(stdfs::is_regular_file(host.HostPath(std::string(kSvnExe))));
    EXPECT_TRUE(stdfs::is_regular_file(host.HostPath(std::string(kTortoiseProc))));

    // The 64-bit registry view, where the Windows Installer entry is expected.
    auto root = registry::OpenKey(kUninstallRoot, registry::View::Bit64, registry::Access::Read);
    ASSERT_TRUE(root) << root.error().Message();
    auto products = root->SubkeyNames();
    ASSERT_TRUE(products) << products.error().Message();
    // A fresh host holds no other product, so the single subkey must be the package's.
    ASSERT_EQ(products->size(), 1u) << testing::PrintToString(*products);
    const std::string& code = products->front();
    // A braced GUID is 38 characters: 36 plus the two braces. The first hyphen follows 8 hex
    // digits, so it sits at index 9.
    EXPECT_TRUE(code.size() == 38 && code.front() == '{' && code.back() == '}' && code[9] == '-') << code;
    // The entry is keyed by product code, never by the product name.
    EXPECT_FALSE(registry::OpenKey(std::string(kUninstallRoot) + "\\TortoiseSVN", registry::View::Bit64, registry::Access::Read));

    auto entry = registry::OpenKey(std::string(kUninstallRoot) + "\\" + code, registry::View::Bit64, registry::Access::Read);
    ASSERT_TRUE(entry) << entry.error().Message();
    struct Value {
        std::string name, want;
    } values[] = {
        // Windows Installer's DisplayVersion is the ProductVersion, which TortoiseSVN writes as
        // major.minor.build (Includes.wxi: VersionNumberInternal); the name carries the release's number.
        {"DisplayVersion", "1.14.29743"},
        {"DisplayName", "TortoiseSVN 1.14.9.29743 (64 bit)"},
        {"Publisher", "TortoiseSVN"},
    };
    // Every value must exist and match; a missing one stops the test at the failing name.
    for (const Value& value : values) {
        auto got = entry->ReadString(value.name);
        ASSERT_TRUE(got) << value.name << ": " << got.error().Message();
        EXPECT_EQ(got->data, value.want) << value.name;
    }
    EXPECT_FALSE(entry->ReadString("InstallLocation")) << "the package sets no ARPINSTALLLOCATION";
    // The package's own key, read in the same 64-bit view.
    auto product = registry::OpenKey("SOFTWARE\\TortoiseSVN", registry::View::Bit64, registry::Access::Read);
    ASSERT_TRUE(product) << product.error().Message();
    auto directory = product->ReadString("Directory");
    ASSERT_TRUE(directory) << directory.error().Message();
    EXPECT_EQ(directory->data, "C:\\Program Files\\TortoiseSVN\\");

    // The signature is checked on the package file that was written to the host.
    auto signer = platform::authenticode::Verify(package);
    ASSERT_TRUE(signer) << signer.error().Message();
    EXPECT_EQ(signer->commonName, "TortoiseSVN");

    // TortoiseProc started with no arguments must exit with code 0.
    auto proc = process::Run(Context::Background(), {.program = std::string(kTortoiseProc)});
    ASSERT_TRUE(proc) << proc.error().Message();
    EXPECT_EQ(proc->exitCode, 0u);
}

class TortoiseSVNPackageFeatures : public TortoiseSVNPackage {
protected:
    // Builds the package only: unlike the base fixture it neither checks the server nor installs,
    // so each test chooses its own features.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(MakePackage()); }
};

TEST_F(TortoiseSVNPackageFeatures, TheCommandLineClientComesOnlyWithEveryFeature) {
    // DefaultFeature alone installs TortoiseProc but leaves svn.exe out.
    ASSERT_NO_FATAL_FAILURE(Install("ADDLOCAL=DefaultFeature"));
    EXPECT_TRUE(stdfs::is_regular_file(host.HostPath(std::string(kTortoiseProc))));
    EXPECT_FALSE(stdfs::exists(host.HostPath(std::string(kSvnExe))));

    // A second install over the first one, with the property value in lower case, must add
    // svn.exe.
    ASSERT_NO_FATAL_FAILURE(Install("addlocal=all"));
    EXPECT_TRUE(stdfs::is_regular_file(host.HostPath(std::string(kSvnExe))));
}

TEST_F(TortoiseSVNPackage, SvnReportsTheRealClientVersion) {
    LinuxCommandResult real = RunLinuxCommand({"/usr/bin/svn", "--version", "--quiet"});
    ASSERT_EQ(real.exitCode, 0) << real.output;
    // Credentials are left off, because --version uses none.
    process::RunResult run = Svn({"--version", "--quiet"}, false);
    EXPECT_EQ(run.exitCode, 0u) << run.stderrBytes;
    EXPECT_EQ(run.stdoutBytes, real.output);
}

// The client's sparse checkout: an empty root, then one folder pulled in at full depth.
TEST_F(TortoiseSVNPackage, ChecksOutIntoTheDataFolderWithWindowsPaths) {
    // Depth empty checks out only the root and its .svn folder; nothing else appears until an
    // update sets a folder's depth.
    process::RunResult root = Svn({"checkout", server->RepositoryURL(), std::string(kDataFolder), "--depth", "empty"});
    ASSERT_EQ(root.exitCode, 0u) << root.stderrBytes;
    EXPECT_TRUE(stdfs::is_directory(host.HostPath("C:\\Kelvorn\\.svn")));

    const std::string folder = "C:\\Kelvorn\\" + kMecanique;
    std::string observed;
    // The observer keeps only the stdout chunks as they stream; joined together, they must equal
    // the final stdoutBytes.
    process::RunResult pulled = Svn({"update", "--set-depth", "infinity", folder}, true,
                                    [&](std::string_view chunk, process::OutputStream stream) {
                                        if (stream == process::OutputStream::Stdout) observed += chunk;
                                    });
    ASSERT_EQ(pulled.exitCode, 0u) << pulled.stderrBytes;
    EXPECT_EQ(observed, pulled.stdoutBytes) << "progress observers see the translated lines";
    EXPECT_TRUE(stdfs::is_regular_file(host.HostPath(folder + "\\Ch\xC3\xA2ssis\\part-000.txt")));
    // Common is another top-level folder; it stays absent because only the named folder's depth
    // was set.
    EXPECT_FALSE(stdfs::exists(host.HostPath("C:\\Kelvorn\\Common")));
    // svn.exe writes its text output into a pipe in the ANSI code page (1252 on this host), not UTF-8.
    EXPECT_NE(pulled.stdoutBytes.find("A    C:\\Kelvorn\\M\xE9" "canique\\Ch\xE2ssis\\part-000.txt\n"), std::string::npos)
        << pulled.stdoutBytes;
    // kMecanique is the UTF-8 spelling, so finding it would mean the output was not converted to
    // the code page.
    EXPECT_EQ(pulled.stdoutBytes.find(kMecanique), std::string::npos) << "no UTF-8 in the text output";
    // No Linux path of the simulated computer may leak into what svn.exe prints.
    EXPECT_EQ(pulled.stdoutBytes.find(host.Root().string()), std::string::npos) << pulled.stdoutBytes;

    // The XML form is in UTF-8 and reports the working-copy root with forward slashes.
    process::RunResult info = Svn({"info", "--xml", std::string(kDataFolder)}, false);
    ASSERT_EQ(info.exitCode, 0u) << info.stderrBytes;
    EXPECT_NE(info.stdoutBytes.find("<url>" + server->RepositoryURL() + "</url>"), std::string::npos) << info.stdoutBytes;
    EXPECT_NE(info.stdoutBytes.find("<wcroot-abspath>C:/Kelvorn</wcroot-abspath>"), std::string::npos) << info.stdoutBytes;

    // Like svn on Windows, the stand-in keeps its configuration in the user's roaming folder.
    std::string appData = platform::env::Getenv("APPDATA").value_or("");
    // The folder must exist under APPDATA; an empty APPDATA would make the check look for
    // "\Subversion" instead.
    EXPECT_TRUE(stdfs::is_directory(host.HostPath(appData + "\\Subversion"))) << appData;
}

// What svn.exe does on Windows: text output in the ANSI code page (a name the code page cannot hold
// comes out with "?\NNN" escapes), XML in UTF-8; with a UTF-8 system code page the text is UTF-8 too.
TEST_F(TortoiseSVNPackage, TextOutputIsInTheHostsCodePageAndXMLInUTF8) {
    // The path part of the URL is the folder name in percent-encoded UTF-8.
    const std::string url = server->RepositoryURL() + "/M%C3%A9canique";
    process::RunResult text = Svn({"list", url});
    ASSERT_EQ(text.exitCode, 0u) << text.stderrBytes;
    EXPECT_NE(text.stdoutBytes.find("Ch\xE2ssis/\n"), std::string::npos) << text.stdoutBytes;
    process::RunResult xml = Svn({"list", "--xml", url});
    ASSERT_EQ(xml.exitCode, 0u) << xml.stderrBytes;
    EXPECT_NE(xml.stdoutBytes.find("<name>Ch\xC3\xA2ssis</name>"), std::string::npos) << xml.stdoutBytes;

    // Changing the code page in host.json affects only processes started afterwards; the lambda
    // returns an empty Error to report success.
    ASSERT_FALSE(platform::simhost::UpdateHostFile("host.json", [](nlohmann::json& doc) {
        doc["code_page"] = 65001;
        return Error();
    }));
    // 65001 is the UTF-8 code page, so the same listing now comes back as UTF-8 bytes.
    process::RunResult utf8 = Svn({"list", url});
    EXPECT_NE(utf8.stdoutBytes.find("Ch\xC3\xA2ssis/\n"), std::string::npos) << utf8.stdoutBytes;
    ASSERT_FALSE(platform::simhost::UpdateHostFile("host.json", [](nlohmann::json& doc) {
        doc["code_page"] = 1253;  // Greek: no "e" with an accent
        return Error();
    }));
    process::RunResult greek = Svn({"list", server->RepositoryURL()});
    // A character the code page lacks is written byte by byte as "?\" plus the byte's decimal
    // value: 0xC3 gives 195 and 0xA9 gives 169.
    EXPECT_NE(greek.stdoutBytes.find("M?\\195?\\169canique/\n"), std::string::npos) << greek.stdoutBytes;
}

// The password on standard input, as the client passes it: the real svn behind the stand-in
// authenticates with it against the Apache server, and refuses a wrong one.
TEST_F(TortoiseSVNPackage, ThePasswordFromStandardInputAuthenticates) {
    struct Case {
        std::string name, input;
        uint32_t wantExit;
    } cases[] = {
        {"the right password", server->Password(), 0},
        {"a wrong password", server->Password() + "x", 1},
    };
    for (const Case& c : cases) {
        // --no-auth-cache with the scratch config dir keeps the first case from storing
        // credentials that the second case could reuse; "--" ends the options before the URL.
        auto run = process::Run(Context::Background(),
                                {.program = std::string(kSvnExe),
                                 .args = {"list", "--username", server->Username(), "--password-from-stdin",
                                          "--non-interactive", "--no-auth-cache", "--config-dir", host.ScratchDir(),
                                          "--", server->RepositoryURL()},
                                 .standardInput = c.input});
        ASSERT_TRUE(run) << run.error().Message();
        EXPECT_EQ(run->exitCode, c.wantExit) << c.name << ": " << run->stderrBytes;
        if (c.wantExit == 0) {
            // Common appears only in a listing that actually authenticated.
            EXPECT_NE(run->stdoutBytes.find("Common/\n"), std::string::npos) << run->stdoutBytes;
        }
    }
}

TEST_F(TortoiseSVNPackage, ReadsThePathsOfATargetsFile) {
    // A sparse root first, so the update below can set depth on exactly the two named folders.
    ASSERT_EQ(Svn({"checkout", server->RepositoryURL(), std::string(kDataFolder), "--depth", "empty"}).exitCode, 0u);
    // A folder name with a space goes through as one argument.
    process::RunResult pulled = Svn({"update", "--set-depth", "infinity", "C:\\Kelvorn\\Team Docs", "C:\\Kelvorn\\Common"});
    ASSERT_EQ(pulled.exitCode, 0u) << pulled.stderrBytes;
    EXPECT_TRUE(stdfs::is_regular_file(host.HostPath("C:\\Kelvorn\\Team Docs\\Reports\\2026\\part-000.txt")));

    const std::string targets = host.ScratchDir() + "\\targets.txt";
    // CRLF line endings, as a Windows editor saves them; each line must still come back as a clean
    // path.
    ASSERT_FALSE(platform::fs::WriteFile(targets, "C:\\Kelvorn\\Team Docs\r\nC:\\Kelvorn\\Common\r\n"));
    // Both spellings of the option: the value as a separate argument and after "=".
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info", "--targets", targets},
                                                 std::vector<std::string>{"info", "--targets=" + targets}}) {
        process::RunResult info = Svn(args, false);
        ASSERT_EQ(info.exitCode, 0u) << info.stderrBytes;
        EXPECT_NE(info.stdoutBytes.find("Path: C:\\Kelvorn\\Team Docs\n"), std::string::npos) << info.stdoutBytes;
        EXPECT_NE(info.stdoutBytes.find("Path: C:\\Kelvorn\\Common\n"), std::string::npos) << info.stdoutBytes;
        // The space in the folder name is written as %20 in the URL.
        EXPECT_NE(info.stdoutBytes.find("URL: " + server->RepositoryURL() + "/Team%20Docs\n"), std::string::npos)
            << info.stdoutBytes;
    }
}

// Ending the caller's context (a time-out or the member closing the window) kills the stand-in's process
// group, which holds the real svn too. The context ends once the real svn has started, however long a
// busy machine takes to get there.
TEST_F(TortoiseSVNPackage, EndingTheRunEndsTheRealSvnToo) {
    const stdfs::path scratch = host.HostPath(host.ScratchDir());
    const stdfs::path pidFile = scratch / "real-svn.pid";
    const stdfs::path slowSvn = scratch / "slow-svn";
    {
        // The script writes its pid to a temporary file and then renames it, so the waiting thread
        // never reads a partly written pid. exec makes sleep run under the same pid.
        std::ofstream script(slowSvn);
        script << "#!/bin/sh\necho $$ > '" << pidFile.string() << ".tmp'\nmv '" << pidFile.string() << ".tmp' '"
               << pidFile.string() << "'\nexec sleep 60\n";
    }
    stdfs::permissions(slowSvn, stdfs::perms::owner_all);
    ::setenv("KELVO_REAL_SVN", slowSvn.c_str(), 1);
    auto [ctx, cancel] = WithCancel(Context::Background());
    // Cancels as soon as the pid file exists, or after 30 s so the test cannot hang. cancel is
    // captured by copy, so the thread holds its own handle.
    std::thread ender([&, cancel = cancel] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stdfs::exists(pidFile) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel();
    });
    // Blocks until the cancel ends the run, so join below waits at most for the thread's final
    // step.
    auto run = process::Run(ctx, {.program = std::string(kSvnExe), .args = {"update", "C:\\Kelvorn"}});
    ender.join();
    ::unsetenv("KELVO_REAL_SVN");
    // A cancelled run returns an error rather than a result with an exit code.
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().Message(), "context canceled");
    std::ifstream pidText(pidFile);
    pid_t pid = 0;
    ASSERT_TRUE(pidText >> pid) << "the slow svn never started";
    // Left alone, the sleep would last 60 s; it must be gone or a zombie within two seconds.
    EXPECT_TRUE(ProcessEnds(pid)) << "the real svn outlived the end of the run";
}

TEST_F(TortoiseSVNPackage, FailuresKeepSvnsExitCodeAndMessage) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string wantInStderr;
    } cases[] = {
        {"wrong password",
         {"checkout", server->RepositoryURL(), "C:\\Kelvorn", "--username", server->Username(), "--password", "wrong",
          "--non-interactive"},
         "E170013"},
        {"missing folder in the repository",
         {"checkout", server->RepositoryURL() + "/NoSuchFolder", "C:\\Kelvorn", "--username", server->Username(),
          "--password", server->Password(), "--non-interactive"},
         "E170000"},
        {"not a working copy", {"info", "--xml", host.ScratchDir()}, "E155007"},
    };
    for (const Case& c : cases) {
        // No credentials are appended, because each case carries its own or needs none.
        process::RunResult run = Svn(c.args, false);
        EXPECT_EQ(run.exitCode, 1u) << c.name;
        EXPECT_NE(run.stderrBytes.find(c.wantInStderr), std::string::npos) << c.name << ": " << run.stderrBytes;
        // Failure messages may not reveal where the simulated computer lies on Linux.
        EXPECT_EQ(run.stderrBytes.find(host.Root().string()), std::string::npos) << c.name << ": " << run.stderrBytes;
    }
}

}  // namespace
}  // namespace kelvo::test
