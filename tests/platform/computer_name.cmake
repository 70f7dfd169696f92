# The platform tests' computer-name case once more under a host name longer than the 15 characters of
# the NetBIOS name. Wine takes the host name from Linux, so the run gets a UTS namespace of its own
# with that name (skipped where namespaces cannot be made).
set(KELVO_LONG_HOSTNAME "kelvo-workstation-of-the-robotics-team-2026")
add_test(NAME platform_computer_name_long_dns_hostname
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_hostname.sh ${KELVO_LONG_HOSTNAME} ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh
          $<TARGET_FILE:kelvo_test_platform> --gtest_filter=ComputerName.*)
set_tests_properties(platform_computer_name_long_dns_hostname PROPERTIES LABELS "platform" SKIP_RETURN_CODE 77 RUN_SERIAL TRUE
  ENVIRONMENT "KELVO_TEST_DNS_HOSTNAME=${KELVO_LONG_HOSTNAME};KELVO_WINE_PREFIX_TO_DRAIN=${CMAKE_BINARY_DIR}/wineprefix")
