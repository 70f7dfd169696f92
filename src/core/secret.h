// Forgetting a secret held in a string: its bytes are overwritten before the string is emptied, so the
// value does not linger in freed or reused memory after its last use.
#pragma once

#include <cstddef>
#include <string>

namespace kelvo {

// Zeroes every character through a volatile pointer (writes the compiler may not drop), then empties
// the string. Its capacity, now all zeros, stays with it.
inline void WipeSecret(std::string& secret) {
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = '\0';
    secret.clear();
}

}  // namespace kelvo
