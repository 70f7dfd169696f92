// The simulated host keeps an administrators-only folder out of reach of processes that are not
// elevated, as the folder's DACL does on Windows: they may read, never change anything at or below it.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/windows_path.h"
#include "error_of.h"
#include "platform/admin_folder.h"
#include "platform/admin_folder_internal.h"
#include "platform/append_file.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/simhost/admin_folders.h"
#include "platform/winerror.h"
#include "support/loopback_http_server.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

TEST(AdminFolderSimhost, OnlyAnElevatedProcessCreatesOne) {
    test::TestHost host;
    Result<std::string> folder = adminfolder::Create("kelvo-connect-test-");
    ASSERT_FALSE(folder);
    EXPECT_TRUE(HasWindowsError(folder.error(), kErrorAccessDenied)) << folder.error().Message();
}

TEST(AdminFolderSimhost, AProcessThatIsNotElevatedReadsButChangesNothingInside) {
    // The scratch folder is the member's: made before the process counts as elevated, whose own
    // temporary folder is administrators-only.
    test::TestHost host;
    host.SetElevated(true);
    const std::string folder = adminfolder::Create("kelvo-connect-test-").value();
    const std::string package = winpath::Join({folder, "package.msi"});
    const std::string outside = winpath::Join({host.ScratchDir(), "evil.msi"});
    ASSERT_FALSE(fs::WriteFile(package, "checked package"));
    ASSERT_FALSE(fs::MkdirAll(winpath::Join({folder, "sub"})));
    ASSERT_FALSE(fs::WriteFile(outside, "evil package"));
    test::LoopbackHttpServer server([](const test::CapturedRequest&) { return test::Reply{.body = "evil package"}; });

    host.SetElevated(false);
    struct Case {
        std::string_view what;
        Error err;
    } cases[] = {
        {"overwrite the package", fs::WriteFile(package, "evil package")},
        {"create beside it", fs::CreateExclusive(winpath::Join({folder, "other.msi"}), "evil")},
        {"stream into it", test::ErrorOf(fs::FileWriter::Create(package))},
        {"append to it", test::ErrorOf(fs::AppendFile::Open(package))},
        {"delete it", fs::RemoveFile(package)},
        {"replace it by renaming", fs::Rename(outside, package)},
        {"move it away", fs::Rename(package, winpath::Join({host.ScratchDir(), "moved.msi"}))},
        {"rename the folder", fs::Rename(folder, winpath::Join({host.ScratchDir(), "moved"}))},
        {"make a folder inside", fs::MkdirAll(winpath::Join({folder, "sub", "deeper"}))},
        {"make a temporary file inside", test::ErrorOf(fs::MakeTempFile(folder, "x-"))},
        {"remove the folder", fs::RemoveAll(folder)},
        {"remove what holds it", fs::RemoveAll(winpath::Dir(folder))},
        {"download into it",
         test::ErrorOf(http::Do(Context::Background(), {.url = server.Url("/evil.msi")},
                                {.download = http::Download{.path = winpath::Join({folder, "downloaded.msi"})}}))},
    };
    for (const Case& c : cases) EXPECT_TRUE(HasWindowsError(c.err, kErrorAccessDenied)) << c.what << ": " << c.err.Message();

    EXPECT_EQ(fs::ReadFile(package).value_or(""), "checked package");
    EXPECT_TRUE(fs::Exists(outside));
    ASSERT_TRUE(fs::ListDir(folder));
    EXPECT_EQ(fs::ListDir(folder)->size(), 2u) << "nothing was added";
    EXPECT_FALSE(fs::WriteFile(winpath::Join({host.ScratchDir(), "free.txt"}), "elsewhere nothing changes"));

    host.SetElevated(true);
    ASSERT_FALSE(fs::RemoveAll(folder));
    EXPECT_FALSE(fs::Exists(folder));
    std::ifstream record(host.Root() / "admin-folders.json");
    ASSERT_TRUE(record);
    // The elevated process's own fixed-environment folder may stay; the removed one must be gone.
    const nlohmann::json folders = nlohmann::json::parse(record)["folders"];
    ASSERT_TRUE(folders.is_array());
    EXPECT_EQ(folders.dump().find(winpath::Base(folder)), std::string::npos) << "a removed folder is forgotten: " << folders.dump();
}

