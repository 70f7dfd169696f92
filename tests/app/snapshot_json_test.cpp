#include <gtest/gtest.h>

#include "app/progress.h"
#include "app/snapshot.h"

namespace kelvo::app {
namespace {

std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(SnapshotJSON, EmptySnapshotLeavesOutTheOptionalMembers) {
    nlohmann::ordered_json json = Snapshot{};
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"state", "message", "data_folder", "progress",
                                                       "signing_certificate", "tailscale", "svn", "svn_folders",
                                                       "settings", "pending_changes"}));
    EXPECT_EQ(json["progress"], nlohmann::ordered_json::array());
    EXPECT_EQ(keysOf(json["signing_certificate"]),
              (std::vector<std::string>{"installed", "configured", "needs_action", "root_trusted", "publisher_trusted",
                                        "message"}));
    EXPECT_EQ(keysOf(json["tailscale"]), (std::vector<std::string>{"installed", "configured", "needs_action", "message"}));
    EXPECT_EQ(keysOf(json["svn"]), (std::vector<std::string>{"installed", "configured", "needs_action", "needs_install",
                                                             "working_copy", "folder", "message"}));
    EXPECT_EQ(keysOf(json["settings"]),
              (std::vector<std::string>{"members_base_url", "provisioning_url", "svn_repository_url"}));
}

TEST(SnapshotJSON, FullSnapshotWritesEveryMemberInOrder) {
    Snapshot snapshot{
        .State = "ERROR",
        .Message = "m",
        .Detail = "d",
        .Error = "e",
        .WhatToDo = "w",
        .AuthExpiresAt = "2026-03-01T09:30:00Z",
        .DataFolder = "C:\\Kelvorn",
        .Progress = updateStep(defaultSteps(), "svn_sync", step::Error, "boom"),
        .SigningCertificate = {true, true, false, true, true, "AB12", "trusted"},
        .Tailscale = {true, true, false, "1.80.0", "ok"},
        .SVN = {true, true, false, false, true, "1.14", "C:\\Kelvorn", "http://svn", "TortoiseSVN", "ok"},
        .SVNRevision = 42,
        .SVNFolders = {{"Design", 10, 12, true}},
        .SVNFoldersFallback = true,
        .Settings = {"https://m", "https://m/connect_app/", "http://svn"},
        .PendingChanges = {"Install Tailscale."},
        .LogPath = "C:\\log",
        .RestartRequired = true,
    };
    nlohmann::ordered_json json = snapshot;
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"state", "message", "detail", "error", "what_to_do", "auth_expires_at",
                                                       "data_folder", "progress", "signing_certificate", "tailscale",
                                                       "svn", "svn_revision", "svn_folders", "svn_folders_fallback",
                                                       "settings", "pending_changes", "log_path", "restart_required"}));
    EXPECT_EQ(json["progress"][9].dump(),
              R"({"id":"svn_sync","label":"Configuring Kelvo data folder","status":"error","detail":"boom"})");
    EXPECT_EQ(json["progress"][0].dump(),
              R"({"id":"signing_trust","label":"Trusting Orvale Kelvo app updates","status":"pending"})");
    EXPECT_EQ(json["signing_certificate"]["thumbprint"], "AB12");
    EXPECT_EQ(json["tailscale"]["version"], "1.80.0");
    EXPECT_EQ(keysOf(json["svn"]), (std::vector<std::string>{"installed", "configured", "needs_action", "needs_install",
                                                             "working_copy", "version", "folder", "repository_url",
                                                             "client_name", "message"}));
    EXPECT_EQ(json["svn_folders"].dump(),
              R"([{"name":"Design","size_bytes":10,"estimated_size_bytes":12,"required":true}])");
    EXPECT_EQ(json["svn_revision"], 42);
    EXPECT_EQ(json["svn_folders_fallback"], true);
    EXPECT_EQ(json["pending_changes"].dump(), R"(["Install Tailscale."])");
    EXPECT_EQ(json["restart_required"], true);
}

TEST(DefaultSteps, AreTheTenPendingStepsInOrder) {
    auto steps = defaultSteps();
    ASSERT_EQ(steps.size(), 10u);
    std::vector<std::string> ids;
    for (const auto& entry : steps) {
        ids.push_back(entry.ID);
        EXPECT_EQ(entry.Status, "pending");
        EXPECT_EQ(entry.Detail, "");
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"signing_trust", "tailscale_check", "tailscale_install", "tailscale_policy",
                                             "tailscale_logout", "tailscale_login", "tailscale_verify", "svn_check",
                                             "svn_install", "svn_sync"}));
    EXPECT_EQ(steps[3].Label, "Applying Kelvo security policy");
    EXPECT_EQ(steps[8].Label, "Installing SVN client if needed");
}

TEST(UpdateStep, ChangesACopyOfOneStep) {
    const auto original = updateStep(defaultSteps(), "tailscale_check", step::Running, "checking");
    struct Case {
        std::string_view id;
        std::optional<std::string_view> detail;
        std::string wantStatus, wantDetail;
    } cases[] = {
        {"tailscale_check", std::nullopt, "done", "checking"},  // no detail given: kept
        {"tailscale_check", "", "done", ""},                    // explicit empty detail: cleared
        {"tailscale_check", "ok", "done", "ok"},
    };
    for (const auto& c : cases) {
        auto updated = updateStep(original, c.id, step::Done, c.detail);
        EXPECT_EQ(updated[1].Status, c.wantStatus);
        EXPECT_EQ(updated[1].Detail, c.wantDetail);
        EXPECT_EQ(original[1].Status, "running");  // the input list is never modified
        EXPECT_EQ(original[1].Detail, "checking");
    }
    EXPECT_EQ(updateStep(original, "no_such_step", step::Done), original);
    EXPECT_EQ(updateStep(original, "TAILSCALE_CHECK", step::Done), original);  // IDs are case-sensitive
}

}  // namespace
}  // namespace kelvo::app
