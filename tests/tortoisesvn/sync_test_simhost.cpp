// Synchronisation against a real Subversion server (Apache + mod_dav_svn) through the svn.exe
// stand-in, which runs the real svn on the simulated computer: sparse and whole checkouts, updates,
// refusals, verification with repair, a really locked working copy, and the password kept out of the log.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/print_verbs.h"
#include "platform/env.h"
#include "platform/process.h"
#include "core/text.h"
#include "support/svn_test_server.h"
#include "svn_test_support.h"
#include "tortoisesvn/service.h"
#include "tortoisesvn/sync_progress.h"
#include "tortoisesvn/verification.h"

namespace kelvo::tortoisesvn {
namespace {

using namespace kelvo::tortoisesvn::test;
using kelvo::test::SvnTestServer;
namespace stdfs = std::filesystem;

// Windows path of svn.exe on the simulated computer. SetUp links it to the built fake, and
// Commands recognises log lines by its quoted form, so the two stay tied to this one value.
constexpr const char* kSvnExe = "C:\\Program Files\\TortoiseSVN\\bin\\svn.exe";
// The data folder every Sync call uses. Present and the per-test paths are built under it, and the
// log shows it with each backslash doubled, as the expected "C:\\\\Kelvorn" texts below show.
constexpr const char* kDataFolder = "C:\\Kelvorn";
// A folder name written as UTF-8 bytes with one non-ASCII letter. The whole-selection test expects
// its URL percent-escaped byte by byte, and the code-page test expects the name to be refused.
const std::string kMecanique = "M\xC3\xA9" "canique";

// Uses KELVO_BUILD_DIR when it is set, and otherwise the relative "build/linux", which resolves
// against the test process's working directory.
stdfs::path builtFakeSvn() {
    const char* build = std::getenv("KELVO_BUILD_DIR");
    return stdfs::path(build ? build : "build/linux") / "tools" / "fakes" / "tortoisesvn" / "svn";
}

// Holds one server for the whole suite and a fresh host, log and service for each test, so files
// and log text never carry over from one test to the next.
class SvnSync : public ::testing::Test {
protected:
    // Created once and shared by every test in the suite. Nothing here resets it between tests, so
    // commits and imports made by one test stay on the server for the tests after it.
    static void SetUpTestSuite() { server = new SvnTestServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // A fatal assertion here stops the test before its body runs. The link is made on this test's
    // own host, so create_symlink, which throws if the link already exists, meets an empty spot.
    void SetUp() override {
        ASSERT_TRUE(server->Started()) << server->StartFailure();
        const stdfs::path svn = host.HostPath(kSvnExe);
        stdfs::create_directories(svn.parent_path());
        stdfs::create_symlink(builtFakeSvn(), svn);
        // exists follows the symlink, so a link whose target was never built counts as absent and
        // the message names what to build.
        ASSERT_TRUE(stdfs::exists(svn)) << "build kelvo-fake-svn";
    }

    // Available is always the full seeded list, and Selected is passed through untouched. Tests
    // send padded, mixed-case and repeated names so that the service's own matching gets
    // exercised.
    FolderSelection Select(std::vector<std::string> selected) const {
        FolderSelection selection;
        for (std::string_view name : kelvo::test::kSeededSvnFolders) selection.Available.emplace_back(name);
        selection.Selected = std::move(selected);
        return selection;
    }

    // The username is padded with spaces on both sides. Cmd expects the bare username in logged
    // commands, so the service has to trim it before handing it to svn.
    Credentials Member() const { return {.Username = " " + server->Username() + " ", .Password = server->Password()}; }

    // An empty url means the server's own repository URL. Every call made through here carries the
    // member's password.
    Error Sync(const FolderSelection& selection, std::string url = "") {
        if (url.empty()) url = server->RepositoryURL();
        return service.Sync(Context::Background(), url, kDataFolder, Member(), selection);
    }

    // Joins with a backslash because HostPath maps Windows-style paths onto the host's directory
    // tree.
    bool Present(const std::string& relative) const {
        return stdfs::exists(host.HostPath(std::string(kDataFolder) + "\\" + relative));
    }

    // The svn.exe command lines of the log since mark, each as its logged argument list.
    std::vector<std::string> Commands(size_t mark = 0) const {
        // mark must not exceed the log's current length, or substr throws; callers take it from
        // log.Text().size() before the run they inspect.
        std::vector<std::string> commands;
        const std::string text = log.Text().substr(mark);
        const std::string prefix = "INFO running command " + text::Quote(kSvnExe) + " args=";
        // Each search resumes one character past the last match, so consecutive command lines are
        // all found in order.
        for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
            size_t start = at + prefix.size();
            // Keeps the rest of the line after "args=". If the last line has no newline, find
            // returns npos and substr keeps everything up to the end of the text.
            commands.push_back(text.substr(start, text.find('\n', start) - start));
        }
        return commands;
    }

    // How a command signs in: with the password on standard input, as the account whose password svn
    // cached, or not at all (a command on the working copy alone).
    enum class SignIn { Password, CachedPassword, None };

    // A command line as the log shows it: the subcommand, its options, the credentials (the password
    // only as the option that reads it from standard input), "--" and the URLs and paths, which are
    // relative to the data folder svn runs in. No configuration folder: svn uses the member's own.
    std::string Cmd(std::string_view subcommand, std::vector<std::string> options, std::vector<std::string> operands,
                    SignIn signIn = SignIn::Password) const {
        // Built in the same order the service logs: subcommand, options, credentials, "--",
        // operands. QuoteList then renders it exactly as the log does, so whole strings can be
        // compared.
        std::vector<std::string> args{std::string(subcommand)};
        args.insert(args.end(), options.begin(), options.end());
        // The password itself never appears, only the option telling svn to read it from standard
        // input; TearDown checks that it reached no log line.
        if (signIn == SignIn::Password)
            args.insert(args.end(), {"--username", server->Username(), "--password-from-stdin", "--non-interactive"});
        // For a run given no password: the account name is still passed so that svn picks the
        // password it cached for that account.
        if (signIn == SignIn::CachedPassword) args.insert(args.end(), {"--username", server->Username(), "--non-interactive"});
        // Everything after "--" is an operand to svn, so a URL or path beginning with "-" cannot
        // be read as an option.
        args.push_back("--");
        args.insert(args.end(), operands.begin(), operands.end());
        return text::QuoteList(args);
    }
    // The pull-in (or repair, or whole update with ".") of a folder, keeping the member's versions.
    std::string Pull(std::string name, SignIn signIn = SignIn::Password) const {
        // Depth infinity brings a folder left out by a sparse checkout down in full. "postpone"
        // leaves conflicts in place rather than choosing a side.
        return Cmd("update", {"--set-depth", "infinity", "--accept", "postpone"}, {std::move(name)}, signIn);
    }
    // The operand "." is the data folder itself, because svn runs inside it.
    std::string Checkout(std::vector<std::string> options = {}) const { return Cmd("checkout", std::move(options), {Url(), "."}); }
    // Info and Cleanup touch only the working copy, so they carry no credentials.
    std::string Info() const { return Cmd("info", {"--xml"}, {"."}, SignIn::None); }
    std::string Cleanup() const { return Cmd("cleanup", {"--non-interactive"}, {"."}, SignIn::None); }

