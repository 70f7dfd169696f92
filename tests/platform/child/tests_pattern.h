// The bytes the test child writes for "write": position-dependent so that a lost, repeated or
// reordered chunk shows, and different per stream so that crossed streams show.
#pragma once

#include <cstdint>
#include <string>

namespace kelvo::test {

inline std::string PatternBytes(uint64_t offset, uint64_t count, int stream) {
    std::string out(count, '\0');
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t at = offset + i;
        out[i] = static_cast<char>((at * 7 + (at >> 12) + static_cast<uint64_t>(stream) * 101) & 0xFF);
    }
    return out;
}

}  // namespace kelvo::test
