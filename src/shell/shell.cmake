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
endif()

add_library(kelvo_frontend STATIC)
kelvo_embed_assets(kelvo_frontend ${PROJECT_SOURCE_DIR}/frontend kelvo::frontend Assets)
target_link_libraries(kelvo_frontend PUBLIC kelvo_shell)