    // Plain concatenation with no escaping, so callers pass already escaped paths such as
    // "/M%C3%A9canique".
    std::string Url(std::string_view path = "") const { return server->RepositoryURL() + std::string(path); }

    void TearDown() override {
        // Runs after every test, so each scenario, failures included, also checks that the
        // password stayed out of the log.
        EXPECT_EQ(log.Text().find(server->Password()), std::string::npos) << "the password reached the log";
    }

    static SvnTestServer* server;
    // Declaration order matters here: log is built from host, and service from log's logger, and
    // members are initialised in that order.
    kelvo::test::TestHost host;
    TestLog log{host};
    // fastSettings shortens the waits, so the retries and pauses in these tests stay quick.
    Service service = Service::New(log.logger, fastSettings());
};

SvnTestServer* SvnSync::server = nullptr;

TEST_F(SvnSync, ASelectionOfCThenAThenCChecksOutEmptyThenPullsInCAndA) {
    // " common" and "SOFTWARE" must match the published names despite the space and case, and the
    // second "SOFTWARE" must add nothing.
    ASSERT_FALSE(Sync(Select({"Software", " common", "SOFTWARE"})));

    // A fresh folder is checked out at depth empty, each selected folder is pulled in once in
    // order of first mention, and each is then listed for verification.
    const std::vector<std::string> want{
        Checkout({"--depth", "empty"}),
        Pull("Software"),
        Pull("Common"),
        Cmd("list", {"-R", "--xml"}, {Url("/Software")}),
        Cmd("list", {"-R", "--xml"}, {Url("/Common")}),
    };
    EXPECT_EQ(Commands(), want) << "no svn info: the new folder has no .svn yet";
    EXPECT_TRUE(Present("Software\\firmware\\src\\part-001.txt"));
    EXPECT_TRUE(Present("Common\\Standards\\Drawings\\part-000.txt"));
    EXPECT_FALSE(Present("Electronics"));
    EXPECT_FALSE(Present("README.txt"));

    // The trailing "/" and space on the address must not stop it from matching the working copy's
    // repository.
    Summary summary = service.WorkingCopyCheck(Context::Background(), Url("/") + " ", kDataFolder);
    EXPECT_TRUE(summary.Configured);
    EXPECT_EQ(summary.Message, "TortoiseSVN is installed and the Kelvo data folder is ready.");
}

TEST_F(SvnSync, TheWholeSelectionIsOneCheckoutWithoutDepthAndNamesAreEscapedForListing) {
    std::vector<std::string> everything;
    // Upper-cased names still select every published folder, so the service treats the selection
    // as the whole repository.
    for (std::string_view name : kelvo::test::kSeededSvnFolders) everything.push_back(text::ToUpper(name));
    ASSERT_FALSE(Sync(Select(everything)));

    std::vector<std::string> commands = Commands();
    // One checkout plus one listing per seeded folder; nothing is pulled in separately.
    ASSERT_EQ(commands.size(), 1 + kelvo::test::kSeededSvnFolders.size());
    EXPECT_EQ(commands.front(), Checkout());
    // With the listings in seeded order after the checkout, index 4 is the fourth seeded folder,
    // whose name must be escaped byte by byte. These indices move if the seeded list is reordered.
    EXPECT_EQ(commands[4], Cmd("list", {"-R", "--xml"}, {Url("/M%C3%A9canique")}));
    EXPECT_EQ(commands[6], Cmd("list", {"-R", "--xml"}, {Url("/Team%20Docs")}));
    // The root file arrives too, because a whole checkout has no depth limit.
    EXPECT_TRUE(Present("README.txt"));
    EXPECT_TRUE(Present("Archive"));
    EXPECT_TRUE(Present(kMecanique + "\\Suspension\\Essais\\part-001.txt"));
    EXPECT_TRUE(Present("Team Docs\\Reports\\2026\\part-000.txt"));
}

TEST_F(SvnSync, WithoutAPublishedListTheWholeRepositoryIsCheckedOutAndNothingVerified) {
    // Selected is ignored when Available is empty. The second call meets an existing working copy,
    // which accounts for the Info and the whole update in the expected list.
    ASSERT_FALSE(Sync(FolderSelection{.Selected = {"whatever the member sent"}}));
    ASSERT_FALSE(Sync(FolderSelection{}));
    // No "list" command appears: without a published list the service verifies nothing.
    const std::vector<std::string> want{
        Checkout(),
        Info(),
        Pull("."),
    };
    EXPECT_EQ(Commands(), want);
    EXPECT_TRUE(Present("Electronics\\Harness\\part-001.txt"));
}

TEST_F(SvnSync, ASecondRunUpdatesAndBringsNewServerFilesDown) {
    ASSERT_FALSE(Sync(Select({"Software"})));
    // Someone else adds a file on the server.
    const stdfs::path scratch = host.HostPath(host.ScratchDir());
    {
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // before the import reads it.
        std::ofstream(scratch / "new-tool.txt") << "added later\n";
    }
    // The import goes through the host's real svn, directly to the server, outside the service and
    // its log.
    std::vector<std::string> import{"/usr/bin/svn", "import", "-m", "another member's change", (scratch / "new-tool.txt").string(),
                                    Url("/Software/tools/new-tool.txt")};
    for (const std::string& arg : server->AuthArgs()) import.push_back(arg);
    kelvo::test::LinuxCommandResult imported = kelvo::test::RunLinuxCommand(import);
    ASSERT_EQ(imported.exitCode, 0) << imported.output;

    // Everything logged before this offset belongs to the first run.
    const size_t mark = log.Text().size();
    ASSERT_FALSE(Sync(Select({"Software"})));
    std::vector<std::string> commands = Commands(mark);
    // Info, the pull-in of Software and one more command; only the first two are pinned here.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0], Info());
    EXPECT_EQ(commands[1], Pull("Software"));
    EXPECT_TRUE(Present("Software\\tools\\new-tool.txt"));
}

// Depth is sticky: the root of a sparse copy stays at depth empty under a plain update, so the whole
// repository is asked for at full depth and arrives in that one update, with nothing left to repair.
TEST_F(SvnSync, ASparseCopyWithEverythingNowSelectedGetsEverythingInOneUpdateAtFullDepth) {
    ASSERT_FALSE(Sync(Select({"Common"})));
    std::vector<std::string> everything(kelvo::test::kSeededSvnFolders.begin(), kelvo::test::kSeededSvnFolders.end());
    const size_t mark = log.Text().size();
    // The earlier sparse checkout left the root at depth empty, which is the case this update must
    // get past.
    ASSERT_FALSE(Sync(Select(everything)));

    std::vector<std::string> commands = Commands(mark);
    ASSERT_GE(commands.size(), 2u);
    // commands[0] is the working-copy check; the update of "." comes right after it.
    EXPECT_EQ(commands[1], Pull(".")) << "one update of the root at depth infinity, no folder pull-in";
    const std::string text = log.Text().substr(mark);
    EXPECT_EQ(text.find("svn verification found missing entries"), std::string::npos) << text;
    // A second update of "." would mean verification found something missing and repaired it.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), Pull(".")), 1) << testing::PrintToString(commands);
    EXPECT_TRUE(Present("README.txt"));
    EXPECT_TRUE(Present("Electronics\\Boards\\Main Controller\\part-001.txt"));
    EXPECT_TRUE(Present("Team Docs\\Meeting Notes\\part-000.txt"));
    EXPECT_TRUE(Present("Archive"));
}

TEST_F(SvnSync, FilesDeletedLocallyAreFoundMissingAndRepairedOnce) {
    ASSERT_FALSE(Sync(Select({"Software", "Team Docs"})));
    // Removes one root-level file and a whole subtree, so that folders and files both go missing.
    stdfs::remove(host.HostPath("C:\\Kelvorn\\Software\\part-000.txt"));
    stdfs::remove_all(host.HostPath("C:\\Kelvorn\\Software\\firmware"));

    // The repository URL carries extra trailing slashes, and missingRemoteEntries must still form
    // correct listing URLs from it.
    syncTarget target{.svnPath = kSvnExe, .repositoryURL = Url("///"), .dataFolder = kDataFolder,
                      .credentials = Member(), .timings = fastSettings().timings, .logger = log.logger};
    Result<std::vector<std::string>> missing = missingRemoteEntries(Context::Background(), target, "Software");
    ASSERT_TRUE(missing) << missing.error().Message();
    // Entries come back sorted and relative to the repository root, with "/" separators and the
    // missing folders counted too: "Software/firmware" sorts before "Software/part-000.txt"
    // because 'f' sorts before 'p'.
    EXPECT_EQ(*missing, (std::vector<std::string>{"Software/firmware", "Software/firmware/src",
                                                   "Software/firmware/src/part-000.txt",
                                                   "Software/firmware/src/part-001.txt", "Software/part-000.txt"}));

    const size_t mark = log.Text().size();
    // A falsy Error means success: the listing found five entries missing, one repair brought them
    // back, and the second listing found none.
    ASSERT_FALSE(verifyFolderWithRetry(Context::Background(), target, "Software"));
    const std::string text = log.Text().substr(mark);
    EXPECT_NE(text.find("ERROR svn verification found missing entries folder=\"Software\" count=5 entries=[\"Software/firmware\""),
              std::string::npos) << text;
    // Exactly one repair between the two listings.
    EXPECT_EQ(Commands(mark).size(), 3u) << "list, one repair, list again";
    EXPECT_TRUE(Present("Software\\part-000.txt"));
    EXPECT_TRUE(Present("Software\\firmware\\src\\part-001.txt"));
}

TEST_F(SvnSync, AFolderWithFilesThatIsNoWorkingCopyIsRefused) {
    // An unversioned file makes the folder non-empty, and the service must refuse it before
    // running svn at all.
    placeFile("C:\\Kelvorn\\my-notes.txt", "mine");
    Error err = Sync(Select({"Common"}));
    EXPECT_EQ(err.Message(), "Kelvo data folder is not empty and is not an SVN working copy");
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(Present("my-notes.txt"));
}

TEST_F(SvnSync, AWorkingCopyOfAnotherRepositoryIsRefusedBeforeTouchingIt) {
    // Checks out a different URL, the Software subtree, into the data folder, so info reports a
    // repository root or URL that differs from the one the service is given.
    std::vector<std::string> checkout{"/usr/bin/svn", "checkout", Url("/Software"), host.HostPath(kDataFolder).string()};
    for (const std::string& arg : server->AuthArgs()) checkout.push_back(arg);
    kelvo::test::LinuxCommandResult checkedOut = kelvo::test::RunLinuxCommand(checkout);
    ASSERT_EQ(checkedOut.exitCode, 0) << checkedOut.output;
    const size_t mark = log.Text().size();
    Error err = Sync(Select({"Common"}));
    EXPECT_EQ(err.Message(), "the selected Kelvo data folder is already an SVN working copy for a different repository");
    std::vector<std::string> commands = Commands(mark);
    // Only info runs; the refusal comes before any command that could change the working copy.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], Info());
    EXPECT_EQ(service.WorkingCopyCheck(Context::Background(), Url(), kDataFolder).Message,
              "Kelvo data folder points at a different SVN repository.");
}

TEST_F(SvnSync, ALockedWorkingCopyIsCleanedUpOnceAndTheCommandRepeated) {
    ASSERT_FALSE(Sync(Select({"Common"})));
    // What an interrupted svn leaves behind: a lock row in the working copy's database.
    const stdfs::path database = host.HostPath("C:\\Kelvorn\\.svn\\wc.db");
    // Adds a lock row to the working copy's SQLite database with the host's sqlite3, without svn,
    // so the next svn command that touches the root finds it locked.
    kelvo::test::LinuxCommandResult locked = kelvo::test::RunLinuxCommand(
        {"/usr/bin/sqlite3", database.string(), "INSERT INTO WC_LOCK (wc_id, local_dir_relpath, locked_levels) VALUES (1, '', -1);"});
    ASSERT_EQ(locked.exitCode, 0) << locked.output;

    const size_t mark = log.Text().size();
    ASSERT_FALSE(Sync(Select({"Common", "Software"})));
    std::vector<std::string> commands = Commands(mark);
    // Expected order: info, the update that meets the lock, one cleanup, and the same update
    // again; the Software pull-in follows.
    ASSERT_GE(commands.size(), 4u);
    const std::string update = Pull("Common");
    EXPECT_EQ(commands[1], update);
    EXPECT_EQ(commands[2], Cleanup());
    EXPECT_EQ(commands[3], update);
    const std::string text = log.Text().substr(mark);
    // The log quotes paths with backslashes escaped, so one backslash in the path shows as two in
    // the log text.
    EXPECT_NE(text.find("INFO svn working copy is locked; running cleanup folder=\"C:\\\\Kelvorn\""), std::string::npos);
    EXPECT_NE(text.find("INFO svn cleanup completed; retrying command folder=\"C:\\\\Kelvorn\""), std::string::npos);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), Cleanup()), 1);
    EXPECT_TRUE(Present("Software\\tools\\part-000.txt"));
}

