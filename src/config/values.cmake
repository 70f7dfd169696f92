# The build-time values as two object libraries: kelvo_config_embedded carries the KELVO_CFG_* cache
# variables (from KELVO_CONFIG_FILE), kelvo_config_unconfigured carries none, which is what a build
# without a configuration file gets and what the start-up refusal is tested with. Link exactly one of
# them next to kelvo_config.
set(KELVO_CONFIG_NAMES
  ConfigurationSource AppVersion MembersBaseURL AuthCheckPath ConnectProvisionPath ConnectErrorPath
  SVNFoldersInfoURL HeadscaleURL OverlayCIDR TailscaleInstallerURL TortoiseSVNDownloadsURL
  DefaultDataFolder DefaultSVNRepositoryURL)

function(kelvo_generate_config_values target with_values)
  foreach(name ${KELVO_CONFIG_NAMES})
    set(value "")
    if(with_values AND DEFINED KELVO_CFG_${name})
      set(value "${KELVO_CFG_${name}}")
    endif()
    # Escape for a C++ string literal.
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    set(CFG_${name} "${value}")
  endforeach()
  if(with_values AND KELVO_CONFIG_FILE)
    get_filename_component(KELVO_CONFIG_ORIGIN "${KELVO_CONFIG_FILE}" NAME)
  else()
    set(KELVO_CONFIG_ORIGIN "no configuration")
  endif()
  set(generated ${CMAKE_BINARY_DIR}/generated/config/${target}.cpp)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/values.cpp.in ${generated} @ONLY)
  add_library(${target} OBJECT ${generated})
  target_link_libraries(${target} PUBLIC kelvo_config)
endfunction()

kelvo_generate_config_values(kelvo_config_embedded TRUE)
kelvo_generate_config_values(kelvo_config_unconfigured FALSE)
include(${CMAKE_CURRENT_LIST_DIR}/code_signing_certificate.cmake)
