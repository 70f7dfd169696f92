#include "app/error_text.h"

#include <fmt/format.h>

#include "api/http_error.h"
#include "core/text.h"

namespace kelvo::app {

namespace {
constexpr std::size_t kMaxMessageBytes = 220;
constexpr std::size_t kCutMessageBytes = 217;
}  // namespace

std::string userMessage(const Error& err) {
    if (!err) return {};
    std::string message = err.Message();
    std::string_view trimmed = text::TrimSpace(message);
    if (trimmed.empty()) return std::string(kSomethingWentWrong);
    if (trimmed.size() <= kMaxMessageBytes) return std::string(trimmed);
    // The cut counts bytes; it may split a multi-byte character, exactly as the member-facing limit says.
    std::string_view cut = text::TrimRightSpace(trimmed.substr(0, kCutMessageBytes));
    return std::string(cut) + "...";
}

std::string errorDetail(const Error& err) {
    const auto* httpError = errors::As<api::HTTPError>(err);
    if (!httpError) return {};
    std::string detail = fmt::format("Endpoint: {}", httpError->URL);
    if (httpError->StatusCode == 503 && text::ToLower(httpError->ServerMessage).find("provisioning") != std::string::npos)
        detail += ". This server replied that Kelvo Vedivov provisioning is not configured.";
    return detail;
}

std::string verboseErrorText(std::string_view message, const Error& err) {
    std::string_view trimmedMessage = text::TrimSpace(message);
    if (err) {
        std::string errorText = err.Message();
        std::string_view trimmedError = text::TrimSpace(errorText);
        if (!trimmedError.empty() && !text::EqualFold(trimmedError, trimmedMessage)) {
            if (trimmedMessage.empty()) return std::string(trimmedError);
            return fmt::format("{} | detail: {}", trimmedMessage, trimmedError);
        }
    }
    return std::string(trimmedMessage);
}

}  // namespace kelvo::app
