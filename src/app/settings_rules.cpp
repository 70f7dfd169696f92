#include "app/settings_rules.h"

#include "config/config.h"
#include "core/text.h"
#include "core/url.h"
#include "core/windows_path.h"
#include "platform/fs.h"
#include "tortoisesvn/readiness.h"

namespace kelvo::app {

namespace {

// Steps shared by both URL normalisations once the text is known not to be blank. written is the text
// before trailing slashes were removed: "https://" must keep counting as a URL with a scheme (and no
// host), not become the host name "https:".
std::string addScheme(std::string_view text, std::string_view written) {
    if (written.find("://") != std::string_view::npos) return std::string(text);
    std::string lower = text::ToLower(text);
    if (lower.starts_with("localhost") || lower.starts_with("127.0.0.1")) return "http://" + std::string(text);
    return "https://" + std::string(text);
}

Error validateURL(std::string_view normalized, std::string_view what) {
    // The parser leaves a space in a path alone, but the settings file trims it away on the next read:
    // such an address would not survive its own save.
    if (normalized.find_first_of(" \t\r\n\v\f") != std::string_view::npos) return errors::Errorf("{} must be a valid URL", what);
    auto parsed = url::Parse(normalized);
    if (!parsed || parsed->scheme.empty() || parsed->host.empty())
        return errors::Errorf("{} must be a valid URL", what);
    std::string scheme = text::ToLowerASCII(parsed->scheme);
    if (scheme != "https" && scheme != "http") return errors::Errorf("{} must use http or https", what);
    return {};
}

}  // namespace

RuntimeSettings defaultRuntimeSettings() {
    std::string base = normalizeMembersBaseURL(config::MembersBaseURL);
    return RuntimeSettings{
        .MembersBaseURL = base,
        .ProvisioningURL = config::ProvisionURL(base),
        .SVNRepositoryURL = std::string(text::TrimSpace(config::DefaultSVNRepositoryURL)),
    };
}

std::string defaultDataFolder() { return std::string(config::DefaultDataFolder); }

std::string normalizeMembersBaseURL(std::string_view text) {
    std::string_view written = text::TrimSpace(text);
    std::string_view trimmed = text::TrimRightChar(written, '/');
    if (trimmed.empty()) return std::string(config::MembersBaseURL);
    return addScheme(trimmed, written);
}

std::string normalizeProvisioningURL(std::string_view text) {
    std::string_view trimmed = text::TrimSpace(text);
    // The build's own base, not the one in effect: a blank value means "the shipped exchange".
    if (trimmed.empty()) return config::ProvisionURL();
    return addScheme(trimmed, trimmed);
}

std::string normalizeSavedMembersBaseURL(std::string_view text) {
    std::string normalized = normalizeMembersBaseURL(text);
    if (text::EqualFold(normalized, kRetiredTestMembersBaseURL)) return std::string(config::MembersBaseURL);
    return normalized;
}

Error validateMembersBaseURL(std::string_view text) {
    return validateURL(normalizeMembersBaseURL(text), "members base URL");
}

Error validateProvisioningURL(std::string_view text) {
    return validateURL(normalizeProvisioningURL(text), "provisioning URL");
}

Error validateSVNRepositoryURL(std::string_view text) {
    if (text::TrimSpace(text).empty()) return {};
    return tortoisesvn::validateRepositoryURL(text);
}

std::string normalizeFolder(std::string_view text) {
    std::string_view trimmed = text::TrimSpace(text);
    if (!trimmed.empty()) {
        std::string cleaned = winpath::Clean(trimmed);
        if (!winpath::EqualFoldPath(cleaned, kLegacyDataFolder)) return cleaned;
    }
    return defaultDataFolder();
}

std::string existingDirectory(std::string_view text) {
    std::string path = normalizeFolder(text);
    while (!path.empty()) {
        if (auto info = platform::fs::Stat(path); info && info->isDir) return path;
        std::string parent = winpath::Dir(path);
        if (parent == path) return {};
        path = std::move(parent);
    }
    return {};
}

}  // namespace kelvo::app
