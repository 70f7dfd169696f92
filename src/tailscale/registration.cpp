#include "tailscale/registration.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/windows_path.h"
#include "logsafe/logger.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "platform/winerror.h"
#include "system/hostname.h"
#include "tailscale/command_runner.h"

namespace kelvo::tailscale {

namespace {

constexpr std::string_view kKeyFilePrefix = "kelvo-connect-authkey-";
constexpr std::string_view kKeyFileSuffix = ".txt";
// Name collisions in the user's own temporary folder are rare; a handful of fresh names suffices.
constexpr int kKeyFileNameAttempts = 100;

Result<uint32_t> randomNumber() {
    std::string bytes = TRY(platform::RandomBytes(sizeof(uint32_t)));
    uint32_t number = 0;
    std::memcpy(&number, bytes.data(), sizeof number);
    return number;
}

}  // namespace

Result<std::string> writeAuthKeyFile(std::string_view key) {
    std::string folder = TRY(platform::env::TempDir());
    Error lastError;
    for (int attempt = 0; attempt < kKeyFileNameAttempts; ++attempt) {
        uint32_t number = TRY(randomNumber());
        std::string path = winpath::Join({folder, fmt::format("{}{}{}", kKeyFilePrefix, number, kKeyFileSuffix)});
        // Created owner-only with its content in one step, so the key never sits in a file that
        // others could open.
        Error err = platform::fs::CreateExclusive(path, key, platform::fs::Access::OwnerOnly);
        if (!err) return path;
        if (platform::HasWindowsError(err, platform::kErrorFileExists)) {
            lastError = err;
            continue;
        }
        // The file may exist half-written; it is ours, so it goes.
        platform::fs::RemoveFile(path).Ignore();
        return Fail(err);
    }
    return Fail(lastError);
}

Error login(const Context& ctx, const Settings& settings, const std::string& executable, std::string_view key,
            const logsafe::Logger& logger) {
    const std::string keyFile = TRY(writeAuthKeyFile(key));
    struct RemoveOnExit {
        const std::string& path;
        ~RemoveOnExit() { platform::fs::RemoveFile(path).Ignore(); }
    } removeOnExit{keyFile};

    const std::string hostname = system::DefaultHostname();
    const std::vector<std::string> args{
        "up",
        "--reset",
        "--login-server=" + settings.headscaleURL,
        "--auth-key=file:" + keyFile,
        "--hostname=" + hostname,
        "--accept-routes=false",
        "--accept-dns=false",
        "--exit-node=",
        "--advertise-exit-node=false",
        "--advertise-routes=",
        "--shields-up",
        "--unattended",
        "--timeout=60s",
    };
    Result<std::string> output =
        runCommand(ctx, executable, args, true, settings.timings.loginTimeout, logger, {std::string(key)});
    if (!output)
        return errors::Wrap(output.error(), "Your computer could not be registered with the Kelvo network: %w");
    logger.Infof("tailscale login completed hostname={} login_server={}", hostname, settings.headscaleURL);
    return {};
}

void logout(const Context& ctx, const Settings& settings, const std::string& executable, const logsafe::Logger& logger) {
    Result<std::string> output = runCommand(ctx, executable, {"logout"}, false, settings.timings.logoutTimeout, logger);
    if (!output) logger.Infof("tailscale logout returned non-fatal error: {}", output.error());
}

}  // namespace kelvo::tailscale
