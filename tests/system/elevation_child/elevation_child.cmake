# The program the elevation tests start: both sides of the hand-off, built for the target.
add_executable(kelvo_test_elevation_child ${CMAKE_CURRENT_LIST_DIR}/elevation_child.cpp)
target_link_libraries(kelvo_test_elevation_child PRIVATE kelvo_system kelvo_platform kelvo_core)
set_target_properties(kelvo_test_elevation_child PROPERTIES OUTPUT_NAME kelvo-test-elevation-child)
if(TARGET kelvo_test_system)
  add_dependencies(kelvo_test_system kelvo_test_elevation_child)
  target_compile_definitions(kelvo_test_system PRIVATE
    KELVO_TEST_ELEVATION_CHILD_PATH="$<TARGET_FILE:kelvo_test_elevation_child>")
endif()
