// The words of the application's state and of each progress step, as the page receives them.
#pragma once

#include <string_view>

namespace kelvo::app {

using AppState = std::string_view;
using StepStatus = std::string_view;

namespace state {
inline constexpr AppState Starting = "STARTING";
inline constexpr AppState SystemCheck = "SYSTEM_CHECK";
inline constexpr AppState ReadyForAuth = "READY_FOR_AUTH";
inline constexpr AppState AuthStarting = "AUTH_STARTING";
inline constexpr AppState AuthWaiting = "AUTH_WAITING";
inline constexpr AppState AuthExchanging = "AUTH_EXCHANGING";
inline constexpr AppState ReadyToUpdate = "READY_TO_UPDATE";
inline constexpr AppState ReadyToConnect = "READY_TO_CONNECT";
inline constexpr AppState ElevationRequired = "ELEVATION_REQUIRED";
inline constexpr AppState SigningTrust = "SIGNING_TRUST";
inline constexpr AppState TailscaleCheck = "TAILSCALE_CHECK";
inline constexpr AppState TailscaleDownload = "TAILSCALE_DOWNLOAD";
inline constexpr AppState TailscaleInstall = "TAILSCALE_INSTALL";
inline constexpr AppState TailscalePolicy = "TAILSCALE_POLICY";
inline constexpr AppState TailscaleLogout = "TAILSCALE_LOGOUT";
inline constexpr AppState TailscaleLogin = "TAILSCALE_LOGIN";
inline constexpr AppState TailscaleVerify = "TAILSCALE_VERIFY";
inline constexpr AppState SVNCheck = "SVN_CHECK";
inline constexpr AppState SVNDownload = "SVN_DOWNLOAD";
inline constexpr AppState SVNInstall = "SVN_INSTALL";
inline constexpr AppState SVNSync = "SVN_SYNC";
inline constexpr AppState Connected = "CONNECTED";
inline constexpr AppState Failed = "ERROR";
}  // namespace state

namespace step {
inline constexpr StepStatus Pending = "pending";
inline constexpr StepStatus Running = "running";
inline constexpr StepStatus Done = "done";
inline constexpr StepStatus Error = "error";
inline constexpr StepStatus Skipped = "skipped";
}  // namespace step

}  // namespace kelvo::app
