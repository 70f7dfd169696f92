// The rules of the synchronisation that need no server: the folder selection, URL comparison and
// listing URLs, the credential options, the lock test, the `svn info --xml` reader, the verification
// of a listing against the disk, the summary's JSON form, and the checks that end a run before any
// command starts.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "svn_test_support.h"
#include "tortoisesvn/folder_selection.h"
#include "tortoisesvn/runner.h"
#include "tortoisesvn/svn_command.h"
#include "tortoisesvn/sync.h"
#include "tortoisesvn/verification.h"
#include "tortoisesvn/working_copy.h"

namespace kelvo::tortoisesvn {
namespace {

using namespace kelvo::tortoisesvn::test;
using Names = std::vector<std::string>;

TEST(FolderSelection, KeepsPublishedNamesInTheMembersOrderWithoutRepeats) {
    struct Case {
        std::string name;
        Names available, selected;
        Names wantFolders;
        bool wantWhole;
    } cases[] = {
        {"C, a, C", {"A", "B", "C"}, {"C", "a", "C"}, {"C", "A"}, false},
        {"all in other letter case", {"Common", "Electronics"}, {" electronics", "COMMON "}, {"Electronics", "Common"}, true},
        {"nothing published", {}, {"anything"}, {}, true},
        {"later published spelling wins", {"Docs", "DOCS", "Code"}, {"docs"}, {"DOCS"}, false},
        {"published names are trimmed", {"  Team Docs  ", "Code"}, {"team docs"}, {"Team Docs"}, false},
    };
    for (const Case& c : cases) {
        Result<normalizedSelection> got = normalizeFolderSelection({c.available, c.selected});
        ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
        EXPECT_EQ(*got, (normalizedSelection{c.wantFolders, c.wantWhole})) << c.name;
    }
}

TEST(FolderSelection, RefusesBadNamesBeforeAnythingRuns) {
    struct Case {
        Names available, selected;
        std::string want;
    } cases[] = {
        {{"A", "..", "B"}, {"A"}, "invalid SVN top-level folder name \"..\""},
        {{"A", "x/y"}, {"A"}, "invalid SVN top-level folder name \"x/y\""},
        {{"A", "x\\y"}, {"A"}, "invalid SVN top-level folder name \"x\\\\y\""},
        {{"A", "   "}, {"A"}, "invalid SVN top-level folder name \"\""},
        {{"A", "B"}, {"a", " Z "}, "SVN folder \" Z \" is not in the published folder list"},
        {{"A", "B"}, {}, "at least one SVN folder must be selected"},
    };
    for (const Case& c : cases) {
        Result<normalizedSelection> got = normalizeFolderSelection({c.available, c.selected});
        ASSERT_FALSE(got) << c.want;
        EXPECT_EQ(got.error().Message(), c.want);
    }
    for (std::string_view name : {"", ".", "..", "a/b", "a\\b", "C:\\x", "\\\\srv\\share"})
        EXPECT_FALSE(validateTopLevelFolderName(name)) << name;
    for (std::string_view name : {"Team Docs", "M\xC3\xA9" "canique", "...", "C:"})
        EXPECT_TRUE(validateTopLevelFolderName(name)) << name;
}

// svn records the canonical form of the URL it checked out: a configured address written otherwise is
// the same repository on the next run.
TEST(RepositoryURLs, CanonicalFormIsTheOneSvnRecords) {
    struct Case { std::string_view in, want; } cases[] = {
        {"http://svn.example/Team Repo", "http://svn.example/Team%20Repo"},
        {" HTTP://SVN.Example:80/repo/ ", "http://svn.example/repo"},
        {"https://svn.example:443/a%2fb", "https://svn.example/a/b"},
        {"https://svn.example:8443/a%7eb%5F", "https://svn.example:8443/a~b_"},
        {"http://svn/r\xC3\xA9po#x?y", "http://svn/r%C3%A9po%23x%3Fy"},
        {"http://svn/a%e9", "http://svn/a%E9"},
        {"http://svn//double//slash", "http://svn/double/slash"},
        {"http://ana@svn:9095/r", "http://ana@svn:9095/r"},
        {"http://[fd7a::1]:80/r", "http://[fd7a::1]/r"},
    };
    for (const Case& c : cases) EXPECT_EQ(canonicalRepositoryURL(c.in), c.want) << c.in;
}

TEST(RepositoryURLs, SameRepositoryIgnoresCaseSpacesAndTrailingSlashes) {
    struct Case { std::string_view a, b; bool want; } cases[] = {
        {"http://svn/Team Repo", "http://svn/Team%20Repo", true},
        {"http://svn:80/kelvo_current", "HTTP://SVN/kelvo%5Fcurrent/", true},
        {"http://svn/Team Repo", "http://svn/Team%2520Repo", false},
        {"http://svn:8080/repo", "http://svn/repo", false},
        {"http://svn.kelvo.org/svn/Kelvo_Current", " HTTP://SVN.KELVO.ORG/svn/kelvo_current/// ", true},
        {"http://svn/repo/", "http://svn/repo", true},
        {"http://svn/repo", "http://svn/repo2", false},
        {"", "http://svn/repo", false},
        {"http://svn/r\xC3\x89po", "http://svn/r\xC3\xA9po", true},
    };
    for (auto [a, b, want] : cases) EXPECT_EQ(sameURL(a, b), want) << a << " vs " << b;

    EXPECT_EQ(folderListingURL("http://svn/repo//", "Team Docs"), "http://svn/repo/Team%20Docs");
    EXPECT_EQ(folderListingURL("http://svn/repo", "a#b?c"), "http://svn/repo/a%23b%3Fc");
}

// No --no-auth-cache: svn caches a password it is given for the member's own later updates, and a run
// given none (after the onboarding) names the account whose cached password svn then uses.
TEST(SvnOptions, CredentialsTrimTheNameAndSendThePasswordUnchangedOnStandardInput) {
    struct Case {
        Credentials credentials;
        Names wantArgs;
        std::string wantInput;
    } cases[] = {
        {{.Username = "  ana \t", .Password = " p@ss word "},
         {"--username", "ana", "--password-from-stdin", "--non-interactive"},
         " p@ss word "},
        {{.Username = " ana ", .Password = ""}, {"--username", "ana", "--non-interactive"}, ""},
    };
    for (const Case& c : cases) {
        const Names args = svnAuthArgs(c.credentials);
        EXPECT_EQ(args, c.wantArgs) << c.wantInput;
        for (const std::string& arg : args) EXPECT_EQ(arg.find("p@ss"), std::string::npos) << "never on the command line";
        EXPECT_EQ(svnPasswordInput(c.credentials), c.wantInput) << "no line end: svn on Windows would keep a lone \"\\n\"";
    }
}

// Options first, then "--": a URL or path beginning with "-" stays an operand. No --config-dir: svn
// reads the member's own configuration and credential cache, as TortoiseSVN does.
TEST(SvnOptions, OperandsFollowTheEndOfOptions) {
    struct Case {
        std::string subcommand;
        Names options, operands, want;
    } cases[] = {
        {"list", {"-R", "--xml"}, {"http://svn/repo/Common"}, {"list", "-R", "--xml", "--", "http://svn/repo/Common"}},
        {"update", {}, {"--config-dir=C:\\evil"}, {"update", "--", "--config-dir=C:\\evil"}},
        {"--version", {"--quiet"}, {}, {"--version", "--quiet", "--"}},
    };
    for (const Case& c : cases) EXPECT_EQ(svnArgs(c.subcommand, c.options, c.operands), c.want) << c.subcommand;
}

// svn.exe reads its command line in the ANSI code page: a folder name that page cannot hold is named
// by its short path, or refused with what to change.
TEST(SvnOptions, AFolderNameSvnCannotReceiveIsShortenedOrRefused) {
    const std::string greek = "\xCE\x9C\xCE\xB7\xCF\x87\xCE\xB1\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAE";  // Μηχανική
    const std::string mecanique = "M\xC3\xA9" "canique";
    auto shortName = [](std::string_view path) -> Result<std::string> {
        if (path.ends_with("\xCE\xAE")) return std::string("C:\\Kelvorn\\MHXANI~1");
        return std::string(path);  // a volume without 8.3 names
    };
    struct Case {
        std::string name;
        uint32_t codePage;
        shortPathLookup lookup;
        std::string want;  // "" for the refusal
    } cases[] = {
        {"Common", 1252, shortName, "Common"},
        {mecanique, 1252, shortName, mecanique},
        {mecanique, 65001, nullptr, mecanique},
        {greek, 1253, nullptr, greek},
        {greek, 1252, shortName, "C:\\Kelvorn\\MHXANI~1"},
        {mecanique, 1253, shortName, ""},
        {greek, 1252, nullptr, ""},
    };
    for (const Case& c : cases) {
        Result<std::string> got = svnFolderOperand("C:\\Kelvorn", c.name, c.codePage, c.lookup);
        if (c.want.empty()) {
            ASSERT_FALSE(got) << c.name << " " << c.codePage;
            EXPECT_EQ(got.error().Message(), "SVN folder \"" + c.name + "\" cannot be handed to svn: its name has characters "
                                             "that this computer's code page (" + std::to_string(c.codePage) + ") cannot hold");
        } else {
            ASSERT_TRUE(got) << c.name << " " << c.codePage << ": " << got.error().Message();
            EXPECT_EQ(*got, c.want);
        }
    }
}

// The status columns of checkout and update output: C in the first (text), second (properties) or
// fourth (tree) column is a conflict; everything else is not.
TEST(SvnConflicts, ConflictLinesAreFoundInEveryColumnSvnMarks) {
    struct Case { std::string_view line; std::optional<std::string_view> want; } cases[] = {
        {"C    Common\\plan.txt", "Common\\plan.txt"},
        {" C   Common\\props.txt", "Common\\props.txt"},
        {"CC   Common\\both.txt", "Common\\both.txt"},
        {"   C Software", "Software"},
        {"   C new file.txt\r", "new file.txt"},
        {"U    Common\\plan.txt", std::nullopt},
        {"A    Common\\Conflicts.txt", std::nullopt},
        {"G    Common\\merged.txt", std::nullopt},
        {"E    Common\\existing.txt", std::nullopt},
        {"   A Software\\part.txt", std::nullopt},
        {"Summary of conflicts:", std::nullopt},
        {"  Text conflicts: 1", std::nullopt},
        {"  Tree conflicts: 2", std::nullopt},
        {"Conflict discovered in 'x'.", std::nullopt},
        {"Updated to revision 5.", std::nullopt},
        {"C    ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(conflictPathOfLine(c.line), c.want) << c.line;

    // Paths are in the code page svn wrote them in, with "\\" between their parts.
    const std::string output = "Updating '.':\r\nC    M\xE9" "canique/plan.txt\r\nU    Common\\a.txt\r\n   C Team Docs\r\n"
                               "Updated to revision 7.\r\nSummary of conflicts:\r\n  Text conflicts: 1\r\n  Tree conflicts: 1\r\n";
    EXPECT_EQ(conflictsOfOutput(output, 1252), (Names{"M\xC3\xA9" "canique\\plan.txt", "Team Docs"}));

    EXPECT_TRUE(underConflict("C:\\Kelvorn\\Software\\a\\b.txt", {"C:\\Kelvorn\\software"}));
    EXPECT_TRUE(underConflict("Software", {"Software"}));
    EXPECT_FALSE(underConflict("C:\\Kelvorn\\Software2\\a.txt", {"C:\\Kelvorn\\Software"}));
    EXPECT_FALSE(underConflict("C:\\Kelvorn\\Software", {}));
}

TEST(SvnConflicts, StatusNamesTextPropertyAndTreeConflicts) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<status>
<target
   path=".">
<entry
   path="Common\plan.txt">
<wc-status
   props="none"
   item="conflicted"
   revision="3">
</wc-status>
</entry>
<entry
   path="Common\edited.txt">
<wc-status
   props="none"
   item="modified"
   revision="3">
</wc-status>
</entry>
<entry
   path="Common\props.txt">
<wc-status
   props="conflicted"
   item="normal"
   revision="3">
</wc-status>
</entry>
<entry
   path="Software">
<wc-status
   item="deleted"
   props="none"
   tree-conflicted="true"
   revision="3">
</wc-status>
</entry>
</target>
</status>
)";
    Result<Names> conflicts = conflictsFromStatusXML(xml);
    ASSERT_TRUE(conflicts) << conflicts.error().Message();
    EXPECT_EQ(*conflicts, (Names{"Common\\plan.txt", "Common\\props.txt", "Software"}));
    EXPECT_EQ(*conflictsFromStatusXML("<status><target path=\".\"></target></status>"), Names{});
    for (std::string_view bad : {"", "svn: E155007: not a working copy", "<info/>"})
        EXPECT_FALSE(conflictsFromStatusXML(bad)) << bad;
}

// svn's own last error line follows the sentence of a failed command, with the command's secrets
// replaced; nothing else of its output reaches the message.
TEST(SvnReason, TheLastErrorLineFollowsTheFailure) {
    EXPECT_EQ(lastSVNErrorLine("svn: E170013: Unable to connect to a repository at URL 'http://svn/repo'\n"
                               "svn: E000104: Error running context: Connection reset by peer\n"),
              "svn: E000104: Error running context: Connection reset by peer");
    EXPECT_EQ(lastSVNErrorLine("A    Common\\a.txt\r\nsvn: E730054: An existing connection was forcibly closed by the remote host.\r\n"
                               "svn: warning: W000104: ignored\r\n"),
              "svn: E730054: An existing connection was forcibly closed by the remote host.");
    for (std::string_view none : {"", "Updated to revision 3.", "svn: warning: W155010: x", "svn: E12345: short", "svn: Exxxxxx: x"})
        EXPECT_EQ(lastSVNErrorLine(none), "") << none;

    Error failed(std::make_shared<commandExecutionError>(platform::process::NewExitError(1), "all of the output",
                                                         "svn: E000104: Error running context: Connection reset by peer"));
    EXPECT_EQ(errors::Wrap(failed, "SVN folder \"Common\" update failed: %w").Message(),
              "SVN folder \"Common\" update failed: exit status 1: svn: E000104: Error running context: Connection reset by peer");
    Error quiet(std::make_shared<commandExecutionError>(platform::process::NewExitError(1), "no error line"));
    EXPECT_EQ(quiet.Message(), "exit status 1");
}

// The listing the verification compares with the disk comes from --xml, always UTF-8: svn's text form
// is in the ANSI code page on Windows and would never match an accented name read from the disk.
TEST(SvnListing, TheXMLListingBecomesTheTextFormInUTF8) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lists>\n<list\n   path=\"http://svn/repo/M%C3%A9canique\">\n"
        "<entry\n   kind=\"dir\">\n<name>Ch\xC3\xA2ssis</name>\n<commit\n   revision=\"1\">\n<author>ana</author>\n"
        "<date>2026-01-01T00:00:00.000000Z</date>\n</commit>\n</entry>\n"
        "<entry\n   kind=\"file\">\n<name>Ch\xC3\xA2ssis/a&amp;b &lt;1&gt;.txt</name>\n<size>2</size>\n<commit\n   revision=\"1\">\n"
        "<author>ana</author>\n<date>2026-01-01T00:00:00.000000Z</date>\n</commit>\n</entry>\n"
        "<entry\n   kind=\"file\">\n<name> lead space.txt</name>\n<size>1</size>\n</entry>\n"
        "</list>\n</lists>\n";
    Result<std::string> listing = listingFromXML(xml);
    ASSERT_TRUE(listing) << listing.error().Message();
    EXPECT_EQ(*listing, "Ch\xC3\xA2ssis/\nCh\xC3\xA2ssis/a&b <1>.txt\n lead space.txt\n");

