#include "firmware.h"
#include "platform/env.h"

namespace kelvo::fakes {

Result<FirmwareAnswer> ReadFirmwareAnswer() {
    FirmwareAnswer answer;
    answer.uuid = platform::env::Getenv("KELVO_FAKE_SMBIOS_UUID").value_or("");
    answer.behaviour = TRY(ParseBehaviour(platform::env::Getenv("KELVO_FAKE_POWERSHELL").value_or("")));
    if (answer.behaviour == Behaviour::Answer && answer.uuid.empty())
        return Fail(errors::New("KELVO_FAKE_SMBIOS_UUID is not set"));
    return answer;
}

}  // namespace kelvo::fakes
