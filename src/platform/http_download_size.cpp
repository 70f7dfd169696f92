// The announced size of a download, shared by both HTTP transports for their progress reports.
#include <charconv>

#include "core/text.h"
#include "platform/http.h"

namespace kelvo::platform::http {

std::optional<uint64_t> AnnouncedDownloadSize(const Headers& headers, uint64_t maxBytes) {
    std::optional<uint64_t> announced;
    for (const std::string& raw : HeaderValues(headers, "Content-Length")) {
        const std::string_view value = text::TrimSpace(raw);
        uint64_t size = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
        // A malformed or contradictory length says nothing reliable about the size.
        if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
        if (announced && *announced != size) return std::nullopt;
        announced = size;
    }
    if (!announced) return std::nullopt;
    return std::min(*announced, maxBytes);
}

}  // namespace kelvo::platform::http
