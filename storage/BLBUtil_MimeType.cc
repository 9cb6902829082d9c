/*
 * Maps a file to a MIME type by extension. The extension comes from the file path, or from the
 * upload name when the path has none; it is then lower-cased and looked up in a table built once
 * from kMimeTypeRows. A missing extension or one not in the table gives application/octet-stream.
 */
#include "storage/BLBUtil.h"

#include <unordered_map>

#include "storage/NSString_BLB.h"
#include "storage/mime_type_table.h"

namespace doridoraz {

namespace {

constexpr const char* kDefaultMimeType = "application/octet-stream";

const std::unordered_map<std::string, std::string>& mimeTypeTable() {
  // Built on first use and never freed. When two rows share an extension, emplace keeps the
  // earlier row's type.
  static const auto* table = [] {
    auto* map = new std::unordered_map<std::string, std::string>();
    for (const MimeTypeRow& row : kMimeTypeRows) {
      map->emplace(row.extension, row.type);
    }
    return map;
  }();
  return *table;
}

// The text after the last "." of the last path component; nothing when that component has none.
std::optional<std::string> pathExtension(const std::optional<std::string>& path) {
  if (!path) {
    return std::nullopt;
  }
  std::string_view rest = *path;
  // Trailing slashes are dropped, but one character is always kept, so "/a.txt/" still yields
  // "txt" and "/" stays "/".
  while (rest.size() > 1 && rest.ends_with('/')) {
    rest.remove_suffix(1);
  }
  if (size_t slash = rest.rfind('/'); slash != std::string_view::npos) {
    rest.remove_prefix(slash + 1);
  }
  // Only the last dot counts: "x.tar.gz" gives "gz". "file." gives an empty extension, which the
  // caller treats as none.
  const size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(rest.substr(dot + 1));
}

}  // namespace

std::string BLBUtil::detemineMimeTypeForFilePath_uploadName(const std::optional<std::string>& filePath,
                                                           const std::optional<std::string>& uploadName) {
  std::optional<std::string> extension = pathExtension(filePath);
  // The upload name is consulted only when the path gives no usable extension, so a path extension
  // always wins over the upload name.
  if (!blb_isNotEmpty(extension) && uploadName) {
    extension = pathExtension(uploadName);
  }
  if (!blb_isNotEmpty(extension)) {
    return kDefaultMimeType;
  }
  // Lower-cased, not trimmed: the table has a key that ends in a blank.
  const std::string key = asciiLowerCased(*extension);
  const auto& table = mimeTypeTable();
  auto found = table.find(key);
  // An extension missing from the table falls back to the same default as no extension.
  return found != table.end() ? found->second : kDefaultMimeType;
}

}  // namespace doridoraz
