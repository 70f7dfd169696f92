#include "logsafe/redact.h"

#include <string_view>

namespace kelvo::logsafe {

namespace {
constexpr std::string_view kRedacted = "[redacted]";
constexpr std::string_view kSecretPrefixes[] = {"--password=", "--auth-key=", "--client-secret="};
}  // namespace

std::vector<std::string> RedactCommandArgs(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    bool redactNext = false;
    for (const std::string& arg : args) {
        if (redactNext) {
            out.emplace_back(kRedacted);
            redactNext = false;
            continue;
        }
        if (arg == "--password") {
            out.push_back(arg);
            redactNext = true;
            continue;
        }
        std::string redacted = arg;
        for (std::string_view prefix : kSecretPrefixes) {
            if (arg.starts_with(prefix)) {
                redacted = std::string(prefix) + std::string(kRedacted);
                break;
            }
        }
        out.push_back(std::move(redacted));
    }
    return out;
}

}  // namespace kelvo::logsafe
