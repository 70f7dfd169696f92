# The desktop shells (kelvo_shell) and the embedded page (kelvo_frontend). Included by src/CMakeLists.txt.
include(${PROJECT_SOURCE_DIR}/cmake/EmbedAssets.cmake)

kelvo_add_package(kelvo_shell shell DEPS kelvo_platform)
kelvo_embed_assets(kelvo_shell ${CMAKE_CURRENT_LIST_DIR}/bridge kelvo::shell::bridge Scripts)
if(NOT WIN32)
  # The WebKitGTK window exists only on Linux, in a module of its own beside the client
  # (kelvo-gtk-window.so, loaded when the window opens): linked into the client, WebKitGTK's ~180
  # libraries were loaded and relocated at every start, the web shell's too, which took several times
  # the client's own start-up work. kelvo_shell_gtk is the window's code, for the module and its tests.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KELVO_WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  file(GLOB shell_gtk_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gtk/*.cpp)
  list(FILTER shell_gtk_sources EXCLUDE REGEX "/gtk_module\\.cpp$")
  add_library(kelvo_shell_gtk OBJECT ${shell_gtk_sources})
  set_target_properties(kelvo_shell_gtk PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(kelvo_shell_gtk PUBLIC kelvo_shell PkgConfig::KELVO_WEBKITGTK)
  # The module holds the window's code only; its calls into the rest of our code bind to the client's
  # own, which the client exports for it (cmake/client-exports.map).
  add_library(kelvo_shell_gtk_module MODULE ${CMAKE_CURRENT_LIST_DIR}/gtk/gtk_module.cpp
    $<TARGET_OBJECTS:kelvo_shell_gtk>)
  target_include_directories(kelvo_shell_gtk_module PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kelvo_shell_gtk_module PRIVATE kelvo_options kelvo_thirdparty Threads::Threads
    PkgConfig::KELVO_WEBKITGTK)
  target_link_options(kelvo_shell_gtk_module PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/gtk/module-exports.map)
  set_target_properties(kelvo_shell_gtk_module PROPERTIES PREFIX "" OUTPUT_NAME kelvo-gtk-window
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
else()
  # The WebView2 window exists only on Windows; every library it names is a system DLL.
  file(GLOB shell_webview2_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/webview2/*.cpp)
  target_sources(kelvo_shell PRIVATE ${shell_webview2_sources})
  target_link_libraries(kelvo_shell PUBLIC ole32 shlwapi user32 gdi32 ${KELVO_DELAY_IMPORT_LIBS})
endif()
target_link_libraries(kelvo_shell PRIVATE kelvo_logsafe)
# The shell's test switches (KELVO_SHELL_URL_FILE, KELVO_SHELL_BROWSER) are read only by builds for the
# dev stack; a team's release build ignores them.
if(KELVO_CONFIG_FILE MATCHES "/cmake/config/devstack\\.cmake$")
  target_compile_definitions(kelvo_shell PRIVATE KELVO_SHELL_TEST_SWITCHES=1)
  if(TARGET kelvo_shell_gtk)
    target_compile_definitions(kelvo_shell_gtk PRIVATE KELVO_SHELL_TEST_SWITCHES=1)
  endif()
endif()

add_library(kelvo_frontend STATIC)
kelvo_embed_assets(kelvo_frontend ${PROJECT_SOURCE_DIR}/frontend kelvo::frontend Assets)
target_link_libraries(kelvo_frontend PUBLIC kelvo_shell)
