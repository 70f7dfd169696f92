// The inspection of the member's data folder, one row per way it can end short of "ready": no
// command-line client, no repository URL, no working copy, and a ".svn" folder whose `svn info` fails.
// The test child stands in for svn.exe: it answers every svn command with a failure.
#include <gtest/gtest.h>

#include "child_program.h"
#include "core/print_verbs.h"
#include "svn_test_support.h"
#include "tortoisesvn/detection.h"
#include "tortoisesvn/service.h"

namespace kelvo::tortoisesvn {
namespace {

using namespace kelvo::tortoisesvn::test;

class WorkingCopyInspection : public kelvo::test::HostTest {
protected:
    void SetUp() override {
        host.SetEnv("ProgramFiles(x86)", "");
        host.SetEnv("PATH", host.ScratchDir() + "\\Windows\\system32");
    }
};

TEST_F(WorkingCopyInspection, EachShortfallHasItsOwnSentence) {
    enum class Client { TortoiseProcOnly, WithSvn };
    struct Case {
        std::string name;
        Client client;
        std::string repositoryURL;
        bool svnFolder;  // the data folder holds a ".svn" folder
        Summary want;
    } cases[] = {
        {"no command-line client", Client::TortoiseProcOnly, "http://svn.example/repo", true,
         {.Installed = true, .NeedsAction = true, .NeedsInstall = true, .WorkingCopy = false,
          .Message = "TortoiseSVN needs the command-line tools enabled."}},
        {"no repository URL", Client::WithSvn, "", false,
         {.Installed = true, .NeedsAction = true, .Message = "SVN repository URL is not configured."}},
        {"no working copy", Client::WithSvn, "http://svn.example/repo", false,
         {.Installed = true, .NeedsAction = true, .Message = "Kelvo data folder needs to be checked out."}},
        {"svn info fails", Client::WithSvn, "http://svn.example/repo", true,
         {.Installed = true, .NeedsAction = true, .WorkingCopy = true,
          .Message = "Kelvo data folder points at a different SVN repository."}},
    };
    int row = 0;
    for (const auto& c : cases) {
        // Every row has Program Files and a data folder of its own.
        const std::string rowRoot = host.ScratchDir() + "\\row" + std::to_string(++row);
        host.SetEnv("ProgramFiles", rowRoot);
        const std::string rowBase = rowRoot + "\\TortoiseSVN";
        const std::string rowFolder = rowRoot + "\\Kelvorn";
        placeFile(rowBase + "\\bin\\TortoiseProc.exe");
        if (c.client == Client::WithSvn) kelvo::test::PlaceTestChildAt(host, rowBase + "\\bin\\svn.exe");
        placeFolder(rowFolder);
        if (c.svnFolder) placeFolder(rowFolder + "\\.svn");

        TestLog log(host);
        Service service = Service::New(log.logger, fastSettings());
        Summary got = service.WorkingCopyCheck(Context::Background(), " " + c.repositoryURL + " ", rowFolder + " ");

        Summary want = c.want;
        want.Version = registryVersion();  // the test child has no version to tell
        want.Folder = rowFolder;
        want.RepositoryURL = c.repositoryURL;
        want.ClientName = "TortoiseSVN";
        EXPECT_EQ(got, want) << c.name << ": " << got.Message;
        EXPECT_NE(log.Text().find("INFO svn inspected installed=true configured=false working_copy=" +
                                  text::FormatBool(want.WorkingCopy) + " version=" + text::Quote(want.Version) +
                                  " folder=" + text::Quote(rowFolder)),
                  std::string::npos)
            << c.name << "\n"
            << log.Text();
    }
}

}  // namespace
}  // namespace kelvo::tortoisesvn
