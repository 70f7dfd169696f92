#include "system/hostname.h"

#include <algorithm>

#include "core/text.h"
#include "core/utf8.h"
#include "platform/env.h"
#include "system/hostname_runes.h"

namespace kelvo::system {

namespace {
// A DNS label holds at most 63 bytes.
constexpr std::size_t kMaxLabelBytes = 63;

std::string_view trimHyphens(std::string_view text) {
    while (text.starts_with('-')) text.remove_prefix(1);
    while (text.ends_with('-')) text.remove_suffix(1);
    return text;
}
}  // namespace

bool IsLetterOrDigit(char32_t rune) {
    const RuneRange* end = kLetterOrDigitRanges + kLetterOrDigitRangeCount;
    const RuneRange* it = std::upper_bound(kLetterOrDigitRanges, end, static_cast<std::uint32_t>(rune),
                                           [](std::uint32_t value, const RuneRange& range) { return value < range.lo; });
    return it != kLetterOrDigitRanges && static_cast<std::uint32_t>(rune) <= (it - 1)->hi;
}

std::string SanitizeHostname(std::string_view input) {
    std::string lowered = text::ToLower(input);
    std::string out;
    bool lastWasSeparator = false;
    for (std::string_view rest = lowered; !rest.empty();) {
        text::DecodedRune decoded = text::DecodeRune(rest);
        rest.remove_prefix(decoded.width);
        // An invalid byte decodes to U+FFFD, a symbol: it separates like any other non-letter.
        if (IsLetterOrDigit(decoded.rune)) {
            text::AppendRune(out, decoded.rune);
            lastWasSeparator = false;
        } else if (!out.empty() && !lastWasSeparator) {
            out += '-';
            lastWasSeparator = true;
        }
    }
    std::string result(trimHyphens(out));
    if (result.empty()) return std::string(kFallbackHostname);
    if (result.size() > kMaxLabelBytes) {
        // A cut inside a multi-byte letter drops that letter whole.
        std::string_view cut = text::TruncateBytes(result, kMaxLabelBytes);
        while (cut.ends_with('-')) cut.remove_suffix(1);
        result = std::string(cut);
    }
    if (result.empty()) return std::string(kFallbackHostname);
    return result;
}

std::string DefaultHostname() {
    auto name = platform::env::ComputerName();
    if (!name || text::TrimSpace(*name).empty()) return std::string(kFallbackHostname);
    return SanitizeHostname(*name);
}

}  // namespace kelvo::system
