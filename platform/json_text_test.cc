/*
 * Checks the compact and pretty texts against fixed examples, against JsonCpp's stream writer on
 * many random values, and against reading them back. It also checks that a value appended alone is
 * written as it would be inside a list, that comments are left out, that non-containers and
 * non-finite numbers are refused, and that quoting reads back as the same bytes.
 */
#include "platform/json_text.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace doridoraz {
namespace {

// A parse failure is recorded as a failed expectation along with the text, but the value is
// returned all the same.
Json::Value parsed(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
  return value;
}

Json::Value sample() {
  Json::Value value(Json::objectValue);
  // UTF-8, a slash and quotes, to check that the first two are written unchanged and the quotes
  // escaped.
  value["name"] = "通话/\"x\"";
  value["count"] = Json::Int64{1} << 40;
  value["flag"] = true;
  value["list"].append(1.5);
  value["list"].append(Json::Value(Json::objectValue));
  return value;
}

TEST(JsonTextTest, CompactTextIsOneLineAndReadsBack) {
  const std::optional<std::string> text = compactJsonText(sample());
  ASSERT_TRUE(text);
  // Members come out in key order (count, flag, list, name), 1 << 40 is 1099511627776, and the
  // UTF-8 and the "/" are kept as they are.
  EXPECT_EQ(R"({"count":1099511627776,"flag":true,"list":[1.5,{}],"name":"通话/\"x\""})", *text);
  EXPECT_EQ(sample(), parsed(*text));
}

TEST(JsonTextTest, PrettyTextIsIndentedByTwoAndReadsBack) {
  Json::Value value(Json::objectValue);
  value["b"]["c"] = "d";
  value["a"] = 1;
  const std::optional<std::string> text = prettyJsonText(value);
  ASSERT_TRUE(text);
  // A nested object opens on a line of its own after "b" :, and there is no line feed after the
  // last brace.
  EXPECT_EQ("{\n  \"a\" : 1,\n  \"b\" : \n  {\n    \"c\" : \"d\"\n  }\n}", *text);
  EXPECT_EQ(sample(), parsed(*prettyJsonText(sample())));
}

// JsonCpp's own stream writer with the platform's settings: the layout both texts keep.
std::string jsonCppText(const Json::Value& value, const char* indentation) {
  // No commentStyle is set here, so this reference suits only values that carry no comments, as
  // the random ones do not.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = indentation;
  builder["emitUTF8"] = true;
  std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  std::ostringstream out;
  writer->write(value, &out);
  return out.str();
}

// A value of every kind, nested up to depth levels.
Json::Value randomValue(std::mt19937& random, int depth) {
  static const std::vector<std::string> kTexts = {"",           "plain",       "通话 ü",      "quote \" \\",
                                                  "tab\tline\n", "/slash/",     "\x7f del", std::string("nul\0in", 6),
                                                  "\x01\x1f",    "{\"k\":[1]}"};
  // At depth 0 only kinds 0 to 6 come up (scalars and empty containers), which ends the recursion;
  // 7 and 8 build objects, and 9 builds arrays.
  const int kind = static_cast<int>(random() % (depth > 0 ? 10 : 7));
  switch (kind) {
    case 0: return Json::Value();
    // random() gives 32-bit unsigned numbers, so subtracting 2^31 yields negative and positive
    // integers alike.
    case 1: return Json::Value(static_cast<Json::Int64>(random()) - (Json::Int64{1} << 31));
    // Values near the top of the 64-bit unsigned range, most of them beyond the largest Int64, so
    // they stay unsigned.
    case 2: return Json::Value(Json::UInt64{0xFFFFFFFFFFFFFFFF} - random());
    case 3: {
      // All finite, varying in sign, exponent and number of digits, so both writers have to agree
      // on each number's digits.
      const double reals[] = {0.0, -0.0, 1.5, -2.25e-300, 1e300, 3.0, 0.1, 123456789.123456789, 1e21};
      return Json::Value(reals[random() % std::size(reals)]);
    }
    case 4: return Json::Value(kTexts[random() % kTexts.size()]);
    case 5: return Json::Value(random() % 2 == 0);
    case 6: return Json::Value(random() % 2 == 0 ? Json::arrayValue : Json::objectValue);
    case 7:
    case 8: {
      Json::Value object(Json::objectValue);
      const int members = static_cast<int>(random() % 4);
      for (int i = 0; i < members; ++i) {
        // The index suffix makes each member's key end differently, so no member overwrites
        // another and the object has exactly members members.
        object[kTexts[random() % kTexts.size()] + std::to_string(i)] = randomValue(random, depth - 1);
      }
      return object;
    }
    default: {
      Json::Value array(Json::arrayValue);
      const int elements = static_cast<int>(random() % 4);
      for (int i = 0; i < elements; ++i) {
        array.append(randomValue(random, depth - 1));
      }
      return array;
    }
  }
}

