#pragma once

#include <array>

namespace doridoraz {

// One row of the built-in table of file-name extensions and MIME types.
struct MimeTypeRow {
  const char* extension;
  const char* type;
};

// Every row in table order, generated at build time from storage/mime-types.tsv. One extension (mp4) occurs twice,
// both times with the same type.
extern const std::array<MimeTypeRow, 684> kMimeTypeRows;

}  // namespace doridoraz
