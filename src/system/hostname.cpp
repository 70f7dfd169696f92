#include "system/hostname.h"

#include "core/text.h"
#include "core/utf8.h"
#include "platform/env.h"

namespace kelvo::system {

namespace {
// A DNS label holds at most 63 bytes.
constexpr std::size_t kMaxLabelBytes = 63;

bool isLabelCharacter(char32_t rune) { return (rune >= 'a' && rune <= 'z') || (rune >= '0' && rune <= '9'); }

std::string_view trimHyphens(std::string_view text) {
    while (text.starts_with('-')) text.remove_prefix(1);
    while (text.ends_with('-')) text.remove_suffix(1);
    return text;
}
}  // namespace

std::string SanitizeHostname(std::string_view input) {
    std::string lowered = text::ToLower(input);
    std::string out;
    bool lastWasSeparator = false;
    for (std::string_view rest = lowered; !rest.empty();) {
        text::DecodedRune decoded = text::DecodeRune(rest);
        rest.remove_prefix(decoded.width);
        // An accent written as its own combining character belongs to the letter before it, as does
        // a letter or digit that has no ASCII form: both vanish without splitting the word.
        if (text::IsMark(decoded.rune)) continue;
        if (text::IsLetterOrDigit(decoded.rune)) {
            char32_t base = text::ToLowerRune(text::BaseLetter(decoded.rune));
            if (!isLabelCharacter(base)) continue;
            out += static_cast<char>(base);
            lastWasSeparator = false;
        } else if (!out.empty() && !lastWasSeparator) {
            // An invalid byte decodes to U+FFFD, a symbol: it separates like any other non-letter.
            out += '-';
            lastWasSeparator = true;
        }
    }
    std::string_view label = trimHyphens(out);
    if (label.size() > kMaxLabelBytes) label = trimHyphens(label.substr(0, kMaxLabelBytes));
    if (label.empty()) return std::string(kFallbackHostname);
    return std::string(label);
}

std::string DefaultHostname() {
    auto name = platform::env::ComputerName();
    if (!name || text::TrimSpace(*name).empty()) return std::string(kFallbackHostname);
    return SanitizeHostname(*name);
}

}  // namespace kelvo::system