    EXPECT_EQ(*listingFromXML("<?xml version=\"1.0\"?><lists><list path=\"x\"></list></lists>"), "");
    for (std::string_view broken : {"", "Ch\xE2ssis/\n", "<lists><list><entry kind=\"file\"><name>a&#10;b</name></entry></list></lists>",
                                    "<info><entry/></info>"})
        EXPECT_FALSE(listingFromXML(broken)) << broken;
}

TEST(SvnLocks, ABusyDatabaseIsToldFromALockedWorkingCopy) {
    auto hidden = [](std::string output) {
        return Error(std::make_shared<commandExecutionError>(platform::process::NewExitError(1), std::move(output)));
    };
    struct Case { std::string name; Error err; bool busy, locked; } cases[] = {
        {"E200033", hidden("svn: E200033: database is locked"), true, false},
        {"sqlite text only", hidden("svn: E200033: Database Is Locked, executing statement 'RELEASE s0'"), true, false},
        {"wrapped", errors::Wrap(hidden("svn: E200033: database is locked"), "SVN folder \"A\" update failed: %w"), true, false},
        {"a working copy lock", hidden("svn: E155004: Run 'svn cleanup' to remove locks"), false, true},
        {"another failure", hidden("svn: E170013: Unable to connect to a repository"), false, false},
        {"no error", Error(), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isDatabaseLockedError(c.err), c.busy) << c.name;
        EXPECT_EQ(isWorkingCopyLockedError(c.err), c.locked) << c.name;
    }
}

TEST(SvnLocks, TheOutputInsideTheErrorDecides) {
    auto hidden = [](std::string output) {
        return Error(std::make_shared<commandExecutionError>(platform::process::NewExitError(1), std::move(output)));
    };
    struct Case { std::string name; Error err; bool want; } cases[] = {
        {"E155004 in hidden output", hidden("svn: E155004: Run 'svn cleanup' to remove locks"), true},
        {"work queue", hidden("svn: E155037: Previous operation has not finished; run 'cleanup' if it was interrupted"), true},
        {"phrase in the message", errors::New("exit status 1: svn: The working copy is locked"), true},
        {"wrapped deeper", errors::Wrap(hidden("ALREADY LOCKED"), "SVN folder \"A\" update failed: %w"), true},
        {"other failure", hidden("svn: E170013: Unable to connect to a repository"), false},
        {"no error", Error(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isWorkingCopyLockedError(c.err), c.want) << c.name;
}

TEST(SvnInfoXML, TheEntryURLDirectlyUnderTheRoot) {
    const std::string real = R"(<?xml version="1.0" encoding="UTF-8"?>
<info>
<!-- comment -->
<entry
   kind="dir"
   path="C:\Kelvorn"
   revision="12">
<url>  http://127.0.0.1:9095/svn/kelvo_current
</url>
<relative-url>^/</relative-url>
<repository><root>http://127.0.0.1:9095/svn/kelvo_current</root></repository>
</entry>
</info>
)";
    Result<std::string> url = workingCopyURLFromInfoXML(real);
    ASSERT_TRUE(url) << url.error().Message();
    EXPECT_EQ(*url, "http://127.0.0.1:9095/svn/kelvo_current");

    for (std::string bad : {std::string("<info><entry><url>x</url></entry>"),  // not well-formed
                            std::string("svn: E155007: not a working copy"),
                            std::string("<info><other><entry><url>x</url></entry></other></info>"),
                            std::string("<info><entry kind=\"dir\"/></info>")})
        EXPECT_FALSE(workingCopyURLFromInfoXML(bad)) << bad;
}

TEST(SummaryForm, OptionalKeysAreLeftOutWhenEmpty) {
    Summary summary{.Installed = true, .NeedsAction = true, .Folder = "C:\\Kelvorn", .Message = "m"};
    EXPECT_EQ(SummaryJSON(summary).dump(),
              R"({"installed":true,"configured":false,"needs_action":true,"needs_install":false,"working_copy":false,)"
              R"("folder":"C:\\Kelvorn","message":"m"})");
    summary.Version = "1.14.5";
    summary.RepositoryURL = "http://svn/repo";
    summary.ClientName = "TortoiseSVN";
    nlohmann::ordered_json full = SummaryJSON(summary);
    EXPECT_EQ(full["version"], "1.14.5");
    EXPECT_EQ(full["repository_url"], "http://svn/repo");
    EXPECT_EQ(full["client_name"], "TortoiseSVN");
}

class ListingCheck : public kelvo::test::HostTest {
protected:
    std::string folder = host.ScratchDir() + "\\Kelvorn\\CAD";
};

TEST_F(ListingCheck, ReportsWhatIsMissingInListingOrder) {
    placeFile(folder + "\\Parts\\BOLT.SLDPRT");
    placeFolder(folder + "\\empty");
    // Windows finds names whatever their letter case; a file is no folder to look inside.
    const std::string listing = "parts/\r\nparts/bolt.sldprt\r\nparts/frame.sldprt\r\n\r\n  empty/  \nnotes/\nnotes/a b.txt\n"
                                "parts/bolt.sldprt/inner\n";
    Result<Names> missing = missingEntriesOfListing("CAD", listing, folder);
    ASSERT_TRUE(missing) << missing.error().Message();
    EXPECT_EQ(*missing, (Names{"CAD/parts/frame.sldprt", "CAD/notes", "CAD/notes/a b.txt", "CAD/parts/bolt.sldprt/inner"}));

    Result<Names> allMissing = missingEntriesOfListing("Docs", "a.txt\nsub/\nsub/b.txt\n", host.ScratchDir() + "\\Kelvorn\\Docs");
    ASSERT_TRUE(allMissing);
    EXPECT_EQ(*allMissing, (Names{"Docs/", "Docs/a.txt", "Docs/sub", "Docs/sub/b.txt"}));
}

TEST_F(ListingCheck, AnEntryLeadingOutsideTheFolderStopsTheCheck) {
    placeFolder(folder);
    struct Case { std::string line, want; } cases[] = {
        {"..\\outside", "SVN folder \"CAD\" returned an unsafe path \"..\\\\outside\""},
        {"a/../../up.txt", "SVN folder \"CAD\" returned an unsafe path \"a/../../up.txt\""},
        {"C:/Windows/win.ini", "SVN folder \"CAD\" returned an unsafe path \"C:/Windows/win.ini\""},
        {"./", "SVN folder \"CAD\" returned an unsafe path \"./\""},
        {"\\\\srv\\share\\x", "SVN folder \"CAD\" returned an unsafe path \"\\\\\\\\srv\\\\share\\\\x\""},
    };
    for (const Case& c : cases) {
        Result<Names> got = missingEntriesOfListing("CAD", "fine.txt\n" + c.line + "\n", folder);
        ASSERT_FALSE(got) << c.line;
        EXPECT_EQ(got.error().Message(), c.want);
    }
}

class SyncPreconditions : public kelvo::test::HostTest {
protected:
    void SetUp() override {
        host.SetEnv("ProgramFiles", host.ScratchDir() + "\\Program Files");
        host.SetEnv("ProgramFiles(x86)", "");
        host.SetEnv("PATH", host.ScratchDir() + "\\none");
    }
    Error Sync(std::string url, std::string folder, Credentials credentials, FolderSelection selection = {}) {
        return Service::New(logsafe::Logger(), fastSettings())
            .Sync(Context::Background(), url, folder, credentials, selection);
    }
};

TEST_F(SyncPreconditions, MissingValuesAndAMissingClientEndTheRunFirst) {
    const Credentials good{.Username = "ana", .Password = "secret"};
    struct Case { std::string url, folder; Credentials credentials; std::string want; } cases[] = {
        {"  ", "C:\\Kelvorn", good, "SVN repository URL is not configured"},
        {"http://svn/repo", " \t", good, "SVN data folder is not configured"},
        {"http://svn/repo", "C:\\Kelvorn", {.Username = "  ", .Password = "x"}, "SVN credentials were missing"},
        {"http://svn/repo", "C:\\Kelvorn", {.Username = "", .Password = ""}, "SVN credentials were missing"},
        {"http://svn/repo", "C:\\Kelvorn", good, "svn.exe was not found after TortoiseSVN installation"},
        // After the onboarding only the name is known: svn has the password cached.
        {"http://svn/repo", "C:\\Kelvorn", {.Username = "ana", .Password = ""},
         "svn.exe was not found after TortoiseSVN installation"},
    };
    for (const Case& c : cases) EXPECT_EQ(Sync(c.url, c.folder, c.credentials).Message(), c.want) << c.want;
}

TEST_F(SyncPreconditions, ACheckoutTargetMustBeMissingOrEmpty) {
    const std::string base = host.ScratchDir() + "\\Data";
    EXPECT_FALSE(ensureCheckoutTarget(base + "\\deep\\Kelvorn"));
    EXPECT_TRUE(platform::fs::Exists(base + "\\deep")) << "the folders above are made";
    EXPECT_FALSE(platform::fs::Exists(base + "\\deep\\Kelvorn")) << "the checkout makes the folder itself";

    placeFolder(base + "\\empty");
    EXPECT_FALSE(ensureCheckoutTarget(base + "\\empty"));
    placeFile(base + "\\file");
    EXPECT_EQ(ensureCheckoutTarget(base + "\\file").Message(), "Kelvo data folder path exists but is not a folder");
    placeFile(base + "\\busy\\notes.txt");
    EXPECT_EQ(ensureCheckoutTarget(base + "\\busy").Message(),
              "Kelvo data folder is not empty and is not an SVN working copy");
}

}  // namespace
}  // namespace kelvo::tortoisesvn
