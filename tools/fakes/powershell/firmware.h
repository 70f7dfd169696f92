// Where the fake powershell.exe finds the firmware UUID it reports and how it should behave.
// Simulated host: host.json "smbios_uuid", and "fake_powershell": "answer" (default) | "fail" | "hang".
// Windows (tests under Wine): the variables KELVO_FAKE_SMBIOS_UUID and KELVO_FAKE_POWERSHELL.
#pragma once

#include <string>

#include "core/result.h"

namespace kelvo::fakes {

enum class Behaviour { Answer, Fail, Hang };

struct FirmwareAnswer {
    std::string uuid;
    Behaviour behaviour = Behaviour::Answer;
};

[[nodiscard]] Result<FirmwareAnswer> ReadFirmwareAnswer();
[[nodiscard]] Result<Behaviour> ParseBehaviour(std::string_view word);
// A PowerShell that never answers: the caller's time-out must end it.
[[noreturn]] void WaitForever();

}  // namespace kelvo::fakes
