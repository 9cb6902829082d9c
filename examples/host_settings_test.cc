/*
 * Checks the example host's settings reader and its two helpers against fixed texts.
 * parseHostSettings turns the emulator's key=value lines into a HostSettings, or into a failed
 * Expected whose result carries a message. tokenRequestUrl appends the user id to the token URL as
 * a percent-escaped rtcId query. isHostUserId tells plain short ids from others. Each test feeds
 * literal text and shares no state with the others.
 */
#include "examples/host_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace doridoraz {
namespace {

// The emulator's lines as the tests expect them: gateway_url is given empty and no gateway
// time-out is given. The closing "ready" has no "=", yet the reader must accept it while refusing
// "junk" below.
constexpr char kEmulatorLines[] =
    "broker_host=127.0.0.1\nbroker_port=38883\nca_file=/tmp/x/ca.pem\ntoken_url=http://127.0.0.1:4000/token\n"
    "gateway_url=\nservice_client_id=norvel-service-1\nready\n";

TEST(HostSettingsTest, ReadsTheEmulatorsLines) {
  auto settings = parseHostSettings(kEmulatorLines);
  ASSERT_TRUE(settings.ok()) << settings.result().message();
  EXPECT_EQ("127.0.0.1", settings->brokerHost);
  EXPECT_EQ(38883, settings->brokerPort);
  EXPECT_EQ("/tmp/x/ca.pem", settings->caFile);
  EXPECT_EQ("http://127.0.0.1:4000/token", settings->tokenUrl);
  EXPECT_EQ("", settings->gatewayUrl);
  // A count of 0 means no time-out was given, so the library keeps its own.
  EXPECT_EQ(0, settings->gatewayTimeout.count());

  // A later key replaces an earlier one, since gateway_url was first empty. A trailing \r is
  // dropped, a blank line is skipped, and a value keeps every "=" after the first.
  auto withGateway = parseHostSettings(std::string(kEmulatorLines) +
                                       "gateway_url=http://127.0.0.1:5000\r\ngateway_app_key=20240611\n\n"
                                       "gateway_app_secret=s=cret\ngateway_timeout_ms=60000\n");
  ASSERT_TRUE(withGateway.ok());
  EXPECT_EQ("http://127.0.0.1:5000", withGateway->gatewayUrl);
  EXPECT_EQ("20240611", withGateway->gatewayAppKey);
  EXPECT_EQ("s=cret", withGateway->gatewayAppSecret);
  EXPECT_EQ(60000, withGateway->gatewayTimeout.count());
}

TEST(HostSettingsTest, RefusesWhatCannotReachTheService) {
  struct Case {
    std::string text;
    const char* why;
  };
  // Most cases add one line to base, which names host, CA file and token URL but no port.
  const std::string base = "broker_host=h\nca_file=c\ntoken_url=t\n";
  const Case cases[] = {
      {base, "no port"},
      {base + "broker_port=0\n", "port 0"},
      {base + "broker_port=65536\n", "port too large"},
      {base + "broker_port=-1\n", "negative port"},
      {base + "broker_port=80x\n", "not a number"},
      {base + "broker_port=123456789012345678901234567890\n", "long number"},
      {"broker_port=1\nca_file=c\ntoken_url=t\n", "no host"},
      {base + "broker_port=1\njunk\n", "a line without ="},
      {base + "broker_port=1\ngateway_timeout_ms=0\n", "a gateway time-out of 0"},
      {base + "broker_port=1\ngateway_timeout_ms=3600001\n", "gateway time-out above an hour"},
      {base + "broker_port=1\ngateway_timeout_ms=3s\n", "gateway time-out not a number"},
      {base + "broker_port=1\ngateway_timeout_ms=\n", "empty gateway time-out"},
      {"", "nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(parseHostSettings(c.text).ok());
  }
  // The bounds themselves are accepted: port 65535, and a time-out of 3600000 ms, which is
  // kMaxGatewayTimeoutMs.
  EXPECT_TRUE(parseHostSettings(base + "broker_port=65535\n").ok());
  auto longest = parseHostSettings(base + "broker_port=1\ngateway_timeout_ms=3600000\n");
  ASSERT_TRUE(longest.ok()) << longest.result().message();
  EXPECT_EQ(kMaxGatewayTimeoutMs, longest->gatewayTimeout.count());
}

TEST(HostSettingsTest, TokenUrlEscapesTheUserId) {
  struct Case {
    const char* rtcId;
    const char* query;
  };
  // Letters, digits and "-_.~" pass unchanged. Every other byte, including each UTF-8 byte,
  // becomes %XX in upper-case hex. So "&" and "=" cannot add a parameter, and "%2F" becomes
  // "%252F".
  constexpr Case kCases[] = {
      {"alice", "?rtcId=alice"},
      {"a-b_c.d~e09", "?rtcId=a-b_c.d~e09"},
      {"bob&customId=carol", "?rtcId=bob%26customId%3Dcarol"},
      {"a b+c%2F/#?", "?rtcId=a%20b%2Bc%252F%2F%23%3F"},
      {"\n\x01\x7f", "?rtcId=%0A%01%7F"},
      {"中", "?rtcId=%E4%B8%AD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rtcId);
    EXPECT_EQ(std::string("http://127.0.0.1:4000/token") + c.query,
              tokenRequestUrl("http://127.0.0.1:4000/token", c.rtcId));
  }
}

TEST(HostSettingsTest, UserIdsAreShortPlainNames) {
  for (const char* good : {"alice", "Bob_2", "a.b-c"}) {
    EXPECT_TRUE(isHostUserId(good)) << good;
  }
  // An empty id, 65 characters, a space, "&" or "=", a slash, and non-ASCII bytes are each
  // refused.
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("a b"), std::string("a&b=c"),
                                std::string("al/ice"), std::string("\xE5\xAD\x97")}) {
    EXPECT_FALSE(isHostUserId(bad)) << bad;
  }
}

}  // namespace
}  // namespace doridoraz
