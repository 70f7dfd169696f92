// The rules of the synchronisation that need no server: the folder selection, URL comparison and
// listing URLs, the credential options, the lock test, the `svn info --xml` reader, the verification
// of a listing against the disk, the summary's JSON form, and the checks that end a run before any
// command starts.
#include <memory>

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

TEST(RepositoryURLs, SameRepositoryIgnoresCaseSpacesAndTrailingSlashes) {
    struct Case { std::string_view a, b; bool want; } cases[] = {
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

TEST(SvnOptions, CredentialsTrimTheNameAndSendThePasswordUnchangedOnStandardInput) {
    const Credentials member{.Username = "  ana \t", .Password = " p@ss word "};
    const Names args = svnAuthArgs(member);
    EXPECT_EQ(args, (Names{"--username", "ana", "--password-from-stdin", "--non-interactive", "--no-auth-cache"}));
    for (const std::string& arg : args) EXPECT_EQ(arg.find("p@ss"), std::string::npos) << "never on the command line";
    EXPECT_EQ(svnPasswordInput(member), " p@ss word ") << "no line end: svn on Windows would keep a lone \"\\n\"";
}

// Options first, then the configuration folder, then "--": a URL or path beginning with "-" stays an
// operand, and svn reads no configuration of the member's.
TEST(SvnOptions, OperandsFollowTheConfigurationFolderAndTheEndOfOptions) {
    struct Case {
        std::string subcommand;
        Names options, operands, want;
    } cases[] = {
        {"list", {"-R", "--xml"}, {"http://svn/repo/Common"},
         {"list", "-R", "--xml", "--config-dir", "C:\\cfg", "--", "http://svn/repo/Common"}},
        {"update", {}, {"--config-dir=C:\\evil"}, {"update", "--config-dir", "C:\\cfg", "--", "--config-dir=C:\\evil"}},
        {"--version", {"--quiet"}, {}, {"--version", "--quiet", "--config-dir", "C:\\cfg", "--"}},
    };
    for (const Case& c : cases) EXPECT_EQ(svnArgs(c.subcommand, c.options, "C:\\cfg", c.operands), c.want) << c.subcommand;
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
        {"http://svn/repo", "C:\\Kelvorn", {.Username = "ana", .Password = ""}, "SVN credentials were missing"},
        {"http://svn/repo", "C:\\Kelvorn", good, "svn.exe was not found after TortoiseSVN installation"},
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