// Every account may create entries in the Windows temporary folder, so an old name proves nothing: only
// a folder an elevated run made (recorded, the simulated host's owner BUILTIN\Administrators), reached
// as itself and unchanged for longer than the logs are kept, goes.
TEST(AdminFolderSimhost, TheCleanUpRemovesOnlyOldFoldersThatElevatedRunsMade) {
    using namespace std::chrono_literals;
    namespace stdfs = std::filesystem;
    test::TestHost host;  // its scratch folder is the member's
    host.SetElevated(true);
    const std::string temp = adminfolder::detail::Parent().value();
    ASSERT_FALSE(fs::MkdirAll(temp));
    const auto age = [&](const std::string& path, std::chrono::hours ago) {
        stdfs::last_write_time(host.HostPath(path), stdfs::file_time_type::clock::now() - ago);  // a link: its target
    };
    const auto asMember = [&](const std::function<void()>& make) {
        host.SetElevated(false);
        make();
        host.SetElevated(true);
    };
    const std::string memberData = winpath::Join({host.ScratchDir(), "member-data"});
    ASSERT_FALSE(fs::MkdirAll(memberData));
    ASSERT_FALSE(fs::WriteFile(winpath::Join({memberData, "thesis.docx"}), "the member's work"));
    age(memberData, 24h * 30);
    const std::string otherAdminFolder = adminfolder::Create("kelvo-tailscale-").value();
    age(otherAdminFolder, 24h * 30);
    // A link a member made in the Windows temporary folder under a name the clean-up looks at.
    auto memberLink = [&](const std::string& name, const std::string& target) {
        stdfs::create_directory_symlink(host.HostPath(target), host.HostPath(temp) / name);
        return temp + "\\" + name;
    };

    struct Case {
        std::string_view what;
        std::function<std::string()> make;
        std::chrono::hours ago;
        bool removed;
    } cases[] = {
        {"an elevated run's folder with its log, older than a week",
         [&] {
             const std::string folder = adminfolder::Create("kelvo-elevated-").value();
             EXPECT_FALSE(fs::MkdirAll(winpath::Join({folder, "Local", "logs"})));
             EXPECT_FALSE(fs::WriteFile(winpath::Join({folder, "Local", "logs", "connect.log"}), "old run"));
             return folder;
         },
         24h * 8, true},
        {"an elevated run's folder of six days ago", [&] { return adminfolder::Create("kelvo-elevated-").value(); }, 24h * 6,
         false},
        {"a member's folder of that name",
         [&] {
             const std::string folder = temp + "\\kelvo-elevated-4242";
             asMember([&] {
                 EXPECT_FALSE(fs::MkdirAll(folder));
                 EXPECT_FALSE(fs::WriteFile(folder + "\\notes.txt", "the member's"));
             });
             return folder;
         },
         24h * 30, false},
        {"a member's link of that name to the member's own folder", [&] { return memberLink("kelvo-elevated-4343", memberData); },
         24h * 30, false},
        {"a member's link of that name to an old administrators' folder",
         [&] { return memberLink("kelvo-elevated-4444", otherAdminFolder); }, 24h * 30, false},
        {"a member's file of that name",
         [&] {
             const std::string file = temp + "\\kelvo-elevated-4545";
             asMember([&] { EXPECT_FALSE(fs::WriteFile(file, "the member's")); });
             return file;
         },
         24h * 30, false},
        {"an old folder of another name", [&] { return adminfolder::Create("kelvo-worker-").value(); }, 24h * 30, false},
        {"an old folder of a longer name", [&] { return adminfolder::Create("kelvo-elevated-x-").value(); }, 24h * 30,
         false},
    };
    std::vector<std::string> made;
    for (const Case& c : cases) {
        made.push_back(c.make());
        age(made.back(), c.ago);
    }

    adminfolder::OldFolders old = adminfolder::RemoveOld("kelvo-elevated-");
    for (const Error& err : old.failures) ADD_FAILURE() << err.Message();
    std::vector<std::string> wantRemoved;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::error_code ec;
        const bool there = stdfs::symlink_status(host.HostPath(made[i]), ec).type() != stdfs::file_type::not_found;
        EXPECT_EQ(there, !cases[i].removed) << cases[i].what << ": " << made[i];
        if (cases[i].removed) wantRemoved.push_back(made[i]);
    }
    EXPECT_EQ(old.removed, wantRemoved);
    EXPECT_EQ(fs::ReadFile(winpath::Join({memberData, "thesis.docx"})).value_or(""), "the member's work");
    EXPECT_EQ(fs::ReadFile(temp + "\\kelvo-elevated-4242\\notes.txt").value_or(""), "the member's");
    EXPECT_TRUE(fs::Exists(otherAdminFolder));
    EXPECT_FALSE(simhost::InAdminFolder(host.HostPath(made[0]))) << "a removed folder is forgotten";
}

}  // namespace
}  // namespace kelvo::platform
