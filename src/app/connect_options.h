// What the member chose on the review page, and the record that carries the signed-in state across the
// administrator prompt to the elevated copy (protected on disk; in clear only in memory).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/models.h"
#include "app/runtime_settings.h"
#include "app/snapshot.h"
#include "core/result.h"

namespace kelvo::app {

struct ConnectOptions {
    std::string DataFolder;  // "" means the snapshot's data folder
    bool SkipVPN = false;
    bool SkipSVN = false;
    // Absent: every folder. Written only when it has entries, so an empty choice arrives absent.
    std::optional<std::vector<std::string>> SelectedSVNFolders;

    bool operator==(const ConnectOptions&) const = default;
};

void to_json(nlohmann::ordered_json& out, const ConnectOptions& options);
// The page's argument or the hand-off's member; unknown members ignored, wrong types are errors.
[[nodiscard]] Result<ConnectOptions> DecodeConnectOptions(const nlohmann::json& value);

struct elevationHandoff {
    api::ProvisionResponse Credentials;
    ConnectOptions Options;
    RuntimeSettings Settings;
    int64_t SVNRevision = 0;
    std::vector<SVNFolderOption> SVNFolders;
    bool SVNFoldersFallback = false;
};

// Compact JSON, members in the record's order.
[[nodiscard]] std::string EncodeHandoff(const elevationHandoff& handoff);
[[nodiscard]] Result<elevationHandoff> DecodeHandoff(std::string_view json);

[[nodiscard]] Error missingTailscaleCredentials(const ConnectOptions& options, api::ProvisionResponse credentials);
[[nodiscard]] Error missingSVNCredentials(const ConnectOptions& options, api::ProvisionResponse credentials);

struct FolderChoice {
    std::vector<std::string> available;
    std::vector<std::string> selected;
};
// Checks the member's choice against the listed folders (see App::svnFolderSelection).
[[nodiscard]] Result<FolderChoice> selectSVNFolders(const std::vector<SVNFolderOption>& folders,
                                                    const std::optional<std::vector<std::string>>& selected);

}  // namespace kelvo::app
