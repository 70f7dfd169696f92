#include "logsafe/program_failure.h"

#include <memory>

#include "core/print_verbs.h"
#include "core/text.h"
#include "core/windows_path.h"

namespace kelvo::logsafe {

namespace {

constexpr std::string_view kRedactedTail = "[redacted]";
constexpr std::string_view kSecretValuePrefixes[] = {"--password=", "--auth-key=", "--client-secret="};
// Keys of the overlay network as their servers issue them; no program should print one, but a key that
// reached a log could register a stranger's computer.
constexpr std::string_view kOverlayKeyPrefixes[] = {"tskey-", "hskey-"};

std::vector<std::string> secretsOfCommand(const std::vector<std::string>& args, const std::vector<std::string>& extra) {
    std::vector<std::string> secrets;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--password" && i + 1 < args.size()) secrets.push_back(args[i + 1]);
        for (std::string_view prefix : kSecretValuePrefixes)
            if (args[i].starts_with(prefix)) secrets.push_back(args[i].substr(prefix.size()));
    }
    secrets.insert(secrets.end(), extra.begin(), extra.end());
    return secrets;
}

void replaceEverySecret(std::string& text, std::string_view secret) {
    if (secret.empty()) return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedactedTail.size()))
        text.replace(at, secret.size(), kRedactedTail);
}

bool overlayKeyCharacter(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
}

void redactOverlayKeys(std::string& text) {
    for (std::string_view prefix : kOverlayKeyPrefixes) {
        for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + kRedactedTail.size())) {
            size_t end = at + prefix.size();
            while (end < text.size() && overlayKeyCharacter(text[end])) ++end;
            text.replace(at, end - at, kRedactedTail);
        }
    }
}

// The last lines, within both bounds; a cut in the middle of a line is marked with "...".
std::string lastLinesOf(std::string_view output) {
    output = text::TrimSpace(output);
    size_t start = output.size();
    size_t lines = 0;
    while (start > 0) {
        size_t newline = output.rfind('\n', start - 1);
        if (newline == std::string_view::npos) {
            start = 0;
            break;
        }
        if (++lines == kOutputTailLines) {
            start = newline + 1;
            break;
        }
        start = newline;
    }
    std::string_view tail = text::TrimSpace(output.substr(start));
    if (tail.size() <= kOutputTailBytes) return std::string(tail);
    size_t cut = tail.size() - kOutputTailBytes;
    // Never start inside a UTF-8 sequence.
    while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) ++cut;
    return "..." + std::string(tail.substr(cut));
}

}  // namespace

Error NewProgramFailure(Error exitError, std::string_view program, uint32_t exitCode, std::string_view stdoutBytes,
                        std::string_view stderrBytes, const std::vector<std::string>& args,
                        const std::vector<std::string>& extraSecrets) {
    // Secrets are replaced in the whole output before it is cut, so that no cut leaves half a secret.
    std::string output(stdoutBytes);
    if (!output.empty() && output.back() != '\n' && !stderrBytes.empty()) output += '\n';
    output += stderrBytes;
    for (const std::string& secret : secretsOfCommand(args, extraSecrets)) replaceEverySecret(output, secret);
    redactOverlayKeys(output);
    return Error(std::make_shared<ProgramFailure>(std::move(exitError), winpath::Base(program), exitCode, lastLinesOf(output)));
}

std::string ProgramFailureLogText(const Error& err) {
    const auto* failure = errors::As<ProgramFailure>(err);
    if (!failure) return {};
    return fmt::format(" program={} exit_status={} output_tail={}", text::Quote(failure->Program()), failure->ExitCode(),
                       text::Quote(failure->OutputTail()));
}

}  // namespace kelvo::logsafe
