#include "config/config.h"
#include "core/text.h"

namespace kelvo::config {

std::string BuildMembersURL(std::string_view base, std::string_view path) {
    std::string_view trimmed = text::TrimRightChar(text::TrimSpace(base), '/');
    std::string url(trimmed.empty() ? MembersBaseURL : trimmed);
    if (!path.starts_with('/')) url += '/';
    url += path;
    return url;
}

namespace {

std::string_view baseOrDefault(std::optional<std::string_view> base) {
    if (!base || text::TrimSpace(*base).empty()) return MembersBaseURL;
    return *base;
}

}  // namespace

std::string AuthCheckURL(std::optional<std::string_view> base) {
    return BuildMembersURL(baseOrDefault(base), AuthCheckPath);
}

std::string ProvisionURL(std::optional<std::string_view> base) {
    return BuildMembersURL(baseOrDefault(base), ConnectProvisionPath);
}

std::string ErrorReportURL(std::optional<std::string_view> base) {
    return BuildMembersURL(baseOrDefault(base), ConnectErrorPath);
}

}  // namespace kelvo::config
