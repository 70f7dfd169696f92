// The member's choices and the hand-off record: folder choice, missing provisioning data, and the
// record's JSON form.
#include <gtest/gtest.h>

#include "app/connect_options.h"

namespace kelvo::app {
namespace {

std::vector<SVNFolderOption> listedFolders() {
    return {{.Name = "Common", .Required = true}, {.Name = "Team Docs"}, {.Name = "Mécanique"}};
}

TEST(SVNFolderSelection, ChecksTheChoiceAgainstTheListedFolders) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<SVNFolderOption> folders;
        std::optional<Names> selected;
        Names wantSelected;
        std::string wantError;
    } cases[] = {
        {"absent selects all in list order", listedFolders(), std::nullopt, {"Common", "Team Docs", "Mécanique"}, ""},
        {"names kept as listed, in the member's order", listedFolders(), Names{"mécanique", "COMMON"},
         {"Mécanique", "Common"}, ""},
        {"case and space variants select once", listedFolders(), Names{" common", "Common ", "team docs", "TEAM DOCS"},
         {"Common", "Team Docs"}, ""},
        {"unknown entry named as sent", listedFolders(), Names{"Common", " Old Stuff "}, {},
         "SVN folder \" Old Stuff \" is no longer available"},
        {"required folder missing", listedFolders(), Names{"Team Docs"}, {},
         "required SVN folder \"Common\" must be selected"},
        {"empty choice with folders listed", {{.Name = "A"}, {.Name = "B"}}, Names{}, {},
         "at least one SVN folder must be selected"},
        {"no list: absent choice", {}, std::nullopt, {}, ""},
        {"no list: empty choice", {}, Names{}, {}, ""},
        {"no list: any named entry is gone", {}, Names{"Common"}, {}, "SVN folder \"Common\" is no longer available"},
    };
    for (const auto& c : cases) {
        auto choice = selectSVNFolders(c.folders, c.selected);
        if (!c.wantError.empty()) {
            ASSERT_FALSE(choice) << c.name;
            EXPECT_EQ(choice.error().Message(), c.wantError) << c.name;
            continue;
        }
        ASSERT_TRUE(choice) << c.name << ": " << choice.error().Message();
        EXPECT_EQ(choice->selected, c.wantSelected) << c.name;
        Names available;
        for (const auto& folder : c.folders) available.push_back(folder.Name);
        EXPECT_EQ(choice->available, available) << c.name;
    }
}

TEST(MissingCredentials, NeedsWhatTheChosenStagesUse) {
    struct Case {
        ConnectOptions options;
        api::ProvisionResponse credentials;
        std::string wantTailscale, wantSVN;
    } cases[] = {
        {{}, {}, "missing provisioning data: Headscale login key", "missing provisioning data: SVN credentials"},
        {{.SkipVPN = true, .SkipSVN = true}, {}, "", ""},
        {{}, {.HeadscaleLoginKey = " hk-login "}, "", "missing provisioning data: SVN credentials"},
        {{}, {.SVNUsername = "  ", .SVNPassword = "pw", .HeadscaleKey = "  "},
         "missing provisioning data: Headscale login key", "missing provisioning data: SVN credentials"},
        {{}, {.SVNUsername = "ana", .SVNPassword = " ", .HeadscaleKey = "k"}, "", ""},  // a password is never trimmed
    };
    for (const auto& c : cases) {
        Error tailscale = missingTailscaleCredentials(c.options, c.credentials);
        Error svn = missingSVNCredentials(c.options, c.credentials);
        EXPECT_EQ(tailscale ? tailscale.Message() : "", c.wantTailscale);
        EXPECT_EQ(svn ? svn.Message() : "", c.wantSVN);
    }
}

TEST(HandoffRecord, IsCompactJSONInRecordOrderAndReadsBack) {
    elevationHandoff handoff{
        .Credentials = {.SVNUsername = "ana", .SVNPassword = "pw", .HeadscaleKey = "hk"},
        .Options = {.DataFolder = "C:\\Kelvorn", .SkipSVN = true, .SelectedSVNFolders = std::vector<std::string>{}},
        .Settings = {.MembersBaseURL = "http://m", .ProvisioningURL = "", .SVNRepositoryURL = "http://s/r"},
        .SVNFolders = {{.Name = "Common", .SizeBytes = 5, .EstimatedSizeBytes = 7, .Required = true}},
    };
    EXPECT_EQ(EncodeHandoff(handoff),
              R"({"credentials":{"svn_username":"ana","svn_password":"pw","headscale_key":"hk"},)"
              R"("options":{"data_folder":"C:\\Kelvorn","skip_svn":true},)"
              R"("settings":{"members_base_url":"http://m","provisioning_url":"","svn_repository_url":"http://s/r"},)"
              R"("svn_folders":[{"name":"Common","size_bytes":5,"estimated_size_bytes":7,"required":true}]})");

    auto back = DecodeHandoff(EncodeHandoff(handoff));
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(back->Credentials, handoff.Credentials);
    EXPECT_EQ(back->Settings, handoff.Settings);
    EXPECT_EQ(back->SVNFolders, handoff.SVNFolders);
    EXPECT_FALSE(back->Options.SelectedSVNFolders.has_value()) << "an empty choice travels as absent";

    for (std::string_view bad : {"", "{", "[]", R"({"options":{"skip_vpn":"yes"}})", R"({"svn_folders":{}})"})
        EXPECT_FALSE(DecodeHandoff(bad)) << bad;
}

}  // namespace
}  // namespace kelvo::app