TEST(JsonTextTest, TextsAreByteForByteThoseOfJsonCppsWriter) {
  // A fixed seed, so a failing value comes back on every run.
  std::mt19937 random(20240611);
  for (int round = 0; round < 2000; ++round) {
    Json::Value value = randomValue(random, 4);
    // Scalars are skipped, since both texts are refused for them.
    if (!value.isObject() && !value.isArray()) {
      continue;
    }
    SCOPED_TRACE(jsonCppText(value, ""));
    // The expectation compares a string with an optional, which holds only when the optional holds
    // that same text.
    EXPECT_EQ(jsonCppText(value, ""), compactJsonText(value));
    EXPECT_EQ(jsonCppText(value, "  "), prettyJsonText(value));
  }
}

// A value appended alone is written as it is written within an array: scalars too.
TEST(JsonTextTest, AnAppendedValueIsWrittenAsWithinItsContainer) {
  std::mt19937 random(20240612);
  for (int round = 0; round < 500; ++round) {
    const Json::Value value = randomValue(random, 3);
    Json::Value list(Json::arrayValue);
    list.append(value);
    const std::optional<std::string> inList = compactJsonText(list);
    ASSERT_TRUE(inList);
    // Putting brackets around the appended value must give exactly the compact text of the
    // one-element list.
    std::string out = "[";
    ASSERT_TRUE(appendCompactJsonText(value, out));
    EXPECT_EQ(*inList, out + "]");
  }
  std::string out;
  EXPECT_FALSE(appendCompactJsonText(Json::Value(std::numeric_limits<double>::infinity()), out));
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string text = "{\"a\": 1 /* kept */}";
  Json::Value commented;
  ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &commented, nullptr));
  // The default builder keeps the block comment on the value it reads, so the direct writer gives
  // up and returns false.
  EXPECT_FALSE(appendCompactJsonText(commented, out));
}

TEST(JsonTextTest, CommentsThatAValueKeptFromItsTextAreNotWritten) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The text "b": 1 lies inside the line comment, so the value read holds only a and b: 2, with
  // comments attached.
  const std::string text = "{\"a\": \"x\" // ends here \"b\": 1\n, /* c */ \"b\": 2}";
  Json::Value value;
  ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr));
  // Neither comment is written back; written, the // comment would swallow whatever follows it on
  // its line.
  EXPECT_EQ(R"({"a":"x","b":2})", compactJsonText(value));
  EXPECT_EQ("{\n  \"a\" : \"x\",\n  \"b\" : 2\n}", prettyJsonText(value));
}

TEST(JsonTextTest, RefusesWhatJsonCannotHold) {
  Json::Value nan(Json::objectValue);
  nan["x"]["y"].append(std::numeric_limits<double>::quiet_NaN());
  Json::Value infinity(Json::arrayValue);
  infinity.append(std::numeric_limits<double>::infinity());
  // Null, a string and a number are not containers; the NaN sits two levels deep and is still
  // refused.
  for (const Json::Value& value : {Json::Value(), Json::Value("text"), Json::Value(3), nan, infinity}) {
    SCOPED_TRACE(value.toStyledString());
    EXPECT_FALSE(compactJsonText(value));
    EXPECT_FALSE(prettyJsonText(value));
  }
  // An empty array is still a container and is written as "[]".
  EXPECT_EQ("[]", compactJsonText(Json::Value(Json::arrayValue)));
}

TEST(JsonTextTest, QuotedTextReadsBackAsTheSameString) {
  const std::vector<std::string> texts = {"", "plain", "quote \" and \\ backslash", "tab\tline\nfeed\r\b\f",
                                          std::string("\x01\x1f\x7f", 3), "名前 ü"};
  for (const std::string& text : texts) {
    std::string quoted;
    appendJsonQuoted(text, quoted);
    Json::Value read;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(quoted.data(), quoted.data() + quoted.size(), &read, &errors)) << quoted;
    EXPECT_EQ(text, read.asString()) << quoted;
    // Line feed, carriage return, tab and \x01 all have to come out escaped, never as raw bytes.
    EXPECT_EQ(std::string::npos, quoted.find_first_of(std::string("\n\r\t\x01", 4))) << "raw control character";
  }
}

}  // namespace
}  // namespace doridoraz
