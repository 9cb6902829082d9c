/*
 * Checks that each accessor answers only for its own kind, that every integer has one stored form
 * whatever type built it, and that find sees entries added through the mutable dictionary
 * accessor.
 */
#include "platform/plist_value.h"

#include <gtest/gtest.h>

#include <limits>

namespace doridoraz {
namespace {

TEST(PlistValueTest, AccessorsAnswerOnlyForTheirKind) {
  using Kind = PlistValue::Kind;
  // Holds one value of each Kind, in the same order as kinds below. The date is the epoch and the
  // dictionary is empty.
  const PlistValue values[] = {"text",
                               int64_t{-7},
                               2.5,
                               true,
                               PlistValue::Data{"b"},
                               PlistValue::Date{},
                               PlistValue::Array{},
                               PlistValue::Dictionary{}};
  const Kind kinds[] = {Kind::kString, Kind::kInteger, Kind::kReal,  Kind::kBool,
                        Kind::kData,   Kind::kDate,    Kind::kArray, Kind::kDictionary};
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(i);
    const PlistValue& v = values[i];
    EXPECT_EQ(kinds[i], v.kind());
    EXPECT_EQ(kinds[i] == Kind::kString, v.asString() != nullptr);
    EXPECT_EQ(kinds[i] == Kind::kInteger, v.asInteger().has_value());
    // asReal alone answers for two kinds, because integers convert to reals.
    EXPECT_EQ(kinds[i] == Kind::kInteger || kinds[i] == Kind::kReal, v.asReal().has_value());
    EXPECT_EQ(kinds[i] == Kind::kBool, v.asBool().has_value());
    EXPECT_EQ(kinds[i] == Kind::kData, v.asData() != nullptr);
    EXPECT_EQ(kinds[i] == Kind::kDate, v.asDate().has_value());
    EXPECT_EQ(kinds[i] == Kind::kArray, v.asArray() != nullptr);
    EXPECT_EQ(kinds[i] == Kind::kDictionary, v.asDictionary() != nullptr);
    // find answers nullptr for every kind here, the empty dictionary included.
    EXPECT_EQ(nullptr, v.find("x"));
  }
  // Data is never text, and text never data.
  EXPECT_NE(PlistValue("b"), PlistValue(PlistValue::Data{"b"}));
}

TEST(PlistValueTest, EachIntegerHasOneForm) {
  constexpr uint64_t kUnsignedMax = std::numeric_limits<uint64_t>::max();
  constexpr int64_t kSignedMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(PlistValue(5), PlistValue(uint64_t{5}));
  // The int64 maximum still fits the signed form, so both are stored as int64_t and compare equal.
  EXPECT_EQ(PlistValue(kSignedMax), PlistValue(uint64_t{kSignedMax}));
  // -1 is stored signed and the uint64 maximum unsigned; they are different alternatives, so they
  // are unequal.
  EXPECT_NE(PlistValue(-1), PlistValue(kUnsignedMax));
  EXPECT_NE(PlistValue(1), PlistValue(1.0));
  // true goes to the bool constructor, since the unsigned template excludes bool, and an integer
  // never equals a bool.
  EXPECT_NE(PlistValue(1), PlistValue(true));

  struct IntegerCase {
    PlistValue value;
    std::optional<int64_t> signedValue;
    std::optional<uint64_t> unsignedValue;
  };
  // Each row gives a value, then what asInteger and asUnsigned should give for it. The rows cover
  // zero, -1, the int64 minimum and maximum, one above that maximum, and the uint64 maximum.
  const IntegerCase cases[] = {
      {PlistValue(0), 0, 0u},
      {PlistValue(-1), -1, std::nullopt},
      {PlistValue(std::numeric_limits<int64_t>::min()), std::numeric_limits<int64_t>::min(), std::nullopt},
      {PlistValue(kSignedMax), kSignedMax, uint64_t{kSignedMax}},
      {PlistValue(uint64_t{kSignedMax} + 1), std::nullopt, uint64_t{kSignedMax} + 1},
      {PlistValue(kUnsignedMax), std::nullopt, kUnsignedMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unsignedValue.value_or(0));
    EXPECT_EQ(c.signedValue, c.value.asInteger());
    EXPECT_EQ(c.unsignedValue, c.value.asUnsigned());
  }
}

TEST(PlistValueTest, FindLooksUpDictionaryEntries) {
  PlistValue dict = PlistValue::Dictionary{{"a", 1}, {"b", PlistValue::Array{"x"}}};
  ASSERT_NE(nullptr, dict.find("a"));
  EXPECT_EQ(1, dict.find("a")->asInteger());
  EXPECT_EQ(nullptr, dict.find("c"));
  // The non-const accessor lets the dictionary be edited in place, and find sees the new entry.
  dict.asDictionary()->insert_or_assign("c", "added");
  EXPECT_EQ("added", *dict.find("c")->asString());
}

}  // namespace
}  // namespace doridoraz
