#include "platform/json_value_count.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace doridoraz {
namespace {

using namespace std::string_view_literals;

constexpr size_t kNoLimit = std::numeric_limits<size_t>::max() - 1;

// The values of a tree that a reader built, the root among them.
size_t treeValues(const Json::Value& value) {
  size_t count = 1;
  for (const Json::Value& child : value) {
    count += treeValues(child);
  }
  return count;
}

struct CountCase {
  std::string_view text;
  size_t values;
  // Whether the count is the number of values a lenient reader builds (false: more, as the header says).
  bool exact;
};

constexpr CountCase kCountCases[] = {
    {"0", 1, true},
    {"[]", 1, true},
    {"{}", 1, true},
    {"[0]", 2, true},
    {" [ 0 , 1 , 2 ] ", 4, true},
    {"[[],{},[0]]", 5, true},
    {R"({"a": 1, "b": [true, null], "c": {}})", 6, true},
    // Names are not values, and nothing inside a string counts: commas, brackets, escaped quotes.
    {R"({"a,[{": "b,c]}", "d": "\"],[", "e": "x\\"})", 4, true},
    // Comments are skipped, in an empty object too, whatever they hold.
    {"[1 /* , [ \" */ , 2 // ,, \"\n ]", 3, true},
    {"{ // 0, 0\r\n }", 1, true},
    // A comment closes at the first "*/" after its opening "/*", never at the "*" of that opening.
    {"[0 /*/ , 0 */, 0]", 3, true},
    // A zero byte ends the text, but not inside a string or a comment.
    {"[0, \"\0,\"] \0 [0, 0]"sv, 3, true},
    {"[0 /* \0, */, 0]"sv, 3, true},
    // Lenient readers take trailing commas and repeated names: each is counted.
    {"[1, 2,]", 4, false},
    {R"({"a": 1, "a": 2})", 3, false},
};

TEST(JsonValueCountTest, CountsEveryValueOutsideStringsAndComments) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (const CountCase& c : kCountCases) {
    const std::string text(c.text);
    SCOPED_TRACE(text);
    EXPECT_EQ(c.values, countJsonValues(text, kNoLimit));
    Json::Value tree;
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &tree, nullptr));
    if (c.exact) {
      EXPECT_EQ(c.values, treeValues(tree));
    } else {
      EXPECT_LT(treeValues(tree), c.values);
    }
  }
}

// Counted all the same, though no reader takes them: cut texts, a lone slash, a comment in an empty array.
TEST(JsonValueCountTest, TextThatNoReaderTakesIsCountedAsFarAsItGoes) {
  const std::pair<const char*, size_t> cases[] = {
      {"", 1},       {"[0, 0", 3},      {R"(["a, b)", 2},      {R"(["a\)", 2}, {"[0, /* 0, 0", 3},
      {"[0, //", 3}, {"[0 / 0, 0]", 3}, {"[ /* 0, 0 */ ]", 1},
  };
  for (const auto& [text, values] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(values, countJsonValues(text, kNoLimit));
  }
}

TEST(JsonValueCountTest, StopsOnePastTheLimit) {
  const std::string text = "[0,0,0]";  // four values
  const std::pair<size_t, size_t> cases[] = {{0, 1}, {2, 3}, {3, 4}, {4, 4}, {100, 4}};
  for (const auto& [limit, counted] : cases) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(counted, countJsonValues(text, limit));
  }
}

}  // namespace
}  // namespace doridoraz
