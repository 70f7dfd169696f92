# Build-time configuration for the local dev stack: every peer on this machine's loopback.
#   members site stand-in   http://127.0.0.1:9090
#   installer package host  http://127.0.0.1:9091
#   control server stand-in http://127.0.0.1:9092
#   Subversion server       http://127.0.0.1:9095/svn/kelvo_current
# A team makes its release from its own file instead: scripts/release.sh /path/team.cmake --cert ... --key ...
# (docs/configuration.md); such a file must use https and name both installer publishers.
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
if(NOT WIN32)
  # A simulated computer runs Linux programs, so the direct installer stand-in cannot start there: the
  # Linux build takes the package host's download page (newest amd64 MSI and its checksum) instead.
  set(KELVO_CFG_TailscaleInstallerURL "http://127.0.0.1:9091/stable/")
else()
  # The Windows build installs real Windows Installer packages with Windows' own msiexec: the signed
  # MSI files the build makes from its stand-ins (tools/devstack/msi), which the dev stack serves from
  # /windows/. Their file names carry the versions they stand for.
  set(KELVO_CFG_TailscaleInstallerURL "http://127.0.0.1:9091/windows/tailscale-setup-1.80.3-amd64.msi")
  set(KELVO_CFG_TortoiseSVNDownloadsURL "http://127.0.0.1:9091/windows/TortoiseSVN-1.14.9.29743-x64-svn-1.14.5.msi")
endif()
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
# The code-signing certificate the client makes Windows trust: for the dev stack a fresh self-signed one
# per build folder, made with openssl at configure time and kept (with its key) in the build folder
# only; remade when it is missing or has less than 30 days left. A team's file names its own DER file
# instead (KELVO_CODE_SIGNING_CERTIFICATE), and so does -DKELVO_CODE_SIGNING_CERTIFICATE=... here.
set(kelvo_devstack_certificate ${CMAKE_BINARY_DIR}/devstack/code-signing.der)
if(NOT DEFINED CACHE{KELVO_CODE_SIGNING_CERTIFICATE} OR KELVO_CODE_SIGNING_CERTIFICATE STREQUAL kelvo_devstack_certificate)
  # A copy of this file for a release must name the team's certificate: a throwaway one would make the
  # members' computers trust a key nobody signs releases with.
  if(NOT CMAKE_CURRENT_LIST_FILE STREQUAL "${PROJECT_SOURCE_DIR}/cmake/config/devstack.cmake")
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: set KELVO_CODE_SIGNING_CERTIFICATE to the team's DER "
      "code-signing certificate (see docs/configuration.md) instead of the dev stack's generated one")
  endif()
  set(kelvo_devstack_certificate_fresh FALSE)
  if(EXISTS ${kelvo_devstack_certificate})
    execute_process(COMMAND openssl x509 -inform DER -in ${kelvo_devstack_certificate} -noout -checkend 2592000
      RESULT_VARIABLE kelvo_devstack_certificate_ending OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
    if(kelvo_devstack_certificate_ending EQUAL 0)
      set(kelvo_devstack_certificate_fresh TRUE)
    endif()
  endif()
  if(NOT kelvo_devstack_certificate_fresh)
    execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make-dev-code-signing-certificate.sh ${CMAKE_BINARY_DIR}/devstack
      RESULT_VARIABLE kelvo_devstack_certificate_made ERROR_VARIABLE kelvo_devstack_certificate_error TIMEOUT 120)
    if(NOT kelvo_devstack_certificate_made EQUAL 0)
      message(FATAL_ERROR "making the dev stack's code-signing certificate failed: ${kelvo_devstack_certificate_error}")
    endif()
    message(STATUS "Made the dev stack's code-signing certificate ${kelvo_devstack_certificate}")
  endif()
  set(KELVO_CODE_SIGNING_CERTIFICATE ${kelvo_devstack_certificate} CACHE FILEPATH
    "DER file of the team's self-signed code-signing certificate compiled into the client (empty: none)")
endif()
