#include "storage/blb_url.h"

#include <gtest/gtest.h>

namespace doridoraz {
namespace {

TEST(BLBUrlTest, ReadsTheEndpointsParts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<std::string> port;
    const char* rest;
  };
  const Case cases[] = {
      {"https://blb.corvan.com", "https", "blb.corvan.com", std::nullopt, ""},
      {"http://blb.corvan.com:8080/base/?q#f", "http", "blb.corvan.com", "8080", "/base/?q#f"},
      {"https://user:pw@host_1.example?x", "https", "host_1.example", std::nullopt, "?x"},
      {"https://[::1]:9000/", "https", "[::1]", "9000", "/"},
      {"https://[64:ff9b::102:304]", "https", "[64:ff9b::102:304]", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<BLBUrlParts> parts = parseBlbUrl(c.text);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(c.scheme, parts->scheme);
    EXPECT_EQ(c.host, parts->host);
    EXPECT_EQ(c.port, parts->port);
    EXPECT_EQ(c.rest, parts->rest);
  }
  EXPECT_EQ("h:8443", parseBlbUrl("https://h:8443")->authority());
  EXPECT_EQ("h", parseBlbUrl("https://h/")->authority());
}

TEST(BLBUrlTest, RefusesWhatNamesNoUsableHost) {
  for (const char* text : {"blb.corvan.com", "://h", "https://", "https://:80", "https://h:", "https://h:8x",
                           "https://h\r\nX-Injected: 1/", "https://bad host/", "https://[::1", "https://[::1]x",
                           "https://[zz]", "ht tp://h"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseBlbUrl(text).has_value());
  }
}

}  // namespace
}  // namespace doridoraz
