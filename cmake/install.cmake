# cmake --install: the public headers, the library, the media engine bundle, the CMake package and the pkg-config
# file.
include(CMakePackageConfigHelpers)
include(cmake/public_headers.cmake)

# The public headers as installed, staged in the build tree: <build>/public/include/doridoraz/...
set(DORIDORAZ_STAGED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/public/include)
set(staged_sources ${PROJECT_SOURCE_DIR}/include/doridoraz/doridoraz.h)
set(staged_headers ${DORIDORAZ_PUBLIC_HEADERS} ${DORIDORAZ_SUPPORT_HEADERS})
list(JOIN staged_headers "|" staged_headers_argument)
foreach(header IN LISTS DORIDORAZ_PUBLIC_HEADERS DORIDORAZ_SUPPORT_HEADERS)
  list(APPEND staged_sources ${PROJECT_SOURCE_DIR}/${header})
endforeach()
add_custom_command(
  OUTPUT ${DORIDORAZ_STAGED_INCLUDE_DIR}/staged.stamp
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT_DIR=${DORIDORAZ_STAGED_INCLUDE_DIR}
          -DHEADERS=${staged_headers_argument}
          -DUMBRELLA=${PROJECT_SOURCE_DIR}/include/doridoraz/doridoraz.h
          -P ${PROJECT_SOURCE_DIR}/cmake/stage_public_headers.cmake
  DEPENDS ${staged_sources} ${PROJECT_SOURCE_DIR}/cmake/stage_public_headers.cmake
          ${PROJECT_SOURCE_DIR}/cmake/public_headers.cmake
  COMMENT "Staging the public headers"
  VERBATIM
)
add_custom_target(doridoraz_public_headers ALL DEPENDS ${DORIDORAZ_STAGED_INCLUDE_DIR}/staged.stamp)
add_dependencies(doridoraz doridoraz_public_headers)

# The media engine bundle goes where the loader looks for it beside an installed program:
# <prefix>/bin/Frameworks/VexoMediaEngine.framework/VexoMediaEngine.so.
set(DORIDORAZ_MEDIA_ENGINE_BUNDLE_DIR ${CMAKE_INSTALL_BINDIR}/Frameworks/VexoMediaEngine.framework)
set_target_properties(doridoraz_mediaengine_module PROPERTIES EXPORT_NAME mediaengine)

install(DIRECTORY ${DORIDORAZ_STAGED_INCLUDE_DIR}/doridoraz DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS doridoraz EXPORT doridoraz-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS doridoraz_mediaengine_module EXPORT doridoraz-targets
  LIBRARY DESTINATION ${DORIDORAZ_MEDIA_ENGINE_BUNDLE_DIR})

set(DORIDORAZ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/doridoraz)
install(EXPORT doridoraz-targets NAMESPACE doridoraz:: DESTINATION ${DORIDORAZ_CMAKE_DIR})
set(DORIDORAZ_STATIC_DEPENDENCIES OFF)
if(DORIDORAZ_LIBRARY_TYPE STREQUAL "STATIC_LIBRARY")
  set(DORIDORAZ_STATIC_DEPENDENCIES ON)
endif()
configure_package_config_file(cmake/doridoraz-config.cmake.in ${CMAKE_BINARY_DIR}/package/doridoraz-config.cmake
  INSTALL_DESTINATION ${DORIDORAZ_CMAKE_DIR}
  PATH_VARS DORIDORAZ_MEDIA_ENGINE_BUNDLE_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/doridoraz-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/package/doridoraz-config.cmake
  ${CMAKE_BINARY_DIR}/package/doridoraz-config-version.cmake
  DESTINATION ${DORIDORAZ_CMAKE_DIR})

# pkg-config: a static library names every library it needs in Requires and Libs, a shared one only JsonCpp.
set(DORIDORAZ_PC_PRIVATE_REQUIRES "libmosquitto uuid sndfile libcurl openssl sqlite3 pugixml zlib")
set(DORIDORAZ_PC_PRIVATE_LIBS "-pthread")
foreach(library IN LISTS CMAKE_DL_LIBS)
  string(APPEND DORIDORAZ_PC_PRIVATE_LIBS " -l${library}")
endforeach()
if(DORIDORAZ_STATIC_DEPENDENCIES)
  set(DORIDORAZ_PC_REQUIRES "jsoncpp ${DORIDORAZ_PC_PRIVATE_REQUIRES}")
  set(DORIDORAZ_PC_REQUIRES_PRIVATE "")
  set(DORIDORAZ_PC_LIBS "-ldoridoraz ${DORIDORAZ_PC_PRIVATE_LIBS}")
  set(DORIDORAZ_PC_LIBS_PRIVATE "")
else()
  set(DORIDORAZ_PC_REQUIRES "jsoncpp")
  set(DORIDORAZ_PC_REQUIRES_PRIVATE "${DORIDORAZ_PC_PRIVATE_REQUIRES}")
  set(DORIDORAZ_PC_LIBS "-ldoridoraz")
  set(DORIDORAZ_PC_LIBS_PRIVATE "${DORIDORAZ_PC_PRIVATE_LIBS}")
endif()
foreach(option IN LISTS DORIDORAZ_SANITIZER_LINK_OPTIONS)
  string(APPEND DORIDORAZ_PC_LIBS " ${option}")
endforeach()
string(REGEX REPLACE "[^/]+" ".." DORIDORAZ_PC_TO_PREFIX "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(cmake/doridoraz.pc.in ${CMAKE_BINARY_DIR}/package/doridoraz.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/doridoraz.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
