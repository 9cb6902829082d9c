/*
 * Checks that the helper's CRC equals ezo_crc64 over the same bytes, for a path and for a
 * percent-escaped file URL, that empty and missing files leave the start value, and that it
 * continues from a CRC set beforehand.
 */
#include "storage/BLBInputStreamHelper.h"

#include <gtest/gtest.h>

#include <fstream>

#include "storage/crc64ecma.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

TEST(BLBInputStreamHelperTest, FoldsTheWholeFileIntoItsCrc) {
  ScopedTempDir dir;
  std::string contents;
  for (int i = 0; i < 10'000; ++i) {  // a few 4096-byte chunks and a partial one
    // i * 31 wraps into a char, so the bytes vary; 10,000 bytes are two full 4096-byte chunks and
    // 1,808 bytes left over.
    contents += static_cast<char>(i * 31);
  }
  std::ofstream(dir.file("a b.bin"), std::ios::binary) << contents;
  const uint64_t expected = ezo_crc64(0, contents.data(), contents.size());

  BLBInputStreamHelper helper(dir.file("a b.bin"));
  helper.syncReadBuffers();
  EXPECT_EQ(expected, helper.crc64());
  helper.syncReadBuffers();  // read once: the second call changes nothing
  EXPECT_EQ(expected, helper.crc64());

  // The space in the file name is written as %20 here, so a matching CRC shows that initWithURL
  // found the same file.
  BLBInputStreamHelper fromUrl = BLBInputStreamHelper::initWithURL("file://" + dir.path() + "/a%20b.bin");
  fromUrl.syncReadBuffers();
  EXPECT_EQ(expected, fromUrl.crc64());
}

TEST(BLBInputStreamHelperTest, EmptyOrMissingFileLeavesTheStartValue) {
  ScopedTempDir dir;
  std::ofstream(dir.file("empty"), std::ios::binary).flush();
  BLBInputStreamHelper empty(dir.file("empty"));
  empty.setCrc64(42);
  empty.syncReadBuffers();
  EXPECT_EQ(42u, empty.crc64());

  BLBInputStreamHelper missing(dir.file("missing"));
  missing.syncReadBuffers();
  // A missing file fails on its first read, so the CRC stays at its start value 0.
  EXPECT_EQ(0u, missing.crc64());
}

TEST(BLBInputStreamHelperTest, ContinuesFromAGivenCrc) {
  ScopedTempDir dir;
  std::ofstream(dir.file("tail"), std::ios::binary) << "56789";
  BLBInputStreamHelper helper(dir.file("tail"));
  helper.setCrc64(ezo_crc64(0, "1234", 4));
  helper.syncReadBuffers();
  // The file's five bytes are folded onto the CRC of "1234" rather than onto 0.
  EXPECT_EQ(0x995DC9BBDF1939FAULL, helper.crc64());
}

}  // namespace
}  // namespace doridoraz
