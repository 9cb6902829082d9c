/*
 * Checks that a participant-style JSON object survives the trip to a property list and back, that
 * any null fails, and how data and dates come out.
 */
#include "platform/plist_json.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <limits>
#include <memory>

namespace doridoraz {
namespace {

Json::Value parseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  // A parse failure is reported, but the test goes on with whatever value was read.
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
  return value;
}

TEST(PlistJsonTest, ParticipantDictionaryRoundTrips) {
  Json::Value participant = parseJson(R"({
    "rtcId": "1001", "uuid": "", "isPstn": true, "isMute": false, "volume": 0.25,
    "joined": -3, "crc64": 18446744073709551615, "tags": ["a", {"b": []}], "extra": {}
  })");
  auto plist = plistFromJson(participant);
  ASSERT_TRUE(plist.ok()) << plist.result().message();
  EXPECT_EQ(true, plist->find("isPstn")->asBool());
  // The uint64 maximum cannot be held signed, so it stays unsigned through plistFromJson.
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), plist->find("crc64")->asUnsigned());
  EXPECT_EQ(participant, jsonFromPlist(*plist));
}

TEST(PlistJsonTest, NullCannotBeStored) {
  for (const char* text : {"null", R"({"a": null})", R"({"a": [1, null]})"}) {
    SCOPED_TRACE(text);
    auto plist = plistFromJson(parseJson(text));
    // The null is met at the top, inside an object and inside an array, and each time the same
    // message reaches the caller.
    ASSERT_FALSE(plist.ok());
    EXPECT_EQ("a property list cannot hold null", plist.result().message());
  }
}

TEST(PlistJsonTest, DataAndDatesBecomeTextAndSeconds) {
  PlistValue value = PlistValue::Dictionary{
      {"data", PlistValue::Data{"hello"}},
      {"date", PlistValue::Date{std::chrono::seconds(1700000000)}},
  };
  Json::Value json = jsonFromPlist(value);
  EXPECT_EQ("aGVsbG8=", json["data"].asString());
  EXPECT_EQ(1700000000, json["date"].asInt64());
}

}  // namespace
}  // namespace doridoraz
