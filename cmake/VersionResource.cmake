# kelvo_version_resource(TARGET VERSION): the numbers and text of the Windows version record of TARGET
# (src/resources/app.rc) from VERSION ("v0.12.11" or "0.12.11.4"), so the record carries the version
# the build was configured with. A value that is not such a version (a build without configuration)
# takes the project's own version. Written as kelvo_version.h into a folder only TARGET includes.
function(kelvo_version_resource target version)
  string(STRIP "${version}" version)
  if(NOT version MATCHES "^v?([0-9]+)\\.([0-9]+)\\.([0-9]+)(\\.([0-9]+))?$")
    set(version ${PROJECT_VERSION})
  endif()
  string(REGEX REPLACE "^v" "" text "${version}")
  string(REGEX MATCHALL "[0-9]+" numbers "${text}")
  list(LENGTH numbers count)
  if(count EQUAL 3)
    list(APPEND numbers 0)
  endif()
  list(JOIN numbers "," numbers)
  set(dir ${CMAKE_BINARY_DIR}/generated/resources/${target})
  file(CONFIGURE OUTPUT ${dir}/kelvo_version.h CONTENT
    "// Generated from the configured version; do not edit.\n#define KELVO_VERSION_NUMBERS ${numbers}\n#define KELVO_VERSION_TEXT \"${text}\"\n")
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
