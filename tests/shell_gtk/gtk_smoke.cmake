# The WebKitGTK window test needs an X server: it runs under xvfb-run and is skipped (exit 77) when
# xvfb-run is missing. Label: gtk.
add_executable(kelvo_test_shell_gtk ${CMAKE_CURRENT_LIST_DIR}/gtk_shell_smoke_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_loop_probe_test.cpp)
target_link_libraries(kelvo_test_shell_gtk PRIVATE kelvo_shell_gtk kelvo_shell kelvo_frontend kelvo_test_support GTest::gtest_main)
# The main-loop probe's tests run loops of their own.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELVO_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
target_link_libraries(kelvo_test_shell_gtk PRIVATE PkgConfig::KELVO_TEST_GLIB)
target_link_options(kelvo_test_shell_gtk PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/no-exports.map)
target_compile_definitions(kelvo_test_shell_gtk PRIVATE
  KELVO_SMOKE_PAGE_DIR="${CMAKE_CURRENT_LIST_DIR}/page"
  KELVO_SMOKE_OUTPUT_DIR="${CMAKE_BINARY_DIR}/screenshots")
add_test(NAME shell_gtk_smoke
  COMMAND sh -c "command -v xvfb-run >/dev/null || exit 77; exec xvfb-run -a -s '-screen 0 800x800x24' \"$0\"" $<TARGET_FILE:kelvo_test_shell_gtk>)
set_tests_properties(shell_gtk_smoke PROPERTIES LABELS "shell;gtk" SKIP_RETURN_CODE 77 TIMEOUT 180 RESOURCE_LOCK xvfb
  # Xvfb has no GPU: with accelerated compositing WebKit paints nothing a screenshot can see.
  ENVIRONMENT "KELVO_BUILD_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp;WEBKIT_DISABLE_COMPOSITING_MODE=1")

# The real client in its window on a fresh simulated computer.
add_test(NAME client_gtk_window
  COMMAND sh -c "command -v xvfb-run >/dev/null || exit 77; exec xvfb-run -a -s '-screen 0 800x800x24' \"$0\" \"$1\""
          ${CMAKE_CURRENT_LIST_DIR}/client_window_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(client_gtk_window PROPERTIES LABELS "shell;gtk" SKIP_RETURN_CODE 77 TIMEOUT 180
  # xvfb-run -a picks a free display number with a race: two at once can choose the same one.
  RESOURCE_LOCK xvfb
  ENVIRONMENT "WEBKIT_DISABLE_COMPOSITING_MODE=1")