TEST_F(SvnSync, ALockThatCleanupCannotRemoveEndsTheRunAfterOneCleanup) {
    ASSERT_FALSE(Sync(Select({"Common"})));
    // The lock returns as soon as anything removes it, so cleanup itself meets it again.
    const stdfs::path database = host.HostPath("C:\\Kelvorn\\.svn\\wc.db");
    // The trigger inserts the root lock again each time it is deleted, so cleanup fails on the
    // lock it was meant to remove.
    kelvo::test::LinuxCommandResult locked = kelvo::test::RunLinuxCommand(
        {"/usr/bin/sqlite3", database.string(),
         "INSERT INTO WC_LOCK (wc_id, local_dir_relpath, locked_levels) VALUES (1, '', -1);"
         "CREATE TRIGGER relock AFTER DELETE ON WC_LOCK WHEN OLD.local_dir_relpath = '' BEGIN "
         "INSERT INTO WC_LOCK (wc_id, local_dir_relpath, locked_levels) VALUES (1, '', -1); END;"});
    ASSERT_EQ(locked.exitCode, 0) << locked.output;

    const size_t mark = log.Text().size();
    Error err = Sync(Select({"Common"}));
    ASSERT_TRUE(err);
    // Cleanup carries no secret, so its own output stays in the message.
    EXPECT_TRUE(err.Message().starts_with(
        "SVN folder \"Common\" update failed: SVN working copy was locked and cleanup failed: exit status 1: svn: E155004"))
        << err.Message();
    // The run stops at the failed cleanup; the update is not repeated.
    const std::vector<std::string> want{
        Info(),
        Pull("Common"),
        Cleanup(),
    };
    EXPECT_EQ(Commands(mark), want) << "no repetition after a failed cleanup";
}

