#include "shell/token.h"

#include "platform/random.h"

namespace kelvo::shell {

Result<std::string> NewToken() {
    std::string bytes = TRY_WRAP(platform::RandomBytes(32), "create page token: %w");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        token.push_back(kDigits[byte >> 4]);
        token.push_back(kDigits[byte & 0x0f]);
    }
    return token;
}

bool TokensEqual(std::string_view presented, std::string_view expected) {
    // The length of the expected token is no secret (it is fixed); its content is.
    if (expected.empty() || presented.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(presented[i] ^ expected[i]);
    return difference == 0;
}

}  // namespace kelvo::shell
