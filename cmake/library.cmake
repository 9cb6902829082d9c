# The one library a host links, doridoraz::doridoraz: the objects of every library folder in one archive, or with
# -DBUILD_SHARED_LIBS=ON one shared library (SONAME libdoridoraz.so.<major>) that exports only what platform/export.h
# marks: the public classes and the C entry points. The folders' own libraries stay for the tests.
include(GNUInstallDirs)

set(DORIDORAZ_LIBRARY_PARTS
  doridoraz_platform
  doridoraz_engine
  doridoraz_bridge
  doridoraz_monitor
  doridoraz_signaling
  doridoraz_calls
  doridoraz_service
  doridoraz_storage
)
set(DORIDORAZ_LIBRARY_OBJECTS)
foreach(part IN LISTS DORIDORAZ_LIBRARY_PARTS)
  list(APPEND DORIDORAZ_LIBRARY_OBJECTS $<TARGET_OBJECTS:${part}>)
endforeach()

# What the library's objects need from third-party libraries; only JsonCpp appears in the public headers.
set(DORIDORAZ_PUBLIC_DEPENDENCIES PkgConfig::JSONCPP Threads::Threads)
set(DORIDORAZ_PRIVATE_DEPENDENCIES
  CURL::libcurl
  OpenSSL::Crypto
  OpenSSL::SSL
  PkgConfig::MOSQUITTO
  PkgConfig::SNDFILE
  PkgConfig::UUID
  SQLite::SQLite3
  ZLIB::ZLIB
  pugixml::pugixml
  ${CMAKE_DL_LIBS}
)

# A sanitized build's objects need the sanitizers' runtime wherever they are linked: the build's -fsanitize link
# options go to whatever links the library.
get_directory_property(DORIDORAZ_SANITIZER_LINK_OPTIONS DIRECTORY ${PROJECT_SOURCE_DIR} LINK_OPTIONS)
list(FILTER DORIDORAZ_SANITIZER_LINK_OPTIONS INCLUDE REGEX "^-fsanitize=")

# Sets a library made of the objects up: dependencies, version and the sanitizers' link options.
function(doridoraz_library_from_objects target)
  target_link_libraries(${target}
    PUBLIC ${DORIDORAZ_PUBLIC_DEPENDENCIES}
    PRIVATE ${DORIDORAZ_PRIVATE_DEPENDENCIES})
  target_compile_features(${target} INTERFACE cxx_std_20)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_link_options(${target} INTERFACE ${DORIDORAZ_SANITIZER_LINK_OPTIONS})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    target_link_options(${target} PRIVATE LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/doridoraz.map)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/doridoraz.map)
  endif()
endfunction()

add_library(doridoraz ${DORIDORAZ_LIBRARY_OBJECTS})
add_library(doridoraz::doridoraz ALIAS doridoraz)
doridoraz_library_from_objects(doridoraz)
target_include_directories(doridoraz INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
get_target_property(DORIDORAZ_LIBRARY_TYPE doridoraz TYPE)

# In a static build the tests still check what a shared library of the same objects would export.
if(DORIDORAZ_LIBRARY_TYPE STREQUAL "SHARED_LIBRARY")
  set(DORIDORAZ_SHARED_LIBRARY doridoraz)
elseif(DORIDORAZ_TESTS)
  add_library(doridoraz_shared_probe SHARED ${DORIDORAZ_LIBRARY_OBJECTS})
  doridoraz_library_from_objects(doridoraz_shared_probe)
  set_target_properties(doridoraz_shared_probe PROPERTIES
    OUTPUT_NAME doridoraz
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/shared-probe)
  set(DORIDORAZ_SHARED_LIBRARY doridoraz_shared_probe)
endif()
