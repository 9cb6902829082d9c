# Tests of what a host gets: the public headers each compiled alone, the shared library's exports, and the installed
# tree used from outside (the tiny host built with CMake and with pkg-config, placing a call against the service
# emulator), for this build and for a shared library built for the purpose.
if(NOT DORIDORAZ_TESTS)
  return()
endif()

add_test(NAME package_public_headers
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-public-headers --include ${DORIDORAZ_STAGED_INCLUDE_DIR}
          --compiler ${CMAKE_CXX_COMPILER})
add_test(NAME package_exports
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:${DORIDORAZ_SHARED_LIBRARY}>)
add_test(NAME package_install
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-install --build ${CMAKE_BINARY_DIR}
          --emulator $<TARGET_FILE:doridoraz-service-emulator> --compiler ${CMAKE_CXX_COMPILER})
# The shared library built for real, in a folder of its own: alone, since it compiles the library once more with
# every processor.
add_test(NAME package_install_shared
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-install --shared-build ${CMAKE_BINARY_DIR}/package-shared
          --emulator $<TARGET_FILE:doridoraz-service-emulator>
          --compiler ${CMAKE_CXX_COMPILER} --c-compiler ${CMAKE_C_COMPILER})
set_tests_properties(package_public_headers package_exports package_install package_install_shared
  PROPERTIES LABELS package)
set_tests_properties(package_public_headers package_install PROPERTIES TIMEOUT 900)
set_tests_properties(package_install_shared PROPERTIES TIMEOUT 2400 RUN_SERIAL TRUE)