TEST_F(SvnSync, ACancelledRunStopsWithTheContextsError) {
    // Cancelling before the call means the first svn command, the checkout, sees a context that is
    // already done.
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    Error err = service.Sync(ctx, Url(), kDataFolder, Member(), Select({"Common"}));
    EXPECT_EQ(err.Message(), "Kelvo data folder checkout failed: context canceled");
    // The canceled error is wrapped, not replaced, so errors::Is still finds it inside the
    // checkout message.
    EXPECT_TRUE(errors::Is(err, context::Canceled()));
    EXPECT_FALSE(Present("Common"));
}

TEST_F(SvnSync, AWrongPasswordFailsWithoutItsOutputOrThePasswordInTheMessage) {
    Error err = service.Sync(Context::Background(), Url(), kDataFolder,
                             {.Username = server->Username(), .Password = "not the password"}, Select({"Common"}));
    ASSERT_TRUE(err);
    // Only the prefix is pinned; what follows "exit status " depends on svn.
    EXPECT_TRUE(err.Message().starts_with("Kelvo data folder checkout failed: exit status ")) << err.Message();
    EXPECT_EQ(err.Message().find("not-"), std::string::npos);
    EXPECT_EQ(log.Text().find("not-" + server->Password()), std::string::npos);
}

// Puts a shell script in front of the real svn for its own lifetime: `arms` are `case` arms on svn's
// first argument that run instead of svn; every other command goes to the real one.
class ScriptedSvn {
public:
    ScriptedSvn(const kelvo::test::TestHost& host, const std::string& arms) {
        // The script goes into the host's scratch directory; a second instance in the same test
        // would overwrite the first.
        const stdfs::path script = host.HostPath(host.ScratchDir()) / "scripted-svn";
        {
            // The text of arms is inserted verbatim between "case" and "esac", so each arm must
            // end with ";;". An arm that ends without exiting falls through to exec the real svn.
            std::ofstream out(script);
            // The stand-in puts its own options (--config-dir, --config-option, cached credentials)
            // before the subcommand: the subcommand is the first word that is no option or value.
            out << "#!/bin/sh\nskip=\nsubcommand=\nfor a in \"$@\"; do\n"
                   "  if [ -n \"$skip\" ]; then skip=; continue; fi\n"
                   "  case \"$a\" in --config-dir|--config-option|--username) skip=1;; -*) ;; *) subcommand=\"$a\"; break;; esac\n"
                   "done\ncase \"$subcommand\" in\n"
                << arms << "\nesac\nexec /usr/bin/svn \"$@\"\n";
        }
        // Sets the permissions to owner_all, replacing the existing ones, so the script becomes
        // executable.
        stdfs::permissions(script, stdfs::perms::owner_all);
        ::setenv("KELVO_REAL_SVN", script.c_str(), 1);
    }
    // setenv and unsetenv change the whole process's environment, so at most one instance should
    // be alive at a time.
    ~ScriptedSvn() { ::unsetenv("KELVO_REAL_SVN"); }
    ScriptedSvn(const ScriptedSvn&) = delete;
    ScriptedSvn& operator=(const ScriptedSvn&) = delete;
};

TEST_F(SvnSync, ACommandStillLockedAfterCleanupEndsTheRunWithoutASecondCleanup) {
    ASSERT_FALSE(Sync(Select({"Common"})));
    // Every update fails with svn's lock message while every other subcommand reaches the real
    // svn, so cleanup itself succeeds.
    ScriptedSvn lockedUpdates(host, "update) echo \"svn: E155004: Run 'svn cleanup' to remove locks\" >&2; exit 1;;");

    const size_t mark = log.Text().size();
    Error err = Sync(Select({"Common"}));
    EXPECT_EQ(err.Message(), "SVN folder \"Common\" update failed: SVN command failed after cleanup: exit status 1: "
                             "svn: E155004: Run 'svn cleanup' to remove locks");
    const std::string update = Pull("Common");
    const std::string cleanup = Cleanup();
    std::vector<std::string> commands = Commands(mark);
    // The locked update, one cleanup, the update once more, and nothing after it.
    ASSERT_GE(commands.size(), 3u) << testing::PrintToString(commands);
    // Only the last three are pinned, since a working-copy check comes before them.
    EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()), (std::vector<std::string>{update, cleanup, update}))
        << testing::PrintToString(commands);
    // A second failure after the one cleanup ends the run instead of cleaning up again.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), cleanup), 1);
    const std::string text = log.Text().substr(mark);
    EXPECT_NE(text.find("INFO svn cleanup completed; retrying command folder=\"C:\\\\Kelvorn\""), std::string::npos) << text;
}

