/*
 * Pins the MIME table's contents and the order in which detemineMimeTypeForFilePath_uploadName
 * consults its sources. One test checks row count, duplicates and specific rows of kMimeTypeRows.
 * The other runs path/upload-name pairs through the lookup.
 */
#include <gtest/gtest.h>

#include <set>

#include "storage/BLBUtil.h"
#include "storage/mime_type_table.h"

namespace doridoraz {
namespace {

TEST(BLBUtilMimeTypeTest, TableHoldsEveryRowInOrder) {
  // 684 rows but 683 distinct extensions: "mp4" appears at both rows 39 and 655, and the map keeps
  // row 39's type.
  ASSERT_EQ(684u, kMimeTypeRows.size());
  std::set<std::string> keys;
  for (const MimeTypeRow& row : kMimeTypeRows) {
    keys.insert(row.extension);
  }
  EXPECT_EQ(683u, keys.size());
  EXPECT_STREQ("aw", kMimeTypeRows[0].extension);
  EXPECT_STREQ("mp4", kMimeTypeRows[39].extension);
  EXPECT_STREQ("mp4", kMimeTypeRows[655].extension);
  // This key keeps its trailing blank, so only an extension that also ends in a blank matches it,
  // as in "notes.PAR " below.
  EXPECT_STREQ("par ", kMimeTypeRows[682].extension);
  EXPECT_STREQ("text/plain-bas", kMimeTypeRows[682].type);
  EXPECT_STREQ("yaml", kMimeTypeRows[683].extension);
  EXPECT_STREQ("text/yaml", kMimeTypeRows[683].type);
}

TEST(BLBUtilMimeTypeTest, TypeComesFromThePathThenTheObjectKey) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> key;
    const char* type;
  };
  // A path extension beats the upload name ("a.png" with "b.txt" gives image/png). The upload name
  // is used only when the path has no usable extension. Extensions are matched case-insensitively
  // ("Photo.JPG").
  const Case kCases[] = {
      {"/tmp/Photo.JPG", std::nullopt, "image/jpeg"},
      {"/tmp/photo.jpeg", std::nullopt, "image/jpeg"},
      {"/tmp/upload", "data/config.json", "application/json"},
      {"/tmp/a.png", "b.txt", "image/png"},
      {std::nullopt, std::nullopt, "application/octet-stream"},
      {"/tmp/noext", "noext", "application/octet-stream"},
      {"/tmp/song.mp3", std::nullopt, "application/octet-stream"},
      {"/tmp/clip.mov", std::nullopt, "application/octet-stream"},
      {"/tmp/blank. ", "k.pdf", "application/pdf"},  // an extension of a blank counts as empty
      {"/tmp/dir.d/file", "k.mp4", "video/mp4"},    // the dot must be in the last component
      {std::nullopt, "notes.PAR ", "text/plain-bas"},
      {std::nullopt, "site.yaml", "text/yaml"},
      {std::nullopt, "call.ice", "x-conference/x-cooltalk"},
      {std::nullopt, "app.apk", "application/vnd.android.package-archive"},
      {std::nullopt, "list.m3u8", "application/vnd.apple.mpegurl"},
      {std::nullopt, "track.mpga", "audio/mpeg"},
      {std::nullopt, "file.", "application/octet-stream"},
  };
  for (const Case& c : kCases) {
    // Absent values are shown as "-" so each failing case can be identified.
    SCOPED_TRACE(c.path.value_or("-") + " | " + c.key.value_or("-"));
    EXPECT_EQ(c.type, BLBUtil::detemineMimeTypeForFilePath_uploadName(c.path, c.key));
  }
}

}  // namespace
}  // namespace doridoraz
