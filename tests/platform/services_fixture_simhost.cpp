#include "services_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/simhost/host.h"

namespace kelvo::test {

std::string TestServiceCommandLine() { return "\"C:\\Program Files\\Kelvo Tests\\test_service.exe\""; }

void UseShortServicePhases(std::string_view serviceName) {
    Error err = platform::simhost::UpdateHostFile("services.json", [&](nlohmann::json& doc) {
        auto& entry = doc["services"][std::string(serviceName)];
        entry["start_delay_ms"] = 30;
        entry["stop_delay_ms"] = 20;
        return Error();
    });
    if (err) ADD_FAILURE() << "shorten phases of " << serviceName << ": " << err.Message();
}

}  // namespace kelvo::test
