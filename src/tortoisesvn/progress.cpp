#include "tortoisesvn/progress.h"

#include <charconv>
#include <memory>
#include <optional>
#include <regex>

#include <fmt/format.h>

#include "core/text.h"
#include "core/utf8.h"

namespace kelvo::tortoisesvn {

namespace {

constexpr std::string_view kProgressKeywords[] = {"transferr", "completed", "complete"};
constexpr std::size_t kLongestQuotedLine = 72;
constexpr std::size_t kKeptOfLongLine = 69;

const std::regex& percentPattern() {
    static const std::regex pattern(R"((\d{1,3})(?:\.\d+)?\s*%)", std::regex::ECMAScript | std::regex::icase);
    return pattern;
}

std::optional<int> percentOf(std::string_view line) {
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(line.begin(), line.end(), match, percentPattern())) return std::nullopt;
    const auto& digits = match[1];
    int value = -1;
    auto [end, ec] = std::from_chars(&*digits.first, &*digits.first + digits.length(), value);
    if (ec != std::errc() || value < 0 || value > 100) return std::nullopt;
    return value;
}

bool mentionsProgress(std::string_view line) {
    const std::string lower = text::ToLower(line);
    for (std::string_view keyword : kProgressKeywords)
        if (lower.find(keyword) != std::string::npos) return true;
    return false;
}

}  // namespace

progressUpdate syncProgress(std::string message) {
    return progressUpdate{.State = std::string(kSyncProgressState),
                          .StepID = std::string(kSyncProgressStepID),
                          .Status = progressStatus(kProgressRunning),
                          .Message = std::move(message)};
}

std::string progressMessageForLine(std::string_view rawLine) {
    const std::string_view line = text::TrimSpace(rawLine);
    if (line.empty()) return {};
    if (std::optional<int> percent = percentOf(line)) return fmt::format("Configuring Kelvo data folder ({}%)", *percent);
    if (!mentionsProgress(line)) return {};
    // Cut by characters, not bytes, so a long line never ends in half a UTF-8 sequence.
    std::string shown(line);
    if (text::RuneCount(line) > kLongestQuotedLine) shown = std::string(text::TruncateRunes(line, kKeptOfLongLine)) + "...";
    return "Configuring Kelvo data folder (" + shown + ")";
}

std::vector<std::string> progressMessagesForChunk(std::string_view chunk) {
    std::string cleaned;
    cleaned.reserve(chunk.size());
    for (char c : chunk) {
        if (c == '\0') continue;
        cleaned.push_back(c == '\r' ? '\n' : c);
    }
    std::vector<std::string> messages;
    std::string_view rest = cleaned;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string message = progressMessageForLine(rest.substr(0, end));
        if (!message.empty()) messages.push_back(std::move(message));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return messages;
}

void progressOutputObserver::operator()(std::string_view chunk) {
    std::vector<std::string> messages = progressMessagesForChunk(chunk);
    std::lock_guard lock(mutex_);
    for (std::string& message : messages) {
        if (message == last_) continue;
        last_ = message;
        callback_(syncProgress(std::move(message)));
    }
}

outputObserver newProgressObserver(progressCallback callback) {
    if (!callback) return {};
    auto observer = std::make_shared<progressOutputObserver>(std::move(callback));
    return [observer](std::string_view chunk) { (*observer)(chunk); };
}

}  // namespace kelvo::tortoisesvn
