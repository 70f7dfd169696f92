#include "firmware.h"
#include "platform/simhost/host.h"

namespace kelvo::fakes {

Result<FirmwareAnswer> ReadFirmwareAnswer() {
    nlohmann::json host = TRY(platform::simhost::ReadHostFile("host.json"));
    FirmwareAnswer answer;
    if (auto uuid = host.find("smbios_uuid"); uuid != host.end() && uuid->is_string()) answer.uuid = *uuid;
    if (auto behaviour = host.find("fake_powershell"); behaviour != host.end() && behaviour->is_string())
        answer.behaviour = TRY(ParseBehaviour(behaviour->get<std::string>()));
    if (answer.behaviour == Behaviour::Answer && answer.uuid.empty())
        return Fail(errors::New("host.json has no \"smbios_uuid\""));
    return answer;
}

}  // namespace kelvo::fakes
