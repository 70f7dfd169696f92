// kelvo-simhost: makes a fresh simulated Windows computer for the Linux build.
//   kelvo-simhost init DIR [--computer-name N] [--user U] [--display-name NAME]
//                          [--consent approve|approve-other-account|decline] [--browser CMD]
//                          [--code-page N] [--drive LETTER:TYPE[:FREE_BYTES]]... [--force]
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/simhost/host_init.h"

namespace {

constexpr std::string_view kUsage =
    "usage: kelvo-simhost init DIR [--computer-name NAME] [--user USER] [--display-name NAME]\n"
    "                              [--consent approve|approve-other-account|decline] [--browser COMMAND]\n"
    "                              [--code-page N] [--force]\n"
    "                              [--drive LETTER:TYPE[:FREE_BYTES]]...  (TYPE: fixed, removable, remote, cdrom, ramdisk)\n";

// "d:removable" or "c:fixed:1048576".
bool ParseDrive(std::string_view text, kelvo::platform::simhost::DriveOption& drive) {
    size_t first = text.find(':');
    if (first == std::string_view::npos) return false;
    drive.letter = std::string(text.substr(0, first));
    std::string_view rest = text.substr(first + 1);
    size_t second = rest.find(':');
    drive.type = std::string(rest.substr(0, second));
    if (second == std::string_view::npos) return !drive.type.empty();
    std::string_view digits = rest.substr(second + 1);
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    drive.freeBytes = std::stoull(std::string(digits));
    return !drive.type.empty();
}

int Usage(std::string_view problem) {
    if (!problem.empty()) fmt::print(stderr, "kelvo-simhost: {}\n", problem);
    fmt::print(stderr, "{}", kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") return Usage("");
    if (args[0] != "init") return Usage(fmt::format("unknown command \"{}\"", args[0]));

    kelvo::platform::simhost::HostOptions options;
    std::string dir;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = std::string(args[++i]);
            return true;
        };
        bool ok = true;
        if (arg == "--computer-name") ok = value(options.computerName);
        else if (arg == "--user") ok = value(options.user);
        else if (arg == "--display-name") ok = value(options.displayName);
        else if (arg == "--consent") ok = value(options.consent);
        else if (arg == "--browser") ok = value(options.browser);
        else if (arg == "--code-page") {
            std::string number;
            ok = value(number);
            if (ok) {
                auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), options.codePage);
                if (ec != std::errc() || end != number.data() + number.size() || options.codePage == 0)
                    return Usage(fmt::format("--code-page needs a code page number, not \"{}\"", number));
            }
        } else if (arg == "--force") options.force = true;
        else if (arg == "--drive") {
            std::string text;
            kelvo::platform::simhost::DriveOption drive;
            if (!value(text)) return Usage("--drive needs a value");
            if (!ParseDrive(text, drive)) return Usage(fmt::format("--drive {} is not LETTER:TYPE[:FREE_BYTES]", text));
            options.drives.push_back(std::move(drive));
        }
        else if (arg.starts_with("--")) return Usage(fmt::format("unknown option {}", arg));
        else if (dir.empty()) dir = std::string(arg);
        else return Usage(fmt::format("unexpected argument \"{}\"", arg));
        if (!ok) return Usage(fmt::format("{} needs a value", arg));
    }
    if (dir.empty()) return Usage("init needs the host folder");

    auto report = kelvo::platform::simhost::InitHost(dir, options);
    if (!report) {
        fmt::print(stderr, "kelvo-simhost: {}\n", report.error().Message());
        return 1;
    }
    for (const auto& line : report->lines) fmt::print("{}\n", line);
    fmt::print("use it with: export KELVO_SIMHOST={}\n", report->root.string());
    return 0;
}
