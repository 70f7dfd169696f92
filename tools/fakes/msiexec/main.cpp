// Stand-in for msiexec.exe (Windows Installer) that installs the dev stack's fake packages. Only
// installation is supported:
//     msiexec.exe /i PACKAGE [/qn|/quiet|/passive] [/norestart] [/L*v LOGFILE] [PROPERTY=VALUE ...]
// Exit codes as Windows Installer's: 0 done, 3010 done but a restart is required, 1603 fatal error,
// 1619 package cannot be opened, 1620 not a valid package, 1639 invalid command line; a package may ask
// for any code of its own.
//
// Package format: the 8 signature bytes of a compound file (D0 CF 11 E0 A1 B1 1A E1), so that any
// leading-byte check takes it for an MSI, then ONE line of JSON (the manifest) ending in "\n", then the
// payload area: the bytes of the files the package carries, back to back. The manifest:
//   {
//     "product": "Tailscale",                    // for the log only
//     "exit_code": 0,                             // returned after installing; 1603 installs nothing
//     "files": [                                  // created or replaced, parent folders made
//       {"path": "C:\\Program Files\\Tailscale\\tailscale.exe", "payload": {"offset": 0, "size": 12345}},
//       {"path": "C:\\Program Files\\Tailscale\\README.txt", "text": "..."},
//       {"path": "C:\\Program Files\\X\\tool.exe", "source": "C:\\somewhere\\tool.exe"}   // copied from this computer
//     ],
//     "registry": [                               // REG_SZ values under HKEY_LOCAL_MACHINE
//       {"key": "SOFTWARE\\Policies\\Tailscale", "view": "64", "name": "LoginURL",
//        "value": "[TS_LOGINURL]", "when": "TS_LOGINURL"}   // "when": only if that property was given
//     ],
//     "services": [                               // registered (an existing one is kept) and optionally started
//       {"name": "Tailscale", "display_name": "Tailscale",
//        "binary_path": "\"C:\\Program Files\\Tailscale\\tailscaled.exe\"", "start_type": "auto", "start": true}
//     ]
//   }
// "[NAME]" in "value", "text" and "path" is replaced by the property NAME from the command line (empty
// when not given), as Windows Installer formats its properties. "view" is "64" (default), "32" or
// "default". Files are written before registry values, services last. A step that fails ends the
// installation with 1603. Everything done is written to the log file when /L is given.
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "program_args.h"
#include "core/windows_path.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/winerror.h"

namespace {

using nlohmann::json;
namespace fs = kelvo::platform::fs;
namespace registry = kelvo::platform::registry;
namespace services = kelvo::platform::services;

constexpr int kSuccess = 0;
constexpr int kFatalError = 1603;
constexpr int kOpenFailed = 1619;
constexpr int kInvalidPackage = 1620;
constexpr int kInvalidCommandLine = 1639;
constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// A package bigger than this is refused rather than read into memory.
constexpr size_t kMaxPackageBytes = 512u * 1024 * 1024;

struct CommandLine {
    std::string package;
    std::string logFile;
    std::map<std::string, std::string> properties;  // names in upper case, as Windows Installer treats public ones
};

class Log {
public:
    explicit Log(std::string path) : path_(std::move(path)) {}
    void Line(const std::string& line) {
        text_ += line + "\r\n";
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    ~Log() {
        if (!path_.empty()) fs::WriteFile(path_, text_).Ignore();
    }

private:
    std::string path_;
    std::string text_;
};

bool parseCommandLine(const std::vector<std::string>& args, CommandLine& out) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string lower = kelvo::text::ToLowerASCII(arg);
        if ((lower == "/i" || lower == "-i") && i + 1 < args.size()) out.package = args[++i];
        else if (lower == "/qn" || lower == "/quiet" || lower == "/passive" || lower == "/norestart" || lower == "/qb")
            continue;
        else if ((lower.starts_with("/l") || lower.starts_with("-l")) && i + 1 < args.size()) out.logFile = args[++i];
        else if (size_t eq = arg.find('='); eq != std::string::npos && eq > 0 && arg[0] != '/')
            out.properties[kelvo::text::ToUpperASCII(arg.substr(0, eq))] = arg.substr(eq + 1);
        else return false;
    }
    return !out.package.empty();
}

// "[NAME]" replaced by the property's value.
std::string format(std::string_view text, const std::map<std::string, std::string>& properties) {
    std::string out;
    while (!text.empty()) {
        size_t open = text.find('[');
        size_t close = open == std::string_view::npos ? open : text.find(']', open);
        if (close == std::string_view::npos) break;
        out += text.substr(0, open);
        auto found = properties.find(kelvo::text::ToUpperASCII(text.substr(open + 1, close - open - 1)));
        if (found != properties.end()) out += found->second;
        text.remove_prefix(close + 1);
    }
    out += text;
    return out;
}

registry::View viewOf(const json& entry) {
    std::string view = entry.value("view", "64");
    if (view == "32") return registry::View::Bit32;
    if (view == "default") return registry::View::Default;
    return registry::View::Bit64;
}

