/*
 * Tests the clock skew and the HTTP date text in both directions. A mock time environment fixes
 * the device clock, and each test ends with the skew reset to zero because it is shared by the
 * whole process.
 */
#include "storage/NSDate_BLB.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/mock_time.h"

namespace doridoraz {
namespace {

class NSDateBLBTest : public ::testing::Test {
 protected:
  MockTimeEnvironment env_;
  void TearDown() override { blb_setClockSkew(0); }
};

TEST_F(NSDateBLBTest, SkewMovesTheServiceTimeAgainstTheDeviceClock) {
  const int64_t now = env_.clock().nowMs();
  // With no skew, the service time equals the device clock.
  EXPECT_EQ(now, blb_clockSkewFixedDate());
  blb_setClockSkew(30);
  EXPECT_EQ(now - 30'000, blb_clockSkewFixedDate());
  blb_setClockSkew(-1.5);
  // A negative skew means the device is behind, so the service time is later.
  EXPECT_EQ(now + 1'500, blb_clockSkewFixedDate());
  EXPECT_EQ(-1.5, blb_clockSkew());
}

TEST_F(NSDateBLBTest, HttpDateIsInGmtWithEnglishNamesWhateverTheZone) {
  // A zone nine hours east of GMT, to show that output ignores the local zone.
  setenv("TZ", "JST-9", 1);
  tzset();
  struct Case {
    int64_t ms;
    const char* text;
  };
  constexpr Case kCases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {999, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {1'577'934'245'678, "Thu, 02 Jan 2020 03:04:05 GMT"},
      {951'782'400'000, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, blb_asStringValue(c.ms));
  }
  EXPECT_EQ(0, blb_dateFromString("Thu, 01 Jan 1970 00:00:00 GMT"));
  // A round trip loses the milliseconds.
  EXPECT_EQ(1'577'934'245'000, blb_dateFromString(blb_asStringValue(1'577'934'245'678)));
}

TEST_F(NSDateBLBTest, DateTextsParseOrGiveNothing) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  const Case kCases[] = {
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951'782'400'000},
      {"tue, 29 feb 2000 00:00:00 UTC", 951'782'400'000},
      {"Tue, 29 Feb 2000 08:00:00 GMT+08:00", 951'782'400'000},
      {"Mon, 28 Feb 2000 19:00:00 GMT-0500", 951'782'400'000},
      {"Tue, 29 Feb 2001 00:00:00 GMT", std::nullopt},  // no such day
      {"Tue, 01 Jan 2000 24:00:00 GMT", std::nullopt},
      {"Tue, 01 Foo 2000 00:00:00 GMT", std::nullopt},
      {"Tue, 01 Jan 2000 00:00:00 PST", std::nullopt},
      {"Tue, 01 Jan 2000 00:00:00", std::nullopt},
      {"Tue, 01 Jan 2000 00:00:00 GMT trailing", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.ms, blb_dateFromString(c.text));
  }
}

}  // namespace
}  // namespace doridoraz
