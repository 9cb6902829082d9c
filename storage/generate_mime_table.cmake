# Turns mime-types.tsv (one "extension<TAB>type" row a line, in table order) into a C++ source holding the rows.
# Run as: cmake -DINPUT=<tsv> -DOUTPUT=<cc> -P generate_mime_table.cmake
file(READ "${INPUT}" content)
string(REPLACE "\r" "" content "${content}")
# Keep every character of a row (trailing blanks of an extension are part of it): split on line ends only.
if(content MATCHES ";")
  message(FATAL_ERROR "mime table with a semicolon, which the row split cannot keep")
endif()
string(REPLACE "\n" ";" rows "${content}")
set(body "")
set(count 0)
foreach(row IN LISTS rows)
  if(row STREQUAL "")
    continue()
  endif()
  string(FIND "${row}" "\t" tab)
  if(tab LESS 1)
    message(FATAL_ERROR "mime table row without an extension and a tab: '${row}'")
  endif()
  string(SUBSTRING "${row}" 0 ${tab} extension)
  math(EXPR typeStart "${tab} + 1")
  string(SUBSTRING "${row}" ${typeStart} -1 type)
  foreach(text IN ITEMS "${extension}" "${type}")
    if(text MATCHES "[\"\\\\]")
      message(FATAL_ERROR "mime table row with a quote or backslash: '${row}'")
    endif()
  endforeach()
  string(APPEND body "    {\"${extension}\", \"${type}\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from storage/mime-types.tsv by storage/generate_mime_table.cmake. Do not edit.
#include \"storage/mime_type_table.h\"

namespace doridoraz {

const std::array<MimeTypeRow, ${count}> kMimeTypeRows = {{
${body}}};

}  // namespace doridoraz
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