TEST_F(SvnSync, AFolderStillIncompleteAfterItsOneRepairFailsWithWhatIsMissing) {
    ASSERT_FALSE(Sync(Select({"Common"})));
    stdfs::remove(host.HostPath("C:\\Kelvorn\\Common\\part-001.txt"));
    stdfs::remove(host.HostPath("C:\\Kelvorn\\Common\\Templates\\part-000.txt"));
    // Updates that bring nothing down, as when the server keeps refusing those files.
    ScriptedSvn idleUpdates(host, "update) exit 0;;");

    const size_t mark = log.Text().size();
    Error err = Sync(Select({"Common"}));
    // The two entries appear sorted: "Common/Templates/..." comes before "Common/part-001.txt"
    // because 'T' (0x54) sorts before 'p' (0x70).
    EXPECT_EQ(err.Message(), "SVN folder \"Common\" verification failed after a retry; 2 items are still missing "
                             "(Common/Templates/part-000.txt, Common/part-001.txt)");
    // It ends with the one repair and the listing that checks it.
    std::vector<std::string> commands = Commands(mark);
    ASSERT_GE(commands.size(), 2u) << testing::PrintToString(commands);
    const std::string repair = Pull("Common");
    EXPECT_EQ(commands[commands.size() - 2], repair) << testing::PrintToString(commands);
    EXPECT_EQ(commands.back(), Cmd("list", {"-R", "--xml"}, {Url("/Common")}));
    // Two identical updates: the normal pull-in of the selected folder, then the single repair
    // after the first listing.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), repair), 2) << "the pull-in and one repair";
    const std::string text = log.Text().substr(mark);
    EXPECT_NE(text.find("ERROR svn verification found missing entries folder=\"Common\" count=2 "
                        "entries=[\"Common/Templates/part-000.txt\" \"Common/part-001.txt\"]"),
              std::string::npos)
        << text;
}

TEST_F(SvnSync, AListingThatFailsEndsTheVerificationWithItsOwnText) {
    ASSERT_FALSE(Sync(Select({"Common"})));
    // Only listings fail; the update runs on the real svn, so the failure surfaces in
    // verification.
    ScriptedSvn refusedListing(host, "list) echo \"svn: E170013: Unable to connect to a repository\" >&2; exit 1;;");

    Error err = Sync(Select({"Common"}));
    EXPECT_EQ(err.Message(), "could not list SVN folder \"Common\" for verification: exit status 1: "
                             "svn: E170013: Unable to connect to a repository");
    // A failed verification reports only; it deletes nothing already synced.
    EXPECT_TRUE(Present("Common\\Standards\\part-000.txt")) << "nothing is removed";
}

// What a progress receiver heard, from whichever thread svn's output arrived on.
struct ProgressLog {
    // The receiver captures this, so the ProgressLog must outlive the Sync call that is given the
    // receiver.
    SyncProgressReceiver Receiver() {
        return [this](const SyncProgress& progress) {
            // Callbacks may come from whichever thread reads svn's output, so appends are
            // serialised.
            std::lock_guard lock(mutex);
            records.push_back(progress);
        };
    }
    // Percentages that never fall, counts within the total, 100 exactly once and last.
    void ExpectSound() const {
        // Reads records without the lock; it is called only after Sync has returned.
        ASSERT_FALSE(records.empty());
        for (size_t i = 0; i < records.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(records[i].Percent, records[i - 1].Percent) << "record " << i;
            }
            // A FilesExpected of zero means the total is unknown, and then no upper bound is
            // checked.
            if (records[i].FilesExpected > 0) {
                EXPECT_LE(records[i].FilesDone, records[i].FilesExpected) << "record " << i;
            }
            // For each record, Percent is 100 exactly when it is the last one, so 100 appears once
            // and only at the end.
            EXPECT_EQ(records[i].Percent == 100, i + 1 == records.size()) << "record " << i;
        }
    }
    std::mutex mutex;
    std::vector<SyncProgress> records;
};

// The entries svn reports for a checkout of these folders: each listed entry and the folder itself.
uint64_t EntriesOnServer(const SvnTestServer& server, const std::vector<std::string>& urls, bool countFolders) {
    uint64_t entries = 0;
    for (const std::string& url : urls) {
        // Counts with the host's real svn and the server's credentials, independently of the
        // service.
        std::vector<std::string> list{"/usr/bin/svn", "list", "-R", url};
        for (const std::string& arg : server.AuthArgs()) list.push_back(arg);
        kelvo::test::LinuxCommandResult listed = kelvo::test::RunLinuxCommand(list);
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        // Adds one per URL when countFolders is set, because a checkout of a folder also reports
        // the folder itself: two URLs add 2 to the listed entries.
        entries += listingEntryCount(listed.output) + (countFolders ? 1 : 0);
    }
    return entries;
}

TEST_F(SvnSync, ASparseCheckoutReportsEachFolderAgainstTheListingTakenBeforeIt) {
    ProgressLog progress;
    ASSERT_FALSE(service.Sync(Context::Background(), Url(), kDataFolder, Member(), Select({"Software", "Common"}),
                              progress.Receiver()));

    // Both listings run before the checkout so the total is known from the first record, and the
    // same listings then serve verification.
    const std::vector<std::string> want{
        Cmd("list", {"-R", "--xml"}, {Url("/Software")}),
        Cmd("list", {"-R", "--xml"}, {Url("/Common")}),
        Checkout({"--depth", "empty"}),
        Pull("Software"),
        Pull("Common"),
    };
    EXPECT_EQ(Commands(), want) << "the listings serve the verification: none after the pull-ins";

    progress.ExpectSound();
    // The folders are counted too, because each folder is pulled in as a separate update that
    // reports itself.
    const uint64_t expected = EntriesOnServer(*server, {Url("/Software"), Url("/Common")}, true);
    std::set<std::string> folders;
    bool midway = false;
    for (const SyncProgress& record : progress.records) {
        // Every record, from both folders, carries the one combined total rather than a per-folder
        // figure.
        EXPECT_EQ(record.FilesExpected, expected);
        folders.insert(record.Folder);
        midway = midway || (record.Percent > 0 && record.Percent < 100);
    }
    EXPECT_EQ(folders, (std::set<std::string>{"Software", "Common"}));
    EXPECT_TRUE(midway) << "the percentage moved while svn worked";
    // Positional fields: folder, files done, files expected, percent.
    EXPECT_EQ(progress.records.front(), (SyncProgress{"Software", 0, expected, 0}));
    EXPECT_EQ(progress.records.back(), (SyncProgress{"Common", expected, expected, 100}));
    // The record before the last already counts every entry, so the final 100 record adds nothing
    // to the count.
    EXPECT_EQ(progress.records[progress.records.size() - 2].FilesDone, expected) << "every entry was counted";
}

