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

// A head is refused only for a length that is a plain decimal number above the maximum; any other length is left to
// the count of the body's bytes as they come.
TEST(HttpClientBodyTest, DeclaredLengthAboveTheMaximumIsRefused) {
  struct Case {
    const char* length;  // null: no Content-Length
    bool refused;
  };
  constexpr Case kCases[] = {
      {nullptr, false},
      {"", false},
      {"0", false},
      {"10", false},
      {"010", false},
      {"11", true},
      {"0011", true},
      {"+11", false},
      {"-11", false},
      {" 11", false},
      {"11, 11", false},
      {"1e9", false},
      {"18446744073709551615", true},
      {"99999999999999999999", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length == nullptr ? "(none)" : c.length);
    HttpHeaders headers = {{"ETag", "\"e\""}};
    if (c.length != nullptr) {
      headers["content-length"] = c.length;
    }
    const Result checked = checkDeclaredBodyLength(headers, 10);
    EXPECT_EQ(c.refused, !checked.ok());
    if (c.refused) {
      EXPECT_EQ(HttpErrorCode::kResponseTooLarge, checked.code());
      EXPECT_EQ("response body larger than 10 bytes", checked.message());
    }
  }
}

}  // namespace
}  // namespace doridoraz
