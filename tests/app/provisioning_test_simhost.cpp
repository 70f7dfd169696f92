// The provisioning run of the elevated instance on fresh simulated computers: the real application
// object with its real tool services, the dev stack's Tailscale and TortoiseSVN packages served from a
// loopback package host and installed by the fake msiexec.exe, the tailscale.exe stand-in registering
// with the control-server stand-in, and folders checked out from a real Apache + mod_dav_svn server with
// real svn. One row per situation of the computer; each row checks the end state, the message, every
// step's status and detail, the state words in order, the error report, and that the registration
// keys are gone from memory and never reached the log.
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_internals.h"
#include "app/progress.h"
#include "app/troubleshooting.h"
#include "fixtures/certificates/test_certificates.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/simhost/host.h"
#include "support/loopback_http_server.h"
#include "support/svn_test_server.h"
#include "support/test_host.h"
#include "tailscale/control_server_simhost.h"
#include "tailscale/simulated_tailscale.h"
#include "tortoisesvn/svn_test_support.h"

namespace kelvo::app {
namespace {

// The error of a result, or no error.
template <class T>
Error errorOf(const Result<T>& result) {
    return result ? Error() : result.error();
}


using namespace std::chrono_literals;
using nlohmann::json;
namespace stdfs = std::filesystem;

constexpr std::string_view kHeadscaleKey = "hskey-pipeline-4c1d9e7a";
constexpr std::string_view kLoginKey = "hskey-login-0b5f2a83";
constexpr std::string_view kEarlierKey = "hskey-earlier-run-77e1";
constexpr std::string_view kDataFolder = "C:\\Kelvorn";
constexpr std::string_view kTrusted = "Future Orvale Kelvo app updates can be verified by Windows.";
constexpr std::string_view kTortoiseFolder = "C:\\Program Files\\TortoiseSVN\\bin";
const std::string kMecanique = "M\xC3\xA9" "canique";

std::string readLinuxFile(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string der(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The dev stack's packages, made once from the built fakes.
struct Packages {
    stdfs::path folder;
    std::map<std::string, std::string> files;  // request target -> bytes
    json signedFiles;
};

const Packages& packages() {
    static const Packages made = [] {
        Packages p;
        const char* build = std::getenv("KELVO_BUILD_DIR");
        EXPECT_NE(build, nullptr) << "run through ctest, which sets KELVO_BUILD_DIR";
        p.folder = stdfs::temp_directory_path() / ("kelvo-pipeline-packages-" + std::to_string(::getpid()));
        test::LinuxCommandResult result = test::RunLinuxCommand(
            {"/usr/bin/node", std::string(KELVO_TEST_SOURCE_DIR) + "/tools/devstack/make-packages.js", "--build",
             build ? build : "", "--out", p.folder.string()});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        for (const char* name : {"tailscale-current.msi", "TortoiseSVN-current.msi"})
            p.files[std::string("/") + name] = readLinuxFile(p.folder / name);
        p.signedFiles = json::parse(readLinuxFile(p.folder / "signed-files.json"), nullptr, false);
        // The same packages ending as Windows Installer also may: installed but waiting for a restart, and
        // finding another installation in progress on the first runs.
        auto variant = [&](const std::string& from, const std::string& to, const json& changes) {
            const std::string& bytes = p.files[from];
            const size_t line = bytes.find('\n');
            json manifest = json::parse(bytes.substr(8, line - 8));
            manifest.update(changes);
            p.files[to] = bytes.substr(0, 8) + manifest.dump() + bytes.substr(line);
            p.signedFiles["files"][platform::crypto::Sha256Hex(p.files[to])] =
                p.signedFiles["files"][platform::crypto::Sha256Hex(bytes)];
        };
        variant("/tailscale-current.msi", "/tailscale-restart-required.msi", {{"exit_code", 3010}});
        variant("/TortoiseSVN-current.msi", "/TortoiseSVN-busy-twice.msi", {{"busy_runs", 2}});
        return p;
    }();
    return made;
}

// The page stand-in: records every snapshot and lets a row act when a state word first appears.
class PipelineShell final : public shell::Host {
public:
    std::function<void(const std::string& state)> onState;

    void Emit(std::string_view, const shell::PageJson& payload) override {
        std::string state = payload.value("state", "");
        {
            std::lock_guard lock(mu_);
            events_.push_back(payload);
        }
        if (onState) onState(state);
    }
    void Quit() override {}
    void UnminimiseWindow() override {}
    void ShowWindow() override {}
    Result<std::string> SelectFolder(std::string_view, std::string_view) override { return std::string(); }

    void Mark() {
        std::lock_guard lock(mu_);
        mark_ = events_.size();
    }
    // Snapshots emitted since Mark.
    std::vector<shell::PageJson> Since() const {
        std::lock_guard lock(mu_);
        return {events_.begin() + static_cast<std::ptrdiff_t>(mark_), events_.end()};
    }
    // State words since Mark, each change once.
    std::vector<std::string> StatesSince() const {
        std::vector<std::string> states;
        for (const auto& event : Since()) {
            std::string state = event.value("state", "");
            if (states.empty() || states.back() != state) states.push_back(state);
        }
        return states;
    }

private:
    mutable std::mutex mu_;
    std::vector<shell::PageJson> events_;
    size_t mark_ = 0;
};

struct Step {
    std::string status, detail;
    bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Step& s) { return out << "{" << s.status << ", " << s.detail << "}"; }

std::vector<Step> stepsOf(const Snapshot& snapshot) {
    std::vector<Step> steps;
    for (const auto& entry : snapshot.Progress) steps.push_back({entry.Status, entry.Detail});
    return steps;
}

// One simulated computer with its own control server, package host and application object.
class Computer {
public:
    explicit Computer(bool elevated) : host_({.elevated = elevated}), control_(host_.Root()) {
        Error marked = platform::simhost::UpdateHostFile("signed-files.json", [](json& doc) {
            for (const auto& [digest, record] : packages().signedFiles["files"].items()) doc["files"][digest] = record;
            return Error();
        });
        EXPECT_FALSE(marked) << marked.Message();
        tailscaleSettings = tailscale::test::fastSettings();
        tailscaleSettings.headscaleURL = control_.Url();
        tailscaleSettings.overlayCIDR = "100.64.0.0/24";
        tailscaleSettings.installerURL = packageHost_.Url("/tailscale-current.msi");
        tortoiseSettings = tortoisesvn::test::fastSettings();
        tortoiseSettings.downloadsURL = packageHost_.Url("/TortoiseSVN-current.msi");
        control_.Issue({std::string(kHeadscaleKey), std::string(kEarlierKey)});
    }
    ~Computer() {
        if (app) app->Shutdown(Context::Background());
    }

    // The control server will refuse key with a reason for the member.
    void RefuseKey(const std::string& key, const std::string& reason) const { control_.IssueRefused(key, reason); }

    // The elevated instance, started and settled, as the hand-off leaves it.
    void Start(std::string certificate, const api::ProvisionResponse& credentials, std::string_view repositoryURL) {
        app = App::New({}, {std::move(certificate)});
        AppInternals::setScheduleProfileRemoval(*app, [] { return Error(); });
        AppInternals::setTailscaleSettings(*app, tailscaleSettings);
        AppInternals::setTortoiseSVNSettings(*app, tortoiseSettings);
        AppInternals::setProvisioningTimeouts(*app, connectionWait, 10s);
        app->Startup(Context::Background(), shell);
        AppInternals::waitForTasks(*app);
        AppInternals::setReportSender(*app, [this](const Context&, const ErrorReportFields& report) {
            std::lock_guard lock(reportsMu_);
            reports_.push_back(report);
        });
        AppInternals::applyRuntimeSettings(*app, "", "", repositoryURL);
        AppInternals::setCredentials(*app, credentials);
        std::vector<SVNFolderOption> folders;
        for (std::string_view name : test::kSeededSvnFolders)
            folders.push_back({.Name = std::string(name), .Required = name == test::kRequiredSvnFolder});
        AppInternals::setSnapshot(*app, [&](Snapshot& snapshot) {
            snapshot.State = state::ElevationRequired;
            snapshot.Message = "Administrator permission granted.";
            snapshot.Detail = "Continuing Kelvo setup...";
            snapshot.DataFolder = std::string(kDataFolder);
            snapshot.Progress = initialProgress;
            snapshot.SVNFolders = folders;
        });
        logStart_ = Log().size();
        shell.Mark();
    }

    std::string Log() const { return platform::fs::ReadFile(AppInternals::logger(*app).Path()).value_or(""); }
    std::string RunLog() const { return Log().substr(std::min(logStart_, Log().size())); }
    std::vector<ErrorReportFields> Reports() {
        std::lock_guard lock(reportsMu_);
        return reports_;
    }

    // A computer onboarded earlier: the package installed, the policy written, the service running and,
    // when registered, the computer logged in with an earlier key.
    void InstallTailscale(bool registered) {
        tailscale::Service earlier = tailscale::Service::New(logsafe::Logger(), tailscaleSettings);
        ASSERT_FALSE(earlier.ApplyConfiguration(Context::Background()));
        ASSERT_FALSE(errorOf(earlier.Install(Context::Background())));
        ASSERT_FALSE(earlier.StartService(Context::Background()));
        if (registered) {
            ASSERT_FALSE(earlier.Login(Context::Background(), std::string(kEarlierKey)));
        }
        // Only what the pipeline itself asks of the client counts below.
        json state = tailscale::test::fakeState();
        state["invocations"] = json::array();
        ASSERT_FALSE(platform::fs::MkdirAll("C:\\ProgramData\\Tailscale"));
        ASSERT_FALSE(platform::fs::WriteFile(tailscale::test::kFakeState, state.dump()));
    }
    // The TortoiseSVN package installed without its command-line feature: TortoiseProc.exe only.
    void InstallTortoiseWithoutCommandLine() {
        copyFake("TortoiseProc", std::string(kTortoiseFolder) + "\\TortoiseProc.exe");
    }
    // TortoiseSVN with an svn.exe whose "info" fails: checkouts work, reading a working copy back does not.
    void InstallTortoiseWhoseInfoFails() {
        InstallTortoiseWithoutCommandLine();
        copyFake("svn", std::string(kTortoiseFolder) + "\\svn-client.exe");
        stdfs::path wrapper = host_.HostPath(std::string(kTortoiseFolder) + "\\svn.exe");
        std::ofstream(wrapper) << "#!/bin/sh\n"
                                  "if [ \"$1\" = info ]; then echo 'svn: E170013: Unable to connect to a repository' >&2; exit 1; fi\n"
                                  "exec \"$(dirname \"$0\")/svn-client.exe\" \"$@\"\n";
        stdfs::permissions(wrapper, stdfs::perms(0755));
    }
    std::vector<std::string> TailscaleCommands() const {
        std::vector<std::string> commands;
        for (const json& run : tailscale::test::fakeState().value("invocations", json::array()))
            if (!run.empty()) commands.push_back(run[0].get<std::string>());
        return commands;
    }
    // The distinct non-empty details a step showed during the run, in order.
    std::vector<std::string> DetailsOf(std::string_view id) const {
        std::vector<std::string> details;
        for (const auto& event : shell.Since())
            for (const auto& entry : event["progress"])
                if (entry["id"] == id && entry.value("detail", "") != "" &&
                    (details.empty() || details.back() != entry.value("detail", "")))
                    details.push_back(entry.value("detail", ""));
        return details;
    }
    bool SawDetail(std::string_view id, std::string_view prefix) const {
        for (const std::string& detail : DetailsOf(id))
            if (detail.starts_with(prefix)) return true;
        return false;
    }
    bool Exists(const std::string& windowsPath) const { return stdfs::exists(host_.HostPath(windowsPath)); }
    stdfs::path HostPath(const std::string& windowsPath) const { return host_.HostPath(windowsPath); }
    std::string PackageURL(const std::string& target) const { return packageHost_.Url(target); }
    json Machines() const {
        auto reply = platform::http::Do(Context::Background(), {.url = control_.Url() + "/machines"}, {.timeout = 10s});
        return reply ? json::parse(reply->body, nullptr, false) : json();
    }

    tailscale::Settings tailscaleSettings;
    tortoisesvn::Settings tortoiseSettings;
    Duration connectionWait = 10s;
    std::vector<ProgressStep> initialProgress = defaultSteps();
    PipelineShell shell;
    std::unique_ptr<App> app;

private:
    void copyFake(const char* name, const std::string& windowsPath) {
        stdfs::path target = host_.HostPath(windowsPath);
        stdfs::create_directories(target.parent_path());
        std::error_code ec;
        stdfs::copy_file(tailscale::test::builtFake("tortoisesvn", name), target, stdfs::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << ec.message();
        stdfs::permissions(target, stdfs::perms(0755));
    }

    test::TestHost host_;
    tailscale::test::ControlServer control_;
    test::LoopbackHttpServer packageHost_{test::ServeFiles(packages().files)};
    std::mutex reportsMu_;
    std::vector<ErrorReportFields> reports_;
    size_t logStart_ = 0;
};

class Provisioning : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new test::SvnTestServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
        std::error_code ec;
        stdfs::remove_all(packages().folder, ec);
    }
    static test::SvnTestServer* server;
};
test::SvnTestServer* Provisioning::server = nullptr;

// Step lists are written as the ten rows of the progress table.
const Step kPending{"pending", ""};
Step done(std::string_view detail) { return {"done", std::string(detail)}; }
Step skipped(std::string_view detail) { return {"skipped", std::string(detail)}; }
Step failed(std::string_view detail) { return {"error", std::string(detail)}; }

const Step kTrustDone = done(kTrusted);
const Step kSkippedTailscale = skipped("Using the existing Tailscale installation");
const Step kSkippedSVN = skipped("Disabled in advanced options");
const Step kVerifiedForSVN = done("Tailscale is connected and the SVN server is reachable");
const std::vector<Step> kFreshTailscale = {
    done("Tailscale will be installed"), done("Tailscale installed"), done("Kelvo Tailscale configuration applied"),
    done("Old registration cleared"), done("Device registered")};

std::vector<Step> steps(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(Provisioning, EachKindOfComputerEndsInItsStateWithItsSteps) {
    ASSERT_TRUE(server->Started()) << server->StartFailure();
    const std::string goodCertificate = der(test::certificates::kCodeSigningBytes);
    const std::string closedServer = "http://127.0.0.1:9/svn/kelvo_current";

    struct Row {
        std::string name;
        ConnectOptions options;
        std::function<void(Computer&)> arrange = [](Computer&) {};
        bool elevated = true;
        std::string certificate;  // "" for the good one
        std::string settingsRepository = "server";  // "server", "" (from the provisioning data) or a URL
        std::string headscaleKey = std::string(kHeadscaleKey);
        std::string loginKey = std::string(kLoginKey);
        std::string wantState;
        std::string wantMessage;
        std::vector<std::string> wantStates;
        std::vector<Step> wantSteps;
        std::string wantReportStage;  // "" when nothing fails
        std::function<void(Computer&)> check = [](Computer&) {};
        bool keysCleared = true;
        bool wantRestart = false;  // an installer asked for Windows to restart
    };
    // An accented folder among them: svn.exe writes its item lines in the computer's ANSI code page
    // (the host's svn stand-in does too), so its progress and verification must read them as such.
    const ConnectOptions all{.DataFolder = std::string(kDataFolder),
                             .SelectedSVNFolders = std::vector<std::string>{"common", " Team Docs ", kMecanique}};
    const ConnectOptions skipBoth{.DataFolder = std::string(kDataFolder), .SkipVPN = true, .SkipSVN = true};
    const ConnectOptions skipVPN{.DataFolder = std::string(kDataFolder), .SkipVPN = true,
                                 .SelectedSVNFolders = std::vector<std::string>{"Common"}};
    const ConnectOptions skipSVN{.DataFolder = std::string(kDataFolder), .SkipSVN = true};
    const std::vector<std::string> freshStates{"ELEVATION_REQUIRED", "SIGNING_TRUST", "TAILSCALE_CHECK",
                                               "TAILSCALE_DOWNLOAD", "TAILSCALE_INSTALL", "TAILSCALE_POLICY",
                                               "TAILSCALE_LOGOUT", "TAILSCALE_LOGIN", "TAILSCALE_VERIFY"};
    auto plus = [](std::vector<std::string> head, std::initializer_list<std::string> tail) {
        head.insert(head.end(), tail);
        return head;
    };

    Row rows[] = {
        {.name = "trust only, no registration key needed",
         .options = skipBoth,
         .headscaleKey = "",
         .loginKey = "",
         .wantState = "CONNECTED",
         .wantMessage = "Connected",
         .wantStates = {"ELEVATION_REQUIRED", "SIGNING_TRUST", "CONNECTED"},
         .wantSteps = steps({{kTrustDone}, std::vector<Step>(6, kSkippedTailscale), std::vector<Step>(3, kSkippedSVN)}),
         .check =
             [](Computer& c) {
                 EXPECT_FALSE(c.Exists("C:\\Program Files\\Tailscale\\tailscale.exe"));
                 EXPECT_FALSE(c.Exists("C:\\Kelvorn"));
                 Snapshot s = c.app->GetSnapshot();
                 EXPECT_TRUE(s.SigningCertificate.Installed && s.SigningCertificate.RootTrusted &&
                             s.SigningCertificate.PublisherTrusted && s.SigningCertificate.Configured);
                 EXPECT_FALSE(s.SigningCertificate.NeedsAction);
                 EXPECT_EQ(s.SigningCertificate.Thumbprint.size(), 40u);
                 EXPECT_EQ(s.SigningCertificate.Message, kTrusted);
                 EXPECT_EQ(s.Detail, "This computer has been configured for the Orvale Kelvo private network.");
                 EXPECT_TRUE(s.PendingChanges.empty());
             }},
        {.name = "skip VPN with an existing configured and connected Tailscale",
         .options = skipVPN,
         .arrange = [](Computer& c) { c.InstallTailscale(true); },
         .wantState = "CONNECTED",
         .wantMessage = "Connected",
         .wantStates = {"ELEVATION_REQUIRED", "SIGNING_TRUST", "TAILSCALE_VERIFY", "SVN_CHECK", "SVN_DOWNLOAD",
                        "SVN_INSTALL", "SVN_SYNC", "CONNECTED"},
         .wantSteps = steps({{kTrustDone}, std::vector<Step>(5, kSkippedTailscale),
                             {kVerifiedForSVN, done("TortoiseSVN is not installed."), done("TortoiseSVN is ready"),
                              done("Kelvo data folder configured")}}),
         .check =
             [](Computer& c) {
                 for (const std::string& command : c.TailscaleCommands())
                     EXPECT_TRUE(command == "version" || command == "status") << "only the connection is confirmed";
                 EXPECT_TRUE(c.Exists("C:\\Kelvorn\\Common\\part-000.txt"));
                 EXPECT_FALSE(c.Exists("C:\\Kelvorn\\Software"));
                 Snapshot s = c.app->GetSnapshot();
                 EXPECT_TRUE(s.SVN.Configured && s.SVN.WorkingCopy && s.SVN.Installed);
                 EXPECT_EQ(s.SVN.Message, "TortoiseSVN is installed and the Kelvo data folder is ready.");
                 EXPECT_EQ(s.Tailscale.Message, "Connected to the Kelvo network");
                 // Everything is in order now: the next sign-in has nothing to change.
                 AppInternals::runPostAuthChecks(*c.app);
                 Snapshot again = c.app->GetSnapshot();
                 EXPECT_EQ(again.State, "READY_TO_CONNECT");
                 EXPECT_EQ(again.Message, "Ready to connect.");
                 EXPECT_TRUE(again.PendingChanges.empty()) << testing::PrintToString(again.PendingChanges);
                 EXPECT_FALSE(again.SigningCertificate.NeedsAction || again.Tailscale.NeedsAction || again.SVN.NeedsAction);
             }},
        {.name = "installed, matching and connected Tailscale keeps its registration",
         .options = skipSVN,
         .arrange = [](Computer& c) { c.InstallTailscale(true); },
         .wantState = "CONNECTED",
         .wantMessage = "Connected",
         .wantStates = {"ELEVATION_REQUIRED", "SIGNING_TRUST", "TAILSCALE_CHECK", "TAILSCALE_VERIFY", "CONNECTED"},
         .wantSteps = steps({{kTrustDone, done("Existing Tailscale installation detected (1.80.3-tkelvo-gdevstack)"),
                              skipped("Using existing Tailscale installation"),
                              skipped("Kelvo Tailscale configuration already matches"),
                              skipped("Existing registration already matches"),
                              skipped("Tailscale login already configured"), done("Kelvo network connected")},
                             std::vector<Step>(3, kSkippedSVN)}),
         .check =
             [](Computer& c) {
                 for (const std::string& command : c.TailscaleCommands())
                     EXPECT_TRUE(command == "version" || command == "status") << command;
                 std::string log = c.RunLog();
                 EXPECT_EQ(log.find("msiexec"), std::string::npos) << log;
                 EXPECT_EQ(log.find("tailscale policy written"), std::string::npos);
                 EXPECT_EQ(log.find("tailscale restart requested"), std::string::npos);
                 EXPECT_EQ(c.app->GetSnapshot().Tailscale.Message, "Connected to the Kelvo network");
             }},
        {.name = "installed but not connected: restart, logout and login without rewriting the policy",
         .options = skipSVN,
         .arrange = [](Computer& c) { c.InstallTailscale(false); },
         .wantState = "CONNECTED",
         .wantMessage = "Connected",
         .wantStates = {"ELEVATION_REQUIRED", "SIGNING_TRUST", "TAILSCALE_CHECK", "TAILSCALE_POLICY",
                        "TAILSCALE_LOGOUT", "TAILSCALE_LOGIN", "TAILSCALE_VERIFY", "CONNECTED"},
         .wantSteps = steps({{kTrustDone, done("Existing Tailscale installation detected (1.80.3-tkelvo-gdevstack)"),
                              skipped("Using existing Tailscale installation"),
                              done("Kelvo Tailscale configuration applied"), done("Old registration cleared"),
                              done("Device registered"), done("Kelvo network connected")},
                             std::vector<Step>(3, kSkippedSVN)}),
         .check =
             [](Computer& c) {
                 EXPECT_EQ(c.DetailsOf("tailscale_policy"), (std::vector<std::string>{
                                              "Kelvo Tailscale configuration already matches",
                                              "Existing registration is not connected: Tailscale backend state is NeedsLogin",
                                              "Kelvo Tailscale settings already match.",
                                              "Waiting for Tailscale to restart",
                                              "Kelvo Tailscale configuration applied"}));
                 std::string log = c.RunLog();
                 EXPECT_EQ(log.find("tailscale policy written"), std::string::npos) << log;
                 EXPECT_NE(log.find("tailscale restart requested for existing installation"), std::string::npos);
                 EXPECT_EQ(log.find("msiexec"), std::string::npos);
                 std::vector<std::string> commands = c.TailscaleCommands();
                 EXPECT_NE(std::find(commands.begin(), commands.end(), "logout"), commands.end());
                 EXPECT_NE(std::find(commands.begin(), commands.end(), "up"), commands.end());
             }},
        {.name = "Tailscale that never connects fails the run at the verification",
         .options = all,
         .arrange =
             [](Computer& c) {
                 // The control server hands out addresses outside the range the team's network uses.
                 c.tailscaleSettings.overlayCIDR = "100.99.0.0/24";
                 c.connectionWait = 1s;
             },
         .wantState = "ERROR",
         .wantMessage = "",  // checked below: the last reason depends on where the time ran out
         .wantStates = plus(freshStates, {"ERROR"}),
         .wantSteps = steps({{kTrustDone}, kFreshTailscale, {failed("Waiting for Tailscale to connect")},
                             std::vector<Step>(3, kPending)}),
         .wantReportStage = "tailscale",
         .check =
             [](Computer& c) {
                 EXPECT_TRUE(c.app->GetSnapshot().Message.starts_with("Tailscale did not connect within 1s: "))
                     << c.app->GetSnapshot().Message;
                 EXPECT_FALSE(c.Exists("C:\\Program Files\\TortoiseSVN"));
             }},
        {.name = "SVN server down fails under tailscale before TortoiseSVN is touched",
         .options = all,
         .settingsRepository = closedServer,
         .wantState = "ERROR",
         .wantMessage = "",  // checked below: the dial error's own words follow
         .wantStates = plus(freshStates, {"ERROR"}),
         .wantSteps = steps({{kTrustDone}, kFreshTailscale, {failed("Waiting for the SVN server through Tailscale")},
                             std::vector<Step>(3, kPending)}),
         .wantReportStage = "tailscale",
         .check =
             [](Computer& c) {
                 EXPECT_TRUE(c.app->GetSnapshot().Message.starts_with(
                     "the SVN server 127.0.0.1 did not become reachable through Tailscale within 500ms: "))
                     << c.app->GetSnapshot().Message;
                 EXPECT_FALSE(c.Exists("C:\\Program Files\\TortoiseSVN"));
                 EXPECT_EQ(c.RunLog().find("tortoisesvn detected"), std::string::npos);
                 // The computer did register: the control server knows it under its host name.
                 EXPECT_NE(c.Machines().dump().find("desktop-7q2abc"), std::string::npos) << c.Machines().dump();
             }},
        {.name = "fresh computer with TortoiseSVN lacking svn.exe: everything installed, reinstalled, synchronised",
         .options = all,
         .arrange = [](Computer& c) { c.InstallTortoiseWithoutCommandLine(); },
         .settingsRepository = "",
         .wantState = "CONNECTED",
         .wantMessage = "Connected",
         .wantStates = plus(freshStates, {"SVN_CHECK", "SVN_DOWNLOAD", "SVN_INSTALL", "SVN_SYNC", "CONNECTED"}),
         .wantSteps = steps({{kTrustDone}, kFreshTailscale,
                             {kVerifiedForSVN, done("TortoiseSVN needs the command-line tools enabled."),
                              done("TortoiseSVN is ready"), done("Kelvo data folder configured")}}),
         .check =
             [](Computer& c) {
                 EXPECT_TRUE(c.Exists(std::string(kTortoiseFolder) + "\\svn.exe"));
                 EXPECT_TRUE(c.Exists("C:\\Kelvorn\\Team Docs\\Meeting Notes\\part-000.txt"));
                 EXPECT_TRUE(c.Exists("C:\\Kelvorn\\Common\\part-000.txt"));
                 EXPECT_TRUE(c.Exists("C:\\Kelvorn\\" + kMecanique + "\\Ch\xC3\xA2ssis\\part-001.txt"));
                 EXPECT_FALSE(c.Exists("C:\\Kelvorn\\Software"));
                 EXPECT_TRUE(c.SawDetail("svn_sync", "Synchronizing " + kMecanique + ": "))
                     << testing::PrintToString(c.DetailsOf("svn_sync"));
                 Snapshot s = c.app->GetSnapshot();
                 // The provisioning data's repository was used throughout.
                 EXPECT_EQ(s.SVN.RepositoryURL, server->RepositoryURL());
                 EXPECT_TRUE(s.SVN.Configured);
                 EXPECT_EQ(s.SVN.Folder, kDataFolder);
                 EXPECT_EQ(s.SVN.ClientName, "TortoiseSVN");
                 EXPECT_EQ(s.Tailscale.Message, "Connected to the Kelvo network");
                 EXPECT_TRUE(s.Tailscale.Installed && s.Tailscale.Configured);
                 EXPECT_NE(c.Machines().dump().find("desktop-7q2abc"), std::string::npos);
                 // Between the first and last texts of the long steps, their details move with the work.
                 EXPECT_EQ(c.DetailsOf("svn_sync").front(), "Synchronizing the selected SVN folders");
                 EXPECT_EQ(c.DetailsOf("svn_sync").back(), "Kelvo data folder configured");
                 EXPECT_TRUE(c.SawDetail("svn_sync", "Synchronizing Common: ")) << testing::PrintToString(c.DetailsOf("svn_sync"));
                 EXPECT_TRUE(c.SawDetail("tailscale_install", "Downloading Tailscale: "))
                     << testing::PrintToString(c.DetailsOf("tailscale_install"));
                 EXPECT_TRUE(c.SawDetail("svn_install", "Downloading TortoiseSVN: "))
                     << testing::PrintToString(c.DetailsOf("svn_install"));
             }},
        {.name = "installers asking for a restart and waiting for another installation still end connected",
         .options = all,
         .arrange =
             [](Computer& c) {
                 c.tailscaleSettings.installerURL = c.PackageURL("/tailscale-restart-required.msi");
                 c.tortoiseSettings.downloadsURL = c.PackageURL("/TortoiseSVN-busy-twice.msi");
             },
         .wantState = "CONNECTED",
         .wantMessage = "Connected",
         .wantStates = plus(freshStates, {"SVN_CHECK", "SVN_DOWNLOAD", "SVN_INSTALL", "SVN_SYNC", "CONNECTED"}),
         .wantSteps = steps({{kTrustDone}, kFreshTailscale,
                             {kVerifiedForSVN, done("TortoiseSVN is not installed."), done("TortoiseSVN is ready"),
                              done("Kelvo data folder configured")}}),
         .check =
             [](Computer& c) {
                 EXPECT_TRUE(c.Exists(std::string(kTortoiseFolder) + "\\svn.exe"));
                 EXPECT_TRUE(c.Exists("C:\\Kelvorn\\Common\\part-000.txt"));
                 Snapshot s = c.app->GetSnapshot();
                 EXPECT_EQ(s.Detail, "This computer has been configured for the Orvale Kelvo private network.");
                 EXPECT_EQ(s.Error, "");
                 const shell::PageJson last = c.shell.Since().back();
                 EXPECT_EQ(last.value("state", ""), "CONNECTED");
                 EXPECT_EQ(last.value("restart_required", false), true) << last.dump();
                 std::string log = c.RunLog();
                 EXPECT_NE(log.find("INFO tailscale installer completed with restart-required code=3010"),
                           std::string::npos) << log;
                 EXPECT_NE(log.find("INFO Tailscale installed; Windows must restart to finish the installation"),
                           std::string::npos) << log;
                 EXPECT_NE(log.find("tortoisesvn installer waits for another installation to finish attempt=2 "),
                           std::string::npos) << log;
                 EXPECT_NE(log.find("INFO tortoisesvn installer completed log="), std::string::npos) << log;
                 EXPECT_NE(log.find("INFO connected; restart Windows to finish the installation of the new programs"),
                           std::string::npos) << log;
             },
         .wantRestart = true},
        {.name = "synchronised but the working copy cannot be read back",
         .options = skipVPN,
         .arrange =
             [](Computer& c) {
                 c.InstallTailscale(true);
                 c.InstallTortoiseWhoseInfoFails();
             },
         .wantState = "ERROR",
         .wantMessage = "Kelvo data folder could not be verified after synchronisation: Kelvo data folder points at a "
                        "different SVN repository.",
         .wantStates = {"ELEVATION_REQUIRED", "SIGNING_TRUST", "TAILSCALE_VERIFY", "SVN_CHECK", "SVN_SYNC", "ERROR"},
         .wantSteps = steps({{kTrustDone}, std::vector<Step>(5, kSkippedTailscale),
                             {kVerifiedForSVN, done("TortoiseSVN is ready."),
                              skipped("Using existing TortoiseSVN installation"), done("Kelvo data folder configured")}}),
         .wantReportStage = "svn",
         .check = [](Computer& c) { EXPECT_TRUE(c.Exists("C:\\Kelvorn\\Common\\part-000.txt")); }},
        {.name = "certificate that failed its checks stops the run before any step runs",
         .options = all,
         .certificate = der(test::certificates::kServerAuthOnlyBytes),
         .wantState = "ERROR",
         .wantMessage = "Unable to configure trust for future Kelvo Vedivov updates.",
         .wantStates = {"ELEVATION_REQUIRED", "ERROR"},
         .wantSteps = std::vector<Step>(10, kPending),
         .wantReportStage = "signing_trust",
         .check =
             [](Computer& c) {
                 ASSERT_FALSE(c.Reports().empty());
                 EXPECT_EQ(c.Reports()[0].Error, "Unable to configure trust for future Kelvo Vedivov updates. | detail: "
                                                 "embedded certificate is not valid for code signing");
             }},
        {.name = "certificate refused without administrator rights",
         .options = all,
         .elevated = false,
         .wantState = "ERROR",
         .wantMessage = "Unable to trust future Kelvo Vedivov updates.",
         .wantStates = {"ELEVATION_REQUIRED", "SIGNING_TRUST", "ERROR"},
         .wantSteps = steps({{failed("Installing the Orvale Kelvo public certificate")}, std::vector<Step>(9, kPending)}),
         .wantReportStage = "signing_trust"},
        {.name = "missing registration key is reported before anything starts",
         .options = all,
         .arrange =
             [](Computer& c) {
                 c.initialProgress = updateStep(defaultSteps(), "signing_trust", step::Done, "from an earlier run");
             },
         .headscaleKey = "   ",
         .loginKey = "",
         .wantState = "ERROR",
         .wantMessage = "missing provisioning data: Headscale login key",
         .wantStates = {"ERROR"},
         .wantSteps = steps({{done("from an earlier run")}, std::vector<Step>(9, kPending)}),
         .wantReportStage = "connect",
         .check =
             [](Computer& c) {
                 EXPECT_EQ(AppInternals::credentials(*c.app).HeadscaleKey, "   ") << "nothing started, nothing cleared";
             },
         .keysCleared = false},
    };

    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        Computer computer(row.elevated);
        row.arrange(computer);
        if (HasFatalFailure()) return;
        const api::ProvisionResponse credentials{.SVNUsername = server->Username(),
                                                 .SVNPassword = server->Password(),
                                                 .HeadscaleKey = row.headscaleKey,
                                                 .HeadscaleLoginKey = row.loginKey,
                                                 .SVNRepositoryURL = server->RepositoryURL()};
        std::string repository = row.settingsRepository == "server" ? server->RepositoryURL() : row.settingsRepository;
        computer.Start(row.certificate.empty() ? goodCertificate : row.certificate, credentials, repository);

        AppInternals::runProvisioningFlow(*computer.app, AppInternals::context(*computer.app), row.options);

        Snapshot end = computer.app->GetSnapshot();
        EXPECT_EQ(end.State, row.wantState);
        if (!row.wantMessage.empty()) {
            EXPECT_EQ(end.Message, row.wantMessage);
        }
        EXPECT_EQ(end.Error, row.wantState == "ERROR" ? end.Message : "");
        EXPECT_EQ(computer.shell.StatesSince(), row.wantStates);
        EXPECT_EQ(stepsOf(end), row.wantSteps);
        std::vector<ErrorReportFields> reports = computer.Reports();
        if (row.wantReportStage.empty()) {
            EXPECT_TRUE(reports.empty());
        } else {
            EXPECT_EQ(reports.size(), 1u);
            for (const auto& report : reports) {
                EXPECT_EQ(report.Stage, row.wantReportStage);
                EXPECT_EQ(report.SVNUsername, server->Username());
            }
        }
        row.check(computer);
        EXPECT_EQ(end.RestartRequired, row.wantRestart);

        api::ProvisionResponse held = AppInternals::credentials(*computer.app);
        if (row.keysCleared) {
            EXPECT_EQ(held.HeadscaleKey + held.HeadscaleLoginKey, "");
        }
        if (row.keysCleared) {
            EXPECT_EQ(held.SVNPassword, "") << "the SVN password goes with the keys once the run has ended";
        }
        std::string log = computer.Log();
        for (std::string_view secret : {std::string_view(server->Password()), kHeadscaleKey, kLoginKey, kEarlierKey})
            EXPECT_EQ(log.find(secret), std::string::npos) << "secret in the log: " << secret;
    }
}

// The onboarding forgets the SVN password when it ends; the administrator panel's Sync SVN in the same
// window afterwards signs in with the password svn cached for the account during the checkout. Without
// that password the member reads what to do.
TEST_F(Provisioning, TheAdministratorsSyncAfterTheOnboardingSignsInWithThePasswordSvnCached) {
    ASSERT_TRUE(server->Started()) << server->StartFailure();
    Computer computer(true);
    computer.InstallTailscale(true);
    if (HasFatalFailure()) return;
    computer.Start(der(test::certificates::kCodeSigningBytes),
                   {.SVNUsername = server->Username(), .SVNPassword = server->Password(),
                    .SVNRepositoryURL = server->RepositoryURL()},
                   server->RepositoryURL());
    AppInternals::runProvisioningFlow(*computer.app, AppInternals::context(*computer.app),
                                      {.DataFolder = std::string(kDataFolder), .SkipVPN = true,
                                       .SelectedSVNFolders = std::vector<std::string>{"Common"}});
    ASSERT_EQ(computer.app->GetSnapshot().State, "CONNECTED") << computer.app->GetSnapshot().Message;
    ASSERT_EQ(AppInternals::credentials(*computer.app).SVNPassword, "");

    AdminActionResult synced = computer.app->AdminRunAction(
        "sync_svn", {.SelectedSVNFolders = std::vector<std::string>{"Common", "Software"}});
    EXPECT_TRUE(synced.OK) << synced.Message;
    EXPECT_EQ(synced.Message, "Kelvo data folder configured.");
    EXPECT_TRUE(computer.Exists("C:\\Kelvorn\\Software\\part-000.txt"));

    const std::string appData = platform::env::Getenv("APPDATA").value_or("");
    ASSERT_FALSE(appData.empty());
    stdfs::remove_all(computer.HostPath(appData + "\\Subversion\\auth\\svn.simple"));
    AdminActionResult refused =
        computer.app->AdminRunAction("sync_svn", {.SelectedSVNFolders = std::vector<std::string>{"Common"}});
    EXPECT_FALSE(refused.OK);
    EXPECT_EQ(refused.Message, "This computer holds no SVN password the server accepts for the SVN account \"" +
                                   server->Username() +
                                   "\": SVN folder \"Common\" update failed: exit status 1: svn: E215004: No more "
                                   "credentials or we tried too many times.");
    EXPECT_EQ(refused.Status.LastError, refused.Message);
    EXPECT_EQ(whatToDo(refused.Message),
              "Run the onboarding again (sign in and approve) so the members site hands your SVN account anew.");
    EXPECT_EQ(computer.Log().find(server->Password()), std::string::npos) << "the password reached the log";
}

// The keys go on every way out past the key check, including a cancelled run and a fault nobody
// expected; both are reported under the stage that was running.
TEST_F(Provisioning, KeysAreForgottenWhenTheRunIsCancelledOrFaults) {
    struct Row {
        std::string name;
        std::string trigger;  // the state word at which the test intervenes
        bool fault;           // throw from the page stand-in instead of cancelling
        std::string wantMessagePrefix;
        std::string wantErrorStep;
    } rows[] = {
        {"window closed while registering", "TAILSCALE_LOGIN", false, "", "tailscale_login"},
        {"page bridge throws during the check", "TAILSCALE_CHECK", true,
         "provisioning stopped unexpectedly: page bridge went away", "tailscale_check"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Computer computer(true);
        computer.Start(der(test::certificates::kCodeSigningBytes),
                       {.SVNUsername = "ana.test", .SVNPassword = "pw", .HeadscaleKey = std::string(kHeadscaleKey),
                        .HeadscaleLoginKey = std::string(kLoginKey)},
                       server->RepositoryURL());
        auto [ctx, cancel] = WithCancel(Context::Background());
        bool fired = false;
        computer.shell.onState = [&](const std::string& state) {
            if (fired || state != row.trigger) return;
            fired = true;
            if (row.fault) throw std::runtime_error("page bridge went away");
            cancel();
        };
        AppInternals::runProvisioningFlow(*computer.app, ctx, {.DataFolder = std::string(kDataFolder)});
        computer.shell.onState = nullptr;

        Snapshot end = computer.app->GetSnapshot();
        EXPECT_TRUE(fired);
        EXPECT_EQ(end.State, "ERROR");
        if (!row.wantMessagePrefix.empty()) {
            EXPECT_EQ(end.Message, row.wantMessagePrefix);
        } else {
            EXPECT_NE(end.Message.find("context canceled"), std::string::npos) << end.Message;
        }
        for (const auto& entry : end.Progress)
            EXPECT_EQ(entry.Status == "error", entry.ID == row.wantErrorStep) << entry.ID << " " << entry.Status;
        ASSERT_EQ(computer.Reports().size(), 1u);
        EXPECT_EQ(computer.Reports()[0].Stage, "tailscale");
        api::ProvisionResponse held = AppInternals::credentials(*computer.app);
        EXPECT_EQ(held.HeadscaleKey + held.HeadscaleLoginKey, "");
        EXPECT_EQ(held.SVNPassword, "");
        EXPECT_EQ(held.SVNUsername, "ana.test");
        cancel();
    }
}

// The control server refuses the key and says why: the member reads the designed sentence with that
// reason, while the log and the support bundle carry what tailscale printed, its exit status, and never
// the key.
TEST_F(Provisioning, RefusedRegistrationLeavesTheServersReasonInTheLogAndTheBundle) {
    constexpr std::string_view kUnknownKey = "hskey-never-issued-5e0c2b71";
    Computer computer(true);
    computer.RefuseKey(std::string(kUnknownKey), "invalid registration key");
    computer.Start(der(test::certificates::kCodeSigningBytes),
                   {.SVNUsername = "ana.test", .SVNPassword = "pw", .HeadscaleKey = std::string(kUnknownKey)},
                   server->RepositoryURL());
    AppInternals::runProvisioningFlow(*computer.app, AppInternals::context(*computer.app),
                                      {.DataFolder = std::string(kDataFolder), .SkipSVN = true});

    Snapshot end = computer.app->GetSnapshot();
    EXPECT_EQ(end.State, "ERROR");
    EXPECT_EQ(end.Message, "Your computer could not be registered with the Kelvo network: the control server "
                           "refused it: invalid registration key");
    EXPECT_FALSE(end.WhatToDo.empty()) << "the catalogue knows this failure";

    const std::string reason = "output_tail=\"backend error: invalid registration key\"";
    std::string log = computer.Log();
    size_t failure = log.find("stage=tailscale error=Your computer could not be registered");
    ASSERT_NE(failure, std::string::npos) << log;
    std::string line = log.substr(failure, log.find('\n', failure) - failure);
    EXPECT_NE(line.find("program=\"tailscale.exe\" exit_status=1 " + reason), std::string::npos) << line;

    AdminActionResult saved = computer.app->AdminSaveSupportBundle("C:\\Users\\ana\\Desktop");
    ASSERT_TRUE(saved.OK) << saved.Message;
    std::string bundle =
        computer.HostPath(saved.Message.substr(std::string("Support bundle saved: ").size())).string();
    test::LinuxCommandResult unzipped = test::RunLinuxCommand({"/usr/bin/unzip", "-p", bundle, "logs/connect.log"});
    ASSERT_EQ(unzipped.exitCode, 0) << unzipped.output;
    EXPECT_NE(unzipped.output.find(reason), std::string::npos) << "the reason reaches the support bundle";
    std::string raw = readLinuxFile(bundle);
    for (const std::string& where : {log, unzipped.output, raw})
        EXPECT_EQ(where.find(kUnknownKey), std::string::npos) << "the registration key must never be written";
}

}  // namespace
}  // namespace kelvo::app
