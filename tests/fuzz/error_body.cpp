// Error bodies of the members site become the member's message, which then travels in an error
// report. The message is trimmed; a report's fields are the start of their trimmed text, cut to their
// limits in whole characters.
#include "api/models.h"
#include "core/text.h"
#include "core/utf8.h"
#include "fuzz_check.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body = fuzz::AsText(data, size);
    const std::string message = api::readServerError(body);
    fuzz::Require(text::TrimSpace(message) == message, "the message is trimmed", message);

    api::ErrorReport report{.Error = message, .SVNUsername = std::string(body), .Stage = std::string(body),
                            .AppVersion = std::string(body), .OS = std::string(body), .OSVersion = std::string(body),
                            .TailscaleVersion = std::string(body)};
    report.Clamp();
    const struct {
        const std::string& field;
        size_t limit;
    } limits[] = {{report.Error, 1800},     {report.SVNUsername, 120}, {report.Stage, 120},
                  {report.AppVersion, 60},  {report.OS, 80},           {report.OSVersion, 120},
                  {report.TailscaleVersion, 120}};
    for (const auto& [field, limit] : limits) {
        fuzz::Require(text::RuneCount(field) <= limit, "a report field keeps to its limit", field);
        // What is sent is the start of the trimmed text: nothing is added or rearranged.
        const std::string_view trimmed = text::TrimSpace(&field == &report.Error ? std::string_view(message) : body);
        fuzz::Require(trimmed.starts_with(field), "a report field is the start of its text", field);
        // A cut never splits a UTF-8 sequence.
        if (text::ValidUTF8(body)) fuzz::Require(text::ValidUTF8(field), "a cut field stays valid UTF-8", field);
    }
    return 0;
}
