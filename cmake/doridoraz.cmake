# doridoraz_add_tests(<target> SOURCES <files...> LIBS <libs...>)
# Builds one test program and registers each of its tests with CTest, so that every test runs in its own process.
# Every test program links the mock-time environment; other test support comes in through LIBS.
function(doridoraz_add_tests target)
  if(NOT DORIDORAZ_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} doridoraz_testing_mock_time GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT "DORIDORAZ_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
