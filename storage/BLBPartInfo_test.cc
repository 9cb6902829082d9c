/*
 * Checks the two outside forms of BLBPartInfo and the basic map behaviour of
 * BLBSyncMutableDictionary. The dictionary test covers a full record and one made by the short
 * factory with an empty eTag. The description test builds its expected text with the same %p, so
 * the object's address matches.
 */
#include "storage/BLBPartInfo.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "storage/BLBSyncMutableDictionary.h"

namespace doridoraz {
namespace {

TEST(BLBPartInfoTest, DictionaryFormLeavesOutAnUnsetETag) {
  // An all-ones crc64 shows that the value is kept as an unsigned 64-bit number, neither narrowed
  // nor turned negative.
  Json::Value full = BLBPartInfo::partInfoWithPartNum_eTag_size_crc64(3, "\"ABC\"", 262144, ~uint64_t{0})
                         .entityToDictionary();
  EXPECT_EQ(4u, full.size());
  EXPECT_EQ(3, full["partNum"].asInt());
  EXPECT_EQ("\"ABC\"", full["eTag"].asString());
  EXPECT_EQ(262144, full["size"].asInt64());
  EXPECT_EQ(~uint64_t{0}, full["crc64"].asUInt64());

  // With an empty eTag and the factory that takes no crc64, three keys remain, with no "eTag" and
  // a crc64 of 0.
  Json::Value bare = BLBPartInfo::partInfoWithPartNum_eTag_size(1, "", 5).entityToDictionary();
  EXPECT_EQ(3u, bare.size());
  EXPECT_FALSE(bare.isMember("eTag"));
  EXPECT_EQ(0u, bare["crc64"].asUInt64());
}

TEST(BLBPartInfoTest, DescriptionNamesEveryField) {
  // A size of -1 shows that the size is printed signed, through %lld.
  BLBPartInfo part = BLBPartInfo::partInfoWithPartNum_eTag_size_crc64(2, "E", -1, 7);
  char expected[128];
  std::snprintf(expected, sizeof(expected), "BLBPartInfo<%p>:{partNum: 2,eTag: E,partSize: -1,crc64: 7}",
                static_cast<const void*>(&part));
  EXPECT_EQ(expected, part.description());
}

TEST(BLBSyncMutableDictionaryTest, StoresReplacesAndRemoves) {
  BLBSyncMutableDictionary<int, std::string> dictionary;
  dictionary.setObject_forKey("a", 1);
  dictionary.setObject_forKey("b", 2);
  // Setting key 1 again replaces "a" with "c" without adding a key, so only keys 1 and 2 remain.
  dictionary.setObject_forKey("c", 1);
  EXPECT_EQ("c", dictionary.objectForKey(1));
  EXPECT_EQ((std::vector<int>{1, 2}), dictionary.allKeys());
  dictionary.removeObjectForKey(1);
  EXPECT_FALSE(dictionary.objectForKey(1).has_value());
}

}  // namespace
}  // namespace doridoraz
