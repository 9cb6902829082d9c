# doridoraz_add_tests(<target> SOURCES <files...> LIBS <libs...> [NO_TSAN <Suite.Test...>])
# Builds one test program and registers each of its tests with CTest, so that every test runs in its own process.
# Every test program links the mock-time environment; other test support comes in through LIBS.
# The tests named under NO_TSAN carry the label no_tsan: they only make sense without ThreadSanitizer (its shadow
# stacks, its helper thread), and the ThreadSanitizer run leaves them out with `ctest -LE no_tsan`.
function(doridoraz_add_tests target)
  if(NOT DORIDORAZ_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;NO_TSAN" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} doridoraz_testing_mock_time GTest::gmock GTest::gtest_main)
  # One value per property: gtest_discover_tests flattens lists.
  set(environment ENVIRONMENT "DORIDORAZ_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(DORIDORAZ_SANITIZE)
    list(APPEND environment ENVIRONMENT_MODIFICATION
         "LSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")
  endif()
  if(DORIDORAZ_TSAN)
    # Stop at the first report, with both stacks of a lock-order inversion; third-party races are listed in tsan.supp.
    set(tsan_options "halt_on_error=1 second_deadlock_stack=1 suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
    # The runtime of clang 16 does not find the symbolizer by itself on Debian, and reports without it show bare
    # addresses.
    find_program(DORIDORAZ_LLVM_SYMBOLIZER NAMES llvm-symbolizer-16 llvm-symbolizer)
    if(DORIDORAZ_LLVM_SYMBOLIZER)
      string(APPEND tsan_options " external_symbolizer_path=${DORIDORAZ_LLVM_SYMBOLIZER}")
    endif()
    list(APPEND environment ENVIRONMENT_MODIFICATION "TSAN_OPTIONS=set:${tsan_options}")
  endif()
  if(NOT ARG_NO_TSAN)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES ${environment})
    return()
  endif()
  list(JOIN ARG_NO_TSAN ":" no_tsan_filter)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 TEST_FILTER "-${no_tsan_filter}"
                       PROPERTIES ${environment})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 TEST_FILTER "${no_tsan_filter}"
                       PROPERTIES ${environment} LABELS no_tsan)
endfunction()
