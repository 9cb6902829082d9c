/*
 * Checks three things about the settings holder. A fresh one carries the default constants.
 * setCnameExcludeList stores each entry lower-cased and cut after its first "://", while keeping
 * order, blanks and duplicates. The other setters store edge values exactly as given.
 */
#include "storage/BLBClientConfiguration.h"

#include <gtest/gtest.h>

namespace doridoraz {
namespace {

TEST(BLBClientConfigurationTest, NewConfigurationHasTheDefaults) {
  BLBClientConfiguration configuration;
  EXPECT_EQ(3u, configuration.maxRetryCount());
  EXPECT_EQ(5u, configuration.maxConcurrentRequestCount());
  EXPECT_FALSE(configuration.enableBackgroundTransmitService());
  EXPECT_TRUE(configuration.isHttpdnsEnable());
  EXPECT_EQ("com.corvan.blb.backgroundsession", configuration.backgroundSesseionIdentifier());
  EXPECT_EQ(15.0, configuration.timeoutIntervalForRequest());
  EXPECT_EQ(604800.0, configuration.timeoutIntervalForResource());
  EXPECT_FALSE(configuration.proxyHost().has_value());
  EXPECT_FALSE(configuration.proxyPort().has_value());
  EXPECT_FALSE(configuration.userAgentMark().has_value());
  EXPECT_FALSE(configuration.cnameExcludeList().has_value());
  EXPECT_FALSE(configuration.crc64Verifiable());
}

TEST(BLBClientConfigurationTest, CnameExcludeListIsStoredLowerCasedWithoutItsScheme) {
  struct Case {
    const char* given;
    const char* stored;
  };
  // Each case pairs an entry with its stored form, and the list keeps them in order, so index i of
  // the result matches case i.
  constexpr Case kCases[] = {
      {"HTTPS://Static.Example.COM", "static.example.com"},
      {"cdn.example.com", "cdn.example.com"},
      {"http://a.example.com://b", "a.example.com://b"},  // only up to the first "://"
      {" Host.Example.com:8080/path ", " host.example.com:8080/path "},
      {"cdn.example.com", "cdn.example.com"},  // duplicates stay
      {"", ""},
  };
  std::vector<std::string> given;
  for (const Case& c : kCases) {
    given.emplace_back(c.given);
  }
  BLBClientConfiguration configuration;
  // given converts to the optional parameter by copy, so the test's own vector is left as it was.
  configuration.setCnameExcludeList(given);
  auto stored = configuration.cnameExcludeList();
  ASSERT_TRUE(stored.has_value());
  // Equal sizes show that neither the duplicate nor the empty entry was dropped.
  ASSERT_EQ(std::size(kCases), stored->size());
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(kCases[i].stored, (*stored)[i]);
  }
  // Passing std::nullopt clears a list that was set before.
  configuration.setCnameExcludeList(std::nullopt);
  EXPECT_FALSE(configuration.cnameExcludeList().has_value());
}

TEST(BLBClientConfigurationTest, SettersReplaceTheirValues) {
  BLBClientConfiguration configuration;
  configuration.setMaxRetryCount(0);
  configuration.setProxyHost("proxy.local");
  configuration.setProxyPort(3128);
  configuration.setUserAgentMark("");
  // Zero retries, an empty mark and a negative time-out are all stored unchanged, because the
  // setters check no ranges.
  configuration.setTimeoutIntervalForRequest(-1);
  configuration.setCrc64Verifiable(true);
  EXPECT_EQ(0u, configuration.maxRetryCount());
  EXPECT_EQ("proxy.local", configuration.proxyHost());
  EXPECT_EQ(3128, configuration.proxyPort());
  // An empty mark is a present value, distinct from having no mark at all.
  EXPECT_EQ("", configuration.userAgentMark());
  EXPECT_EQ(-1.0, configuration.timeoutIntervalForRequest());
  EXPECT_TRUE(configuration.crc64Verifiable());
}

}  // namespace
}  // namespace doridoraz
