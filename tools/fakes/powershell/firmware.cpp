#include <chrono>
#include <thread>

#include "firmware.h"

namespace kelvo::fakes {

Result<Behaviour> ParseBehaviour(std::string_view word) {
    if (word.empty() || word == "answer") return Behaviour::Answer;
    if (word == "fail") return Behaviour::Fail;
    if (word == "hang") return Behaviour::Hang;
    return Fail(errors::Errorf("unknown behaviour \"{}\" (answer, fail or hang)", word));
}

void WaitForever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace kelvo::fakes