services::StartType startTypeOf(const json& entry) {
    std::string type = entry.value("start_type", "demand");
    if (type == "auto") return services::StartType::Auto;
    if (type == "disabled") return services::StartType::Disabled;
    return services::StartType::Demand;
}

kelvo::Error installFiles(const json& manifest, std::string_view payload, const CommandLine& command, Log& log) {
    for (const json& entry : manifest.value("files", json::array())) {
        std::string path = format(entry.value("path", ""), command.properties);
        if (!kelvo::winpath::IsAbs(path)) return kelvo::errors::Errorf("file path {} is not absolute", path);
        std::string bytes;
        if (entry.contains("payload")) {
            size_t offset = entry["payload"].value("offset", size_t{0});
            size_t size = entry["payload"].value("size", size_t{0});
            if (offset > payload.size() || size > payload.size() - offset)
                return kelvo::errors::Errorf("payload of {} lies outside the package", path);
            bytes = payload.substr(offset, size);
        } else if (entry.contains("source")) {
            bytes = TRY(fs::ReadFile(format(entry["source"].get<std::string>(), command.properties)));
        } else {
            bytes = format(entry.value("text", ""), command.properties);
        }
        TRY(fs::MkdirAll(kelvo::winpath::Dir(path)));
        TRY(fs::WriteFile(path, bytes));
        log.Line("installed file " + path);
    }
    return {};
}

kelvo::Error installRegistry(const json& manifest, const CommandLine& command, Log& log) {
    for (const json& entry : manifest.value("registry", json::array())) {
        std::string when = entry.value("when", "");
        if (!when.empty() && !command.properties.contains(kelvo::text::ToUpperASCII(when))) continue;
        std::string keyPath = entry.value("key", "");
        registry::Key key = TRY(registry::CreateKey(keyPath, viewOf(entry)));
        std::string name = entry.value("name", "");
        TRY(key.WriteString(name, format(entry.value("value", ""), command.properties)));
        log.Line("wrote registry value HKLM\\" + keyPath + "\\" + name);
    }
    return {};
}

kelvo::Error installServices(const json& manifest, const CommandLine& command, Log& log) {
    const std::vector<json> entries = manifest.value("services", std::vector<json>{});
    if (entries.empty()) return {};
    services::Manager manager = TRY(services::Connect(services::kManagerAllAccess));
    for (const json& entry : entries) {
        services::ServiceConfig config{.name = entry.value("name", ""),
                                       .displayName = entry.value("display_name", ""),
                                       .binaryPath = format(entry.value("binary_path", ""), command.properties),
                                       .startType = startTypeOf(entry)};
        kelvo::Result<services::Service> service = manager.Create(config, services::kServiceAllAccess);
        if (!service && kelvo::platform::HasWindowsError(service.error(), kelvo::platform::kErrorServiceExists))
            service = manager.Open(config.name, services::kServiceAllAccess);
        if (!service) return service.error();
        log.Line("registered service " + config.name);
        if (entry.value("start", false)) {
            kelvo::Error started = service->Start();
            if (started && !kelvo::platform::HasWindowsError(started, kelvo::platform::kErrorServiceAlreadyRunning))
                return started;
            log.Line("started service " + config.name);
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine command;
    if (!parseCommandLine(kelvo::fakes::ProgramArgs(argc, argv), command)) {
        std::fprintf(stderr, "msiexec: only /i PACKAGE with options and PROPERTY=VALUE pairs is supported\n");
        return kInvalidCommandLine;
    }
    Log log(command.logFile);
    log.Line("installing package " + command.package);

    kelvo::Result<std::string> package = fs::ReadFile(command.package, kMaxPackageBytes + 1);
    if (!package) {
        log.Line("cannot open the package: " + package.error().Message());
        return kOpenFailed;
    }
    std::string_view bytes = *package;
    size_t manifestEnd = bytes.find('\n');
    if (bytes.size() > kMaxPackageBytes || !bytes.starts_with(kSignature) || manifestEnd == std::string_view::npos) {
        log.Line("not a valid installation package");
        return kInvalidPackage;
    }
    json manifest = json::parse(bytes.substr(kSignature.size(), manifestEnd - kSignature.size()), nullptr, false);
    if (!manifest.is_object()) {
        log.Line("the package manifest is not a JSON object");
        return kInvalidPackage;
    }
    const int exitCode = manifest.value("exit_code", kSuccess);
    if (exitCode == kFatalError) {
        log.Line("the package asks for a fatal error; nothing installed");
        return kFatalError;
    }
    std::string_view payload = bytes.substr(manifestEnd + 1);
    kelvo::Error err = installFiles(manifest, payload, command, log);
    if (!err) err = installRegistry(manifest, command, log);
    if (!err) err = installServices(manifest, command, log);
    if (err) {
        log.Line("installation failed: " + err.Message());
        return kFatalError;
    }
    log.Line("installed " + manifest.value("product", std::string("package")) + ", exit code " + std::to_string(exitCode));
    return exitCode;
}
