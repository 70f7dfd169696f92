# kelvo_add_package(NAME DIR [DEPS ...]): one static library per package folder, its sources found
# by glob so that adding a file needs no edit here. Files ending in _win32.cpp or _simhost.cpp are
# taken only on that target.
function(kelvo_add_package name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_(win32|simhost)\\.cpp$")
  file(GLOB target_sources CONFIGURE_DEPENDS ${dir}/*_${KELVO_PLATFORM}.cpp)
  list(APPEND sources ${target_sources})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC kelvo_options kelvo_thirdparty Threads::Threads ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE kelvo_options kelvo_thirdparty Threads::Threads ${ARG_DEPS})
  endif()
endfunction()

# kelvo_add_test_dir(AREA [DEPS ...]): every tests/AREA/*.cpp (plus *_win32.cpp / *_simhost.cpp for the
# target) becomes one GoogleTest program, kelvo_test_AREA, discovered at test time (under Wine for
# the Windows build).
function(kelvo_add_test_dir area)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_(win32|simhost)\\.cpp$")
  file(GLOB target_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*_${KELVO_PLATFORM}.cpp)
  list(APPEND sources ${target_sources})
  if(NOT sources)
    return()
  endif()
  set(target kelvo_test_${area})
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} kelvo_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    # Test properties travel as one flat list, so each property holds a single value here; the source
    # folder reaches the tests as a compile definition instead.
    PROPERTIES LABELS "${area}"
               ENVIRONMENT "KELVO_BUILD_DIR=${CMAKE_BINARY_DIR}")
  target_compile_definitions(${target} PRIVATE KELVO_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()
