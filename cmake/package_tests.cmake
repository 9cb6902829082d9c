# Tests of what a host gets: the public headers each compiled alone, the shared library's exports, and the installed
# tree used from outside (the tiny host built with CMake and with pkg-config, run against the service emulator).
if(NOT DORIDORAZ_TESTS)
  return()
endif()

add_test(NAME package_public_headers
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-public-headers --include ${DORIDORAZ_STAGED_INCLUDE_DIR}
          --compiler ${CMAKE_CXX_COMPILER})
add_test(NAME package_exports
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:${DORIDORAZ_SHARED_LIBRARY}>)
add_test(NAME package_install
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-install --build ${CMAKE_BINARY_DIR} --compiler ${CMAKE_CXX_COMPILER})
set_tests_properties(package_public_headers package_exports package_install PROPERTIES LABELS package)
set_tests_properties(package_public_headers package_install PROPERTIES TIMEOUT 900)
