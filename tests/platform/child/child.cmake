# The child program the process tests start, and where those tests find it.
add_executable(kelvo_test_child ${CMAKE_CURRENT_LIST_DIR}/test_child.cpp)
target_include_directories(kelvo_test_child PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kelvo_test_child PRIVATE kelvo_platform kelvo_core)
set_target_properties(kelvo_test_child PROPERTIES OUTPUT_NAME kelvo-test-child)
if(TARGET kelvo_test_platform)
  add_dependencies(kelvo_test_platform kelvo_test_child)
  target_compile_definitions(kelvo_test_platform PRIVATE KELVO_TEST_CHILD_PATH="$<TARGET_FILE:kelvo_test_child>")
endif()