TEST_F(SvnSync, AWholeCheckoutNamesTheFolderSvnIsIn) {
    ProgressLog progress;
    ASSERT_FALSE(service.Sync(Context::Background(), Url(), kDataFolder, Member(), FolderSelection{}, progress.Receiver()));

    const std::vector<std::string> want{
        Cmd("list", {"-R", "--xml"}, {Url()}),
        Checkout(),
    };
    EXPECT_EQ(Commands(), want);
    progress.ExpectSound();
    // No extra entry for the root: the checkout of "." does not report the folder it runs in as
    // one of its entries.
    const uint64_t expected = EntriesOnServer(*server, {Url()}, false);
    std::set<std::string> folders;
    for (const SyncProgress& record : progress.records) folders.insert(record.Folder);
    // Folder follows the top-level folder svn is working in during a whole checkout, including the
    // accented one.
    EXPECT_TRUE(folders.contains("Electronics") && folders.contains("Team Docs") && folders.contains(kMecanique))
        << testing::PrintToString(folders);
    // The first record has no folder yet because svn has reported nothing.
    EXPECT_EQ(progress.records.front(), (SyncProgress{"", 0, expected, 0}));
    EXPECT_EQ(progress.records[progress.records.size() - 2].FilesDone, expected);
    EXPECT_EQ(progress.records.back().Percent, 100);
}

TEST_F(SvnSync, AnUpdateWithNothingToDoStillEndsAt100) {
    ASSERT_FALSE(Sync(Select({"Common"})));
    ProgressLog progress;
    ASSERT_FALSE(service.Sync(Context::Background(), Url(), kDataFolder, Member(), Select({"Common"}), progress.Receiver()));
    progress.ExpectSound();
    const uint64_t expected = EntriesOnServer(*server, {Url("/Common")}, true);
    ASSERT_GE(progress.records.size(), 2u);
    // Nothing arrives, so every record before the last stays at zero files and zero percent.
    for (size_t i = 0; i + 1 < progress.records.size(); ++i)
        EXPECT_EQ(progress.records[i], (SyncProgress{"Common", 0, expected, 0})) << "record " << i;
    // The last record sets the count to the full total and the percentage to 100 even though
    // nothing was fetched.
    EXPECT_EQ(progress.records.back(), (SyncProgress{"Common", expected, expected, 100}));
}

TEST_F(SvnSync, AListingRefusedBeforeTheCheckoutLeavesTheTotalUnknownAndTheVerificationReportsIt) {
    // The refusal hits the listing taken before the checkout, so no total can be known.
    ScriptedSvn refusedListing(host, "list) echo \"svn: E170013: Unable to connect to a repository\" >&2; exit 1;;");
    ProgressLog progress;
    Error err = service.Sync(Context::Background(), Url(), kDataFolder, Member(), Select({"Common"}), progress.Receiver());
    EXPECT_EQ(err.Message(), "could not list SVN folder \"Common\" for verification: exit status 1: "
                             "svn: E170013: Unable to connect to a repository");
    ASSERT_FALSE(progress.records.empty());
    for (const SyncProgress& record : progress.records) {
        EXPECT_EQ(record.FilesExpected, 0u);
        // With the run failing, the final 100 record is never sent.
        EXPECT_LT(record.Percent, 100) << "a failed run never reaches 100";
    }
    // Files fetched are still counted even though the total is unknown.
    EXPECT_GT(progress.records.back().FilesDone, 0u) << "the files svn fetched were still counted";
    EXPECT_TRUE(Present("Common\\Standards\\part-000.txt"));
}

// A team mate's commit of Common/part-000.txt with the given text, from a working copy of their own.
void TeamMateCommits(const SvnTestServer& server, const kelvo::test::TestHost& host, const std::string& url,
                     const std::string& text) {
    // The copy goes into the host's scratch directory, and its root is the URL given, so
    // Common/part-000.txt is the file part-000.txt at that root.
    const stdfs::path copy = host.HostPath(host.ScratchDir()) / "team-mate";
    std::vector<std::string> checkout{"/usr/bin/svn", "checkout", url, copy.string()};
    for (const std::string& arg : server.AuthArgs()) checkout.push_back(arg);
    kelvo::test::LinuxCommandResult checkedOut = kelvo::test::RunLinuxCommand(checkout);
    // A fatal assertion inside this void helper returns only from the helper; the test body
    // carries on.
    ASSERT_EQ(checkedOut.exitCode, 0) << checkedOut.output;
    // Binary and trunc so that the committed file holds exactly the given bytes.
    std::ofstream(copy / "part-000.txt", std::ios::binary | std::ios::trunc) << text;
    std::vector<std::string> commit{"/usr/bin/svn", "commit", "-m", "a team mate's change", copy.string()};
    for (const std::string& arg : server.AuthArgs()) commit.push_back(arg);
    kelvo::test::LinuxCommandResult committed = kelvo::test::RunLinuxCommand(commit);
    ASSERT_EQ(committed.exitCode, 0) << committed.output;
}

