#include "platform/http_client_body.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/http_client.h"

namespace doridoraz {
namespace {

// A body that grows chunk by chunk never holds more room than its maximum, so that it and the copy a growth makes
// stay within twice the maximum; the chunk that would pass the maximum is refused and the body left as it was.
TEST(HttpClientBodyTest, BoundedBodyGrowsNoFurtherThanItsMaximum) {
  constexpr size_t kMost = size_t{1} << 20;
  const std::string chunk(300 * 1024, 'z');
  std::string body;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(appendBoundedBody(body, chunk, kMost).ok());
    EXPECT_LE(body.capacity(), kMost);
  }
  EXPECT_FALSE(appendBoundedBody(body, chunk, kMost).ok());
  EXPECT_EQ(3 * chunk.size(), body.size());
  ASSERT_TRUE(appendBoundedBody(body, std::string(kMost - body.size(), 'z'), kMost).ok());
  EXPECT_EQ(kMost, body.size());
  EXPECT_EQ(kMost, body.capacity());

  const Result refused = appendBoundedBody(body, "z", kMost);
  EXPECT_EQ(HttpErrorCode::kResponseTooLarge, refused.code());
  EXPECT_EQ("response body larger than 1048576 bytes", refused.message());
  EXPECT_EQ(kMost, body.size());
}

}  // namespace
}  // namespace doridoraz
