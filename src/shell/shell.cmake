# The desktop shells (kelvo_shell) and the embedded page (kelvo_frontend). Included by src/CMakeLists.txt.
include(${PROJECT_SOURCE_DIR}/cmake/EmbedAssets.cmake)

kelvo_add_package(kelvo_shell shell DEPS kelvo_platform)
kelvo_embed_assets(kelvo_shell ${CMAKE_CURRENT_LIST_DIR}/bridge kelvo::shell::bridge Scripts)
if(NOT WIN32)
  # The WebKitGTK window exists only on Linux.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KELVO_WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  file(GLOB shell_gtk_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gtk/*.cpp)
  target_sources(kelvo_shell PRIVATE ${shell_gtk_sources})
  target_link_libraries(kelvo_shell PRIVATE PkgConfig::KELVO_WEBKITGTK)
else()
  # The WebView2 window exists only on Windows; every library it names is a system DLL.
  file(GLOB shell_webview2_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/webview2/*.cpp)
  target_sources(kelvo_shell PRIVATE ${shell_webview2_sources})
  target_link_libraries(kelvo_shell PUBLIC ole32 shlwapi dwmapi user32 gdi32)
endif()
target_link_libraries(kelvo_shell PRIVATE kelvo_logsafe)
# The shell's test switches (KELVO_SHELL_URL_FILE, KELVO_SHELL_BROWSER) are read only by builds for the
# dev stack; a team's release build ignores them.
if(KELVO_CONFIG_FILE MATCHES "/cmake/config/devstack\\.cmake$")
  target_compile_definitions(kelvo_shell PRIVATE KELVO_SHELL_TEST_SWITCHES=1)
endif()

add_library(kelvo_frontend STATIC)
kelvo_embed_assets(kelvo_frontend ${PROJECT_SOURCE_DIR}/frontend kelvo::frontend Assets)
target_link_libraries(kelvo_frontend PUBLIC kelvo_shell)