std::string HostFile(const kelvo::test::TestHost& host, const std::string& windowsPath) {
    // A file that cannot be opened yields an empty string, because the stream buffer returns
    // end-of-file at once.
    std::ifstream in(host.HostPath(windowsPath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// svn postpones a conflict and exits 0: the run ends well, the member's version is kept, and the
// log and the working-copy summary name the file.
TEST_F(SvnSync, AConflictingChangeFromTheServerKeepsTheMembersVersionAndIsNamed) {
    ASSERT_FALSE(Sync(Select({"Common", "Software"})));
    // A local edit of the same file the team mate is about to change.
    std::ofstream(host.HostPath("C:\\Kelvorn\\Common\\part-000.txt"), std::ios::binary | std::ios::trunc) << "the member's line\n";
    // An unversioned file that the update must leave as it is.
    std::ofstream(host.HostPath("C:\\Kelvorn\\Software\\my-notes.txt"), std::ios::binary) << "not versioned\n";
    TeamMateCommits(*server, host, Url("/Common"), "the team mate's line\n");

    const size_t mark = log.Text().size();
    ASSERT_FALSE(Sync(Select({"Common", "Software"})));
    const std::string text = log.Text().substr(mark);
    EXPECT_NE(text.find("INFO svn left conflicts for the member to resolve folder=\"C:\\\\Kelvorn\" count=1 "
                        "files=[\"Common\\\\part-000.txt\"]"),
              std::string::npos)
        << text;
    // svn's postponed conflict saves the member's version beside the file with a ".mine" suffix.
    EXPECT_EQ(HostFile(host, "C:\\Kelvorn\\Common\\part-000.txt.mine"), "the member's line\n");
    // Only checks that the member's line is still in the file, since svn may have written conflict
    // markers around it.
    EXPECT_NE(HostFile(host, "C:\\Kelvorn\\Common\\part-000.txt").find("the member's line"), std::string::npos);
    EXPECT_EQ(HostFile(host, "C:\\Kelvorn\\Software\\my-notes.txt"), "not versioned\n");
    // Matches the quoted form QuoteList gives adjacent arguments, so any "--accept theirs" in any
    // command would be found.
    EXPECT_EQ(log.Text().find("--accept\" \"theirs"), std::string::npos) << "never resolved with the team's version";

    Summary summary = service.WorkingCopyCheck(Context::Background(), Url(), kDataFolder);
    EXPECT_TRUE(summary.Configured);
    EXPECT_EQ(summary.Conflicts, (std::vector<std::string>{"Common\\part-000.txt"}));
    EXPECT_NE(log.Text().find("INFO svn working copy has conflicts folder=\"C:\\\\Kelvorn\" count=1"), std::string::npos);
}

// An unversioned folder of the member's where an incoming one should go is a tree conflict: named,
// the member's files untouched, and the files svn could not put there are not "missing".
TEST_F(SvnSync, AnUnversionedFolderInTheWayIsATreeConflictAndTheMembersFilesStay) {
    ASSERT_FALSE(Sync(Select({"Common"})));
    // Creates an unversioned Software folder, holding a file, before Software is ever selected.
    placeFile("C:\\Kelvorn\\Software\\part-000.txt", "the member's own file");

    const size_t mark = log.Text().size();
    Error err = Sync(Select({"Common", "Software"}));
    ASSERT_FALSE(err) << err.Message() << "\n" << log.Text().substr(mark);
    const std::string text = log.Text().substr(mark);
    // The tree conflict is reported on the folder itself, not on the files inside it.
    EXPECT_NE(text.find("files=[\"Software\"]"), std::string::npos) << text;
    // Files svn could not place because of the conflict must not trigger verification's
    // missing-entry repair.
    EXPECT_EQ(text.find("svn verification found missing entries"), std::string::npos) << text;
    EXPECT_EQ(HostFile(host, "C:\\Kelvorn\\Software\\part-000.txt"), "the member's own file");
    EXPECT_EQ(service.WorkingCopyCheck(Context::Background(), Url(), kDataFolder).Conflicts,
              (std::vector<std::string>{"Software"}));
}

// TortoiseSVN's status cache holds the working copy's database while the member has the folder open
// in Explorer: svn fails with E200033, and one more try after a pause goes through.
TEST_F(SvnSync, ABusyDatabaseIsWaitedForOnceWithoutACleanup) {
    ASSERT_FALSE(Sync(Select({"Common"})));
    // A marker file in scratch lets the script fail only the first update.
    const std::string marker = (host.HostPath(host.ScratchDir()) / "busy-once").string();
    // The first update creates the marker and fails with E200033. Later updates find the marker,
    // leave the case with no action and reach the real svn.
    ScriptedSvn busyOnce(host, "update) [ -e '" + marker + "' ] || { : > '" + marker +
                                   "'; echo \"svn: E200033: database is locked\" >&2; exit 1; };;");
    const size_t mark = log.Text().size();
    ASSERT_FALSE(Sync(Select({"Common"})));
    const std::vector<std::string> commands = Commands(mark);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), Pull("Common")), 2) << testing::PrintToString(commands);
    // A busy database is waited for, not cleaned up, unlike a locked working copy.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), Cleanup()), 0);
    EXPECT_NE(log.Text().substr(mark).find("INFO svn working copy database is busy; retrying once folder=\"C:\\\\Kelvorn\""),
              std::string::npos);
}

TEST_F(SvnSync, ADatabaseStillBusyAfterThePauseEndsTheRunWithSvnsReason) {
    ASSERT_FALSE(Sync(Select({"Common"})));
    // Every update reports a busy database, so the single wait does not help.
    ScriptedSvn alwaysBusy(host, "update) echo \"svn: E200033: database is locked\" >&2; exit 1;;");
    Error err = Sync(Select({"Common"}));
    // The message carries svn's own reason with no extra wording about the retry.
    EXPECT_EQ(err.Message(), "SVN folder \"Common\" update failed: exit status 1: svn: E200033: database is locked");
}

// svn records the canonical address; one written with an escape svn drops is the same repository.
TEST_F(SvnSync, AnAddressWrittenOtherwiseThanSvnRecordsItIsRecognisedOnTheSecondRun) {
    std::string written = Url();
    // Rewrites the last underscore in the URL as its percent escape; the assertion requires the
    // server's URL to contain one.
    const size_t underscore = written.rfind('_');
    ASSERT_NE(underscore, std::string::npos) << written;
    written.replace(underscore, 1, "%5F");
    // The first run checks out with the escaped form, while svn records the canonical address in
    // the working copy.
    ASSERT_FALSE(Sync(Select({"Common"}), written));
    // The second run's working-copy check must treat the two spellings as the same repository
    // rather than refusing it.
    Error second = Sync(Select({"Common", "Software"}), written);
    ASSERT_FALSE(second) << second.Message();
    EXPECT_TRUE(Present("Software\\part-000.txt"));
    EXPECT_TRUE(service.WorkingCopyCheck(Context::Background(), written, kDataFolder).Configured);
}

// svn.exe reads its arguments in the ANSI code page: a data folder whose path the page cannot hold is
// only ever named "." (svn runs in it), and a folder name it cannot hold is refused with what to change.
TEST_F(SvnSync, PathsTheCodePageCannotHoldNeverReachSvn) {
    const std::string team = "C:\\\xCE\x9F\xCE\xBC\xCE\xAC\xCE\xB4\xCE\xB1";  // C:\Ομάδα, outside code page 1252
    ASSERT_FALSE(service.Sync(Context::Background(), Url(), team, Member(), Select({"Common"})));
    // The data folder is reached only as svn's working directory, so the files still land under
    // the Greek path.
    EXPECT_TRUE(stdfs::exists(host.HostPath(team + "\\Common\\part-000.txt")));
    EXPECT_FALSE(stdfs::exists(host.Root() / "drives" / "c" / "?????")) << "svn never saw the path as question marks";
    EXPECT_TRUE(service.WorkingCopyCheck(Context::Background(), Url(), team).Configured);

    // A Greek Windows (code page 1253) has no "é": the folder "Mécanique" cannot be named to svn.
    const stdfs::path hostFile = host.Root() / "host.json";
    // Rewrites the simulated computer's code page in its host.json, leaving the other settings
    // unchanged.
    nlohmann::json config = nlohmann::json::parse(std::ifstream(hostFile));
    config["code_page"] = 1253;
    // trunc so the shorter or longer JSON replaces the old content completely.
    std::ofstream(hostFile, std::ios::trunc) << config.dump();
    const size_t mark = log.Text().size();
    Error err = Sync(Select({"Common", kMecanique}));
    // The refusal names the folder and the code page number so that the member knows what to
    // rename.
    EXPECT_EQ(err.Message(), "SVN folder \"" + kMecanique + "\" cannot be handed to svn: its name has characters that this "
                             "computer's code page (1253) cannot hold");
    // The unrepresentable name appears in no command logged after the change.
    for (const std::string& command : Commands(mark)) EXPECT_EQ(command.find("canique"), std::string::npos) << command;
}

