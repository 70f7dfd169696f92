# The WebView2 shell's tests (Windows build, under Wine). Wine has no WebView2 runtime: the tests build a
# stand-in of the runtime's client DLL and install it where the runtime's registry record points.
#   kelvo_test_shell_webview2: the interface declarations against the published values, versions.
#   kelvo_test_shell_webview2_window: the real window with the stand-in runtime, the installer offer and
#     the fallback, under xvfb-run (label gtk's lock "xvfb": xvfb-run -a can hand two runs one display).
kelvo_add_test_dir(shell_webview2 DEPS kelvo_shell)

add_library(kelvo_webview2_standin SHARED ${CMAKE_CURRENT_LIST_DIR}/standin/standin_runtime.cpp)
target_include_directories(kelvo_webview2_standin PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelvo_webview2_standin PRIVATE kelvo_options kelvo_thirdparty ole32 user32)
target_link_options(kelvo_webview2_standin PRIVATE -static -static-libgcc -static-libstdc++)
set_target_properties(kelvo_webview2_standin PROPERTIES OUTPUT_NAME EmbeddedBrowserWebView PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/webview2-standin)

add_executable(kelvo_test_shell_webview2_window ${CMAKE_CURRENT_LIST_DIR}/window/window_test.cpp
  ${PROJECT_SOURCE_DIR}/src/resources/app.rc)
target_include_directories(kelvo_test_shell_webview2_window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
kelvo_version_resource(kelvo_test_shell_webview2_window "${KELVO_CFG_AppVersion}")
target_link_libraries(kelvo_test_shell_webview2_window PRIVATE kelvo_shell kelvo_frontend kelvo_logsafe
  kelvo_test_support GTest::gtest_main)
add_dependencies(kelvo_test_shell_webview2_window kelvo_webview2_standin kelvo_client)
target_compile_definitions(kelvo_test_shell_webview2_window PRIVATE
  KELVO_STANDIN_DLL="$<TARGET_FILE:kelvo_webview2_standin>" KELVO_CLIENT_EXE="$<TARGET_FILE:kelvo_client>")
# A window needs a display: the tests run inside xvfb-run, and are skipped (77) without it.
set_target_properties(kelvo_test_shell_webview2_window PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/xvfb-wine.sh)
gtest_discover_tests(kelvo_test_shell_webview2_window
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS "shell_webview2" RUN_SERIAL TRUE TIMEOUT 180 SKIP_RETURN_CODE 77
             ENVIRONMENT "KELVO_BUILD_DIR=${CMAKE_BINARY_DIR}")
