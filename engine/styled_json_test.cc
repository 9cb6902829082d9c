/*
 * Checks that styledJsonText gives exactly what Json::Value::toStyledString gives. It uses fixed
 * values, bytes that JsonCpp quotes itself, commented values and 2000 random trees. Each case
 * compares the two texts directly, so any difference in indentation, quoting, number format or
 * member order fails.
 */
#include "engine/styled_json.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace doridoraz {
namespace {

// A parse failure is reported but still returns the value, so the case list keeps building.
Json::Value parsed(const char* text) {
  Json::Value value;
  EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
  return value;
}

TEST(StyledJsonTest, WritesWhatTheStyledWriterWrites) {
  // Covers the extreme integers, negative zero, NaN, infinity, escape-heavy texts and names that
  // sort differently by case.
  const Json::Value cases[] = {
      Json::Value(),
      Json::Value(Json::objectValue),
      Json::Value(Json::arrayValue),
      Json::Value("plain"),
      Json::Value(-7),
      Json::Value(std::numeric_limits<Json::LargestInt>::min()),
      Json::Value(std::numeric_limits<Json::LargestUInt>::max()),
      Json::Value(0.1),
      Json::Value(-0.0),
      Json::Value(1e300),
      Json::Value(3.0),
      Json::Value(std::nan("")),
      Json::Value(-std::numeric_limits<double>::infinity()),
      Json::Value(true),
      parsed(R"({"api": "joinChannel", "data": {"channelId": "c1", "userInfo": {"userId": "u"}}, "seqId": "1"})"),
      parsed(R"({"list": [1, 2.5, -3, true, null, "x"], "nested": {"deep": [{"a": {}}, [], [[1], [2, [3]]]]}})"),
      parsed(R"([{"a": 1}, {}, [], "s", {"b": [{}]}])"),
      parsed(R"({"sdp": "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n\t\"quoted\" back\\slash\b\f"})"),
      parsed(R"({"text": "\u4e2d\u56fd \u00e9 \ud83d\udcde", "ctl": "\u0001\u001f\u007f", "key\nwith\"escapes": 1})"),
      parsed(R"({"B": 1, "a": 2, "": 3, "aa": 4, "A": 5, "b": {"z": [], "y": {}}})"),
  };
  for (const auto& value : cases) {
    // The trace prints the expected text, so a failure shows both sides.
    SCOPED_TRACE(value.toStyledString());
    EXPECT_EQ(value.toStyledString(), styledJsonText(value));
  }
}

TEST(StyledJsonTest, BytesJsonCppQuotesItselfComeOutAsItQuotesThem) {
  const std::string texts[] = {
      std::string("a\0b", 3),      // a zero byte and nothing else to escape
      std::string("\xC3(\0x", 4),  // a zero byte beside a broken sequence: left whole to JsonCpp
      "\xC3\xA9t\xC3\xA9",         // two-byte sequences
      "\xE4\xB8",                  // cut short
      "\xC3"
      "A",                 // a lead byte followed by ASCII
      "\xF0\x9F\x93\x9E",  // past the basic plane
      "\xFF\xFE",          // never valid
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    Json::Value value;
    // The text goes in as a value and as a member name, checking the value path and the name path
    // of the quoting.
    value["k"] = text;
    value[text] = "v";
    EXPECT_EQ(value.toStyledString(), styledJsonText(value));
  }
}

TEST(StyledJsonTest, CommentedValuesAreLeftToJsonCpp) {
  Json::Value value = parsed(R"({"a": [1, 2], "b": "c"})");
  // A comment on a nested element and one on the root make the writer fall back to JsonCpp.
  value["a"][1].setComment(std::string("// two"), Json::commentAfterOnSameLine);
  value.setComment(std::string("// root"), Json::commentBefore);
  EXPECT_EQ(value.toStyledString(), styledJsonText(value));
}

// Random trees of every value type, with random bytes in texts and names.
class RandomJson {
 public:
  explicit RandomJson(unsigned seed) : random_(seed) {}

  Json::Value value(int depth) {
    // Past depth 4 only the six scalar kinds can come, which bounds how deep a tree grows.
    switch (random_() % (depth > 4 ? 6 : 8)) {
      case 0:
        return Json::Value();
      case 1:
        // Subtracts 2^31 from a 32-bit draw, giving signed values across the int32 range.
        return Json::Value(static_cast<Json::LargestInt>(random_()) - Json::LargestInt{1} * (1 << 30) * 2);
      case 2:
        // Joins two 32-bit draws into one 64-bit unsigned value.
        return Json::Value(static_cast<Json::LargestUInt>(random_()) << 32 | random_());
      case 3:
        // Scales a draw near ±2e9 by a power of two from -40 to 39, giving fractions and large
        // magnitudes.
        return Json::Value(std::ldexp(static_cast<double>(random_()) - 2e9, static_cast<int>(random_() % 80) - 40));
      case 4:
        return Json::Value(text());
      case 5:
        return Json::Value(random_() % 2 == 0);
      case 6: {
        Json::Value array(Json::arrayValue);
        for (unsigned i = random_() % 5; i > 0; --i) {
          array.append(value(depth + 1));
        }
        return array;
      }
      default: {
        Json::Value object(Json::objectValue);
        for (unsigned i = random_() % 5; i > 0; --i) {
          object[text()] = value(depth + 1);
        }
        return object;
      }
    }
  }

 private:
  std::string text() {
    // The pieces mix plain ASCII, characters that need escaping, control bytes, multi-byte and
    // broken sequences and a zero byte.
    static const std::string kPieces[] = {"a",
                                          "Z",
                                          " ",
                                          "\"",
                                          "\\",
                                          "/",
                                          "\n",
                                          "\r",
                                          "\t",
                                          "\x01",
                                          "\x7F",
                                          "\xC3\xA9",
                                          "\xE4\xB8\xAD",
                                          "\xF0\x9F\x93\x9E",
                                          "\xFF",
                                          std::string(1, '\0')};
    std::string result;
    // Up to 7 pieces, and possibly none, so empty texts and empty names occur too.
    for (unsigned i = random_() % 8; i > 0; --i) {
      result += kPieces[random_() % std::size(kPieces)];
    }
    return result;
  }

  std::mt19937 random_;
};

TEST(StyledJsonTest, RandomTreesComeOutAsTheStyledWriterWritesThem) {
  // A fixed seed makes every run build the same trees, so a failing tree number repeats.
  RandomJson generator(20240611);
  for (int i = 0; i < 2000; ++i) {
    const Json::Value value = generator.value(0);
    // ASSERT stops at the first mismatch and names its tree.
    ASSERT_EQ(value.toStyledString(), styledJsonText(value)) << "tree " << i;
  }
}

}  // namespace
}  // namespace doridoraz
