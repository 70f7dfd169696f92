// Stand-in for the Tailscale direct (.exe) installer: this program with a fake package appended, as
// tools/devstack/make-packages.js builds it. It accepts "/quiet" and "/norestart" and installs the
// package the way the msiexec.exe stand-in does. The file ends in a trailer of 16 bytes: "KELVOPKG"
// and the package's offset as 8 bytes, least significant first.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/text.h"
#include "package_install.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "program_args.h"

namespace {

constexpr std::string_view kTrailerMagic = "KELVOPKG";
constexpr size_t kTrailerBytes = 16;

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvo::fakes;
    for (const std::string& arg : ProgramArgs(argc, argv)) {
        std::string lower = kelvo::text::ToLowerASCII(arg);
        if (lower != "/quiet" && lower != "/norestart" && lower != "/passive") {
            std::fprintf(stderr, "tailscale-setup: unsupported option %s\n", arg.c_str());
            return kInstallInvalidCommandLine;
        }
    }
    InstallLog log("");
    kelvo::Result<std::string> self = kelvo::platform::process::ExecutablePath();
    kelvo::Result<std::string> bytes = self ? kelvo::platform::fs::ReadFile(*self) : kelvo::Result<std::string>(self);
    if (!bytes) {
        log.Line("cannot read the installer: " + bytes.error().Message());
        return kInstallOpenFailed;
    }
    std::string_view file = *bytes;
    if (file.size() < kTrailerBytes || file.substr(file.size() - kTrailerBytes, kTrailerMagic.size()) != kTrailerMagic) {
        log.Line("the installer carries no package");
        return kInstallInvalidPackage;
    }
    uint64_t offset = 0;
    for (size_t i = 0; i < 8; ++i)
        offset |= static_cast<uint64_t>(static_cast<unsigned char>(file[file.size() - 8 + i])) << (8 * i);
    if (offset > file.size() - kTrailerBytes) {
        log.Line("the installer's package offset is damaged");
        return kInstallInvalidPackage;
    }
    return InstallPackage(file.substr(offset, file.size() - kTrailerBytes - offset), {}, log);
}
