// The three URLs an administrator may change at run time; their defaults come from the build.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kelvo::app {

struct RuntimeSettings {
    std::string MembersBaseURL;
    std::string ProvisioningURL;
    std::string SVNRepositoryURL;

    bool operator==(const RuntimeSettings&) const = default;
};

void to_json(nlohmann::ordered_json& out, const RuntimeSettings& settings);

}  // namespace kelvo::app
