# cmake -DSOURCE_DIR=<tree> -DOUTPUT_DIR=<dir> -DHEADERS=<a|b|...> -DUMBRELLA=<file> -P stage_public_headers.cmake
# Copies each header to <dir>/doridoraz/<path> and the umbrella to <dir>/doridoraz/doridoraz.h, spelling their
# includes of one another "doridoraz/<path>". An include of any other header of the tree is left as it is, so that
# the installed header fails to compile instead of quietly reaching into the source tree. A copy is rewritten only
# when its text changes.
function(stage_header source destination)
  file(READ "${source}" text)
  foreach(header IN LISTS HEADERS)
    string(REPLACE "#include \"${header}\"" "#include \"doridoraz/${header}\"" text "${text}")
  endforeach()
  set(staged "${OUTPUT_DIR}/doridoraz/${destination}")
  if(EXISTS "${staged}")
    file(READ "${staged}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${staged}" "${text}")
endfunction()

string(REPLACE "|" ";" HEADERS "${HEADERS}")
foreach(header IN LISTS HEADERS)
  stage_header("${SOURCE_DIR}/${header}" "${header}")
endforeach()
stage_header("${UMBRELLA}" doridoraz.h)
file(TOUCH "${OUTPUT_DIR}/staged.stamp")
