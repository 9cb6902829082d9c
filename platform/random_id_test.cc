#include "platform/random_id.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace doridoraz {
namespace {

TEST(RandomIdTest, UuidsAreUpperCaseVersion4AndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = newUuidString();
    SCOPED_TRACE(id);
    ASSERT_EQ(36u, id.size());
    for (size_t at = 0; at < id.size(); ++at) {
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        EXPECT_EQ('-', id[at]);
      } else {
        EXPECT_NE(std::string::npos, std::string("0123456789ABCDEF").find(id[at]));
      }
    }
    EXPECT_EQ('4', id[14]);
    EXPECT_NE(std::string::npos, std::string("89AB").find(id[19]));
    seen.insert(id);
  }
  EXPECT_EQ(1000u, seen.size());
}

TEST(RandomIdTest, RandomBytesHaveTheAskedLengthAndDiffer) {
  for (size_t count : {0u, 1u, 16u, 1000u}) {
    SCOPED_TRACE(count);
    auto bytes = randomBytes(count);
    ASSERT_TRUE(bytes.ok()) << bytes.result().message();
    EXPECT_EQ(count, bytes->size());
  }
  EXPECT_NE(*randomBytes(32), *randomBytes(32));
}

}  // namespace
}  // namespace doridoraz
