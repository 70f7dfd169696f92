# Build-time configuration for the local dev stack: every peer on this machine's loopback.
#   members site stand-in   http://127.0.0.1:9090
#   installer package host  http://127.0.0.1:9091
#   control server stand-in http://127.0.0.1:9092
#   Subversion server       http://127.0.0.1:9095/svn/kelvo_current
# A team's release build passes its own file instead: cmake --preset windows -DKELVO_CONFIG_FILE=/path/team.cmake
set(KELVO_CFG_ConfigurationSource "embedded" CACHE STRING "")
set(KELVO_CFG_AppVersion "v0.12.11" CACHE STRING "")
set(KELVO_CFG_MembersBaseURL "http://127.0.0.1:9090" CACHE STRING "")
set(KELVO_CFG_AuthCheckPath "/auth/check" CACHE STRING "")
set(KELVO_CFG_ConnectProvisionPath "/connect_app/" CACHE STRING "")
set(KELVO_CFG_ConnectErrorPath "/connect/error/" CACHE STRING "")
set(KELVO_CFG_SVNFoldersInfoURL "http://127.0.0.1:9090/api/svn_folders/get" CACHE STRING "")
set(KELVO_CFG_HeadscaleURL "http://127.0.0.1:9092" CACHE STRING "")
set(KELVO_CFG_OverlayCIDR "100.64.0.0/24" CACHE STRING "")
set(KELVO_CFG_TailscaleInstallerURL "http://127.0.0.1:9091/tailscale-current.exe" CACHE STRING "")
set(KELVO_CFG_TortoiseSVNDownloadsURL "http://127.0.0.1:9091/TortoiseSVN-current.msi" CACHE STRING "")
set(KELVO_CFG_DefaultDataFolder "C:\\Kelvorn" CACHE STRING "")
set(KELVO_CFG_DefaultSVNRepositoryURL "http://127.0.0.1:9095/svn/kelvo_current" CACHE STRING "")
# Optional: the publisher (certificate common name) a downloaded Tailscale installer must be signed by,
# e.g. "Tailscale Inc."; empty accepts any signature Windows trusts (the dev stack's fakes are unsigned
# on Windows and listed in the simulated host's signed-files.json).
set(KELVO_CFG_TailscalePublisher "" CACHE STRING "")
# The project-hosting site whose TortoiseSVN release links a download page may carry, and optionally the
# publisher (certificate common name) a downloaded TortoiseSVN package must be signed by.
set(KELVO_CFG_TortoiseSVNProjectHost "sourceforge.net" CACHE STRING "")
set(KELVO_CFG_TortoiseSVNPublisher "" CACHE STRING "")