// svn caches the password it was given in the member's own Subversion folder, encrypted for the
// account as svn.exe does, so the member's own update (non-interactive, no password) goes through.
TEST_F(SvnSync, TheMembersOwnUpdateNeedsNoPasswordAfterwards) {
    ASSERT_FALSE(Sync(Select({"Common"})));
    const std::string appData = platform::env::Getenv("APPDATA").value_or("");
    ASSERT_FALSE(appData.empty());
    const stdfs::path cache = host.HostPath(appData + "\\Subversion\\auth\\svn.simple");
    size_t entries = 0;
    // Each file in svn.simple is one cached credential; the count below expects exactly one.
    for (const auto& file : stdfs::directory_iterator(cache)) {
        const std::string text = HostFile(host, appData + "\\Subversion\\auth\\svn.simple\\" + file.path().filename().string());
        EXPECT_EQ(text.find(server->Password()), std::string::npos) << "never in clear";
        // svn's hash-file form: "K 8" and "V 8" give the byte lengths of the key "passtype" and
        // the value "wincrypt", 8 characters each.
        EXPECT_NE(text.find("K 8\npasstype\nV 8\nwincrypt\n"), std::string::npos) << text;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);

    TeamMateCommits(*server, host, Url("/Common"), "news from the team\n");
    // Runs the same svn.exe directly, outside the service, as the member would, with no username
    // or password.
    Result<platform::process::RunResult> own = platform::process::Run(
        Context::Background(), {.program = kSvnExe, .args = {"update", "--non-interactive", kDataFolder}});
    ASSERT_TRUE(own) << own.error().Message();
    EXPECT_EQ(own->exitCode, 0u) << own->stdoutBytes << own->stderrBytes;
    EXPECT_EQ(HostFile(host, "C:\\Kelvorn\\Common\\part-000.txt"), "news from the team\n");

    // Without the cache the same command is refused: the password came from nowhere else.
    stdfs::remove_all(cache);
    Result<platform::process::RunResult> refused = platform::process::Run(
        Context::Background(), {.program = kSvnExe, .args = {"update", "--non-interactive", kDataFolder}});
    ASSERT_TRUE(refused) << refused.error().Message();
    // The process ran, so the Result holds a value, but svn itself exits non-zero.
    EXPECT_NE(refused->exitCode, 0u);
}

// This program forgets the password once the onboarding has ended; a later run (the administrator
// panel's) names the account alone, and svn signs in with the password it cached for it.
TEST_F(SvnSync, AfterTheOnboardingARunGivenNoPasswordSignsInWithTheOneSvnCached) {
    ASSERT_FALSE(Sync(Select({"Common"})));
    TeamMateCommits(*server, host, Url("/Common"), "news from the team\n");

    const size_t mark = log.Text().size();
    // Credentials carry only the padded username, with no password.
    Error err = service.Sync(Context::Background(), Url(), kDataFolder, {.Username = " " + server->Username() + " "},
                             Select({"Common", "Software"}));
    ASSERT_FALSE(err) << err.Message() << "\n" << log.Text().substr(mark);
    // No checkout: the working copy already exists. Every networked command names the account
    // without reading a password from standard input.
    const std::vector<std::string> want{
        Info(),
        Pull("Common", SignIn::CachedPassword),
        Pull("Software", SignIn::CachedPassword),
        Cmd("list", {"-R", "--xml"}, {Url("/Common")}, SignIn::CachedPassword),
        Cmd("list", {"-R", "--xml"}, {Url("/Software")}, SignIn::CachedPassword),
    };
    EXPECT_EQ(Commands(mark), want);
    EXPECT_EQ(HostFile(host, "C:\\Kelvorn\\Common\\part-000.txt"), "news from the team\n");
    EXPECT_TRUE(Present("Software\\part-000.txt"));
}

// No cached password for the account: the server refuses, and the member reads why and what to do
// rather than svn's words alone.
TEST_F(SvnSync, WithoutACachedPasswordForTheAccountARunGivenNoneIsRefusedWithTheReason) {
    // Each case says whether the credential cache is deleted before that run.
    struct Case {
        std::string name;
        std::string username;
        bool cacheRemoved;
    } cases[] = {
        // svn uses a cached password only for the account it was cached for.
        {"the cache holds another account's password", "ana.other", false},
        {"the cache is gone", server->Username(), true},
    };
    ASSERT_FALSE(Sync(Select({"Common"})));
    const std::string appData = platform::env::Getenv("APPDATA").value_or("");
    ASSERT_FALSE(appData.empty());
    // The cache is removed only in the second case and stays removed for every run after it.
    for (const Case& c : cases) {
        if (c.cacheRemoved) stdfs::remove_all(host.HostPath(appData + "\\Subversion\\auth\\svn.simple"));
        Error err = service.Sync(Context::Background(), Url(), kDataFolder, {.Username = c.username}, Select({"Common"}));
        // With no password given, the service adds the account and what is lacking in front of
        // svn's error.
        EXPECT_EQ(err.Message(), "This computer holds no SVN password the server accepts for the SVN account \"" + c.username +
                                     "\": SVN folder \"Common\" update failed: exit status 1: svn: E215004: No more "
                                     "credentials or we tried too many times.")
            << c.name;
    }
    // Given the password, the same refusal keeps svn's words: the account itself was refused.
    Error wrong = service.Sync(Context::Background(), Url(), kDataFolder,
                               {.Username = server->Username(), .Password = "not the password"}, Select({"Common"}));
    // With a password given, the refusal is the account's, so svn's error is passed on without
    // that explanation.
    EXPECT_EQ(wrong.Message(), "SVN folder \"Common\" update failed: exit status 1: svn: E215004: No more credentials or "
                               "we tried too many times.");
}

}  // namespace
}  // namespace kelvo::tortoisesvn
