# The client executable, written straight into the build folder (build/linux/Orvale-Kelvo-Vedivov,
# build/windows/Orvale-Kelvo-Vedivov.exe), and its twin built without configuration values, which must
# refuse to start as "not publication-ready" (used by the end-to-end tests).
function(kelvo_add_client target output_name values_library version)
  add_executable(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/main.cpp)
  target_link_libraries(${target} PRIVATE ${values_library} kelvo_code_signing_certificate kelvo_app kelvo_frontend kelvo_shell
    kelvo_closingprocedures)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  if(WIN32)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/resources/app.rc)
    kelvo_version_resource(${target} "${version}")
    # A window program: no console appears when the member starts it. What is shipped carries neither
    # symbols nor debug sections, and code nothing calls is left out.
    target_link_options(${target} PRIVATE -mwindows -s -Wl,--gc-sections)
    # The PE load configuration that makes Windows take the static imports from System32 only
    # (src/platform/dll_search.h): kept through --gc-sections, then named in the image's headers.
    target_link_options(${target} PRIVATE -Wl,--require-defined=_load_config_used)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND python3 ${CMAKE_SOURCE_DIR}/cmake/pe_load_config.py $<TARGET_FILE:${target}> VERBATIM)
  else()
    # The client loads its window from a module beside it (see src/shell/shell.cmake), which calls into
    # the client's own code: that, and nothing else, is exported.
    target_link_options(${target} PRIVATE -Wl,--export-dynamic
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/client-exports.map)
    add_dependencies(${target} kelvo_shell_gtk_module)
  endif()
endfunction()

include(${PROJECT_SOURCE_DIR}/cmake/VersionResource.cmake)
kelvo_add_client(kelvo_client Orvale-Kelvo-Vedivov kelvo_config_embedded "${KELVO_CFG_AppVersion}")
kelvo_add_client(kelvo_client_unconfigured Orvale-Kelvo-Vedivov-unconfigured kelvo_config_unconfigured "")
