# What a team's configuration file must hold before it may build an executable for members: the
# start-up checks of the client (ValidateEmbedded: the source word, nothing empty, no example
# placeholder) and, because members download and run what it builds, https for every site the client
# reaches directly and a named publisher for both installers it runs as administrator. Configuring
# refuses a file that fails any of them, naming each value at fault.
#
# Only the dev stack's own file (cmake/config/devstack.cmake, loopback http, unsigned stand-in
# installers) and a build without any file (the "not publication-ready" build) are exempt.
#
# Sets KELVO_RELEASE_CONFIGURATION (TRUE for a team's file) for the rest of the build.

set(KELVO_RELEASE_CONFIGURATION FALSE)
if(KELVO_CONFIG_FILE)
  get_filename_component(kelvo_config_real "${KELVO_CONFIG_FILE}" REALPATH)
  get_filename_component(kelvo_devstack_real "${PROJECT_SOURCE_DIR}/cmake/config/devstack.cmake" REALPATH)
  if(NOT kelvo_config_real STREQUAL kelvo_devstack_real)
    set(KELVO_RELEASE_CONFIGURATION TRUE)
  endif()
endif()

# kelvo_release_configuration_problems(OUT): the list of what is wrong with the KELVO_CFG_* values in
# scope, one plain sentence each (empty when nothing is).
function(kelvo_release_configuration_problems out)
  set(problems)
  if(NOT "${KELVO_CFG_ConfigurationSource}" STREQUAL "embedded")
    list(APPEND problems "KELVO_CFG_ConfigurationSource must be \"embedded\" (it is \"${KELVO_CFG_ConfigurationSource}\")")
  endif()
  # The nine values the client checks at every start.
  foreach(name AppVersion MembersBaseURL SVNFoldersInfoURL HeadscaleURL OverlayCIDR TailscaleInstallerURL
               TortoiseSVNDownloadsURL DefaultDataFolder DefaultSVNRepositoryURL)
    string(STRIP "${KELVO_CFG_${name}}" value)
    string(TOLOWER "${value}" lower)
    if(value STREQUAL "")
      list(APPEND problems "KELVO_CFG_${name} is empty")
    elseif(lower MATCHES "example\\.com")
      list(APPEND problems "KELVO_CFG_${name} still contains the example placeholder example.com (\"${value}\")")
    endif()
  endforeach()
  # Sites the client talks to or downloads from: a member's network must not be able to read or change
  # what passes.
  foreach(name MembersBaseURL SVNFoldersInfoURL HeadscaleURL TailscaleInstallerURL TortoiseSVNDownloadsURL)
    string(STRIP "${KELVO_CFG_${name}}" value)
    if(NOT value STREQUAL "" AND NOT value MATCHES "^[Hh][Tt][Tt][Pp][Ss]://[^/?#]+")
      list(APPEND problems "KELVO_CFG_${name} must be an https URL with a host (it is \"${value}\")")
    endif()
  endforeach()
  # Without a publisher any signature Windows trusts would let a replaced installer run as administrator.
  foreach(name TailscalePublisher TortoiseSVNPublisher)
    string(STRIP "${KELVO_CFG_${name}}" value)
    if(value STREQUAL "")
      list(APPEND problems "KELVO_CFG_${name} must name the installer's publisher (the common name of the certificate it is signed with)")
    endif()
  endforeach()
  # The version also goes into the executable's version record, which holds four numbers up to 65535.
  string(STRIP "${KELVO_CFG_AppVersion}" version)
  if(NOT version STREQUAL "" AND NOT version MATCHES "^v?[0-9]+\\.[0-9]+\\.[0-9]+(\\.[0-9]+)?$")
    list(APPEND problems "KELVO_CFG_AppVersion must be a version such as v0.12.11 (it is \"${version}\")")
  elseif(NOT version STREQUAL "")
    string(REGEX MATCHALL "[0-9]+" numbers "${version}")
    foreach(number IN LISTS numbers)
      if(number GREATER 65535)
        list(APPEND problems "KELVO_CFG_AppVersion has a number above 65535 (it is \"${version}\")")
        break()
      endif()
    endforeach()
  endif()
  set(${out} "${problems}" PARENT_SCOPE)
endfunction()

if(KELVO_RELEASE_CONFIGURATION)
  kelvo_release_configuration_problems(kelvo_release_problems)
  if(kelvo_release_problems)
    list(JOIN kelvo_release_problems "\n  - " kelvo_release_problem_text)
    message(FATAL_ERROR "The configuration file ${KELVO_CONFIG_FILE} cannot build an executable for members:\n"
      "  - ${kelvo_release_problem_text}\n"
      "(see docs/configuration.md)")
  endif()
endif()
