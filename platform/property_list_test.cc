/*
 * Tests the property list module. One value holding every kind and edge case must survive text and
 * file round trips, and the written XML must match an exact text. Hand-written text with comments,
 * CDATA, signs, padding and split Base64 must read, and malformed inputs and deep nesting must
 * fail with messages naming the cause. The array and dictionary readers must fall back to empty
 * containers, a file must be owner-only and survive a failed replace, and text holding a NUL must
 * be refused. The fixture owns a temporary directory.
 */
#include "platform/property_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "platform/atomic_file.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

constexpr uint64_t kUnsignedMax = std::numeric_limits<uint64_t>::max();
constexpr int64_t kSignedMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kSignedMin = std::numeric_limits<int64_t>::min();

// Builds a UTC date from a calendar day plus a time of day.
PlistValue::Date date(std::chrono::year_month_day day, std::chrono::seconds time) { return sys_days(day) + time; }

// One value of every kind and edge, nested.
PlistValue everyKind() {
  using std::chrono::year;
  using Dict = PlistValue::Dictionary;
  using Array = PlistValue::Array;
  // The edge values include an empty string, a whitespace-only string, "\r\n", markup characters,
  // integers on both sides of the int64 maximum, infinity, Data holding NUL bytes, dates before
  // 1970 and on a leap day, an empty key and deep nesting.
  return Dict{
      {"strings", Array{"plain", "", "  spaces  ", "\t\n", "a\r\nb", "<tag> & \"quotes\" 'apostrophes'",
                        "ünïcødé 中文 ✓", "\x01\x1f control"}},
      {"integers", Array{0, -1, 1, kSignedMin, kSignedMax, uint64_t{kSignedMax} + 1, kUnsignedMax}},
      {"reals", Array{0.0, -0.5, 0.1, 1e300, -2.5e-300, std::numeric_limits<double>::infinity(), 3.0}},
      {"bools", Array{true, false}},
      {"data", Array{PlistValue::Data{""}, PlistValue::Data{std::string("\0\xff\x10 bytes", 9)}}},
      {"dates", Array{date(year(1970) / 1 / 1, 0s), date(year(2038) / 1 / 19, 3h + 14min + 8s),
                      date(year(1969) / 12 / 31, 23h + 59min + 59s), date(year(2000) / 2 / 29, 12h)}},
      {"empty array", Array{}},
      {"empty dict", Dict{}},
      {"nested", Array{Dict{{"partNum", 1}, {"eTag", "\"abc\""}, {"size", 1048576}, {"crc64", kUnsignedMax}},
                       Array{Array{Dict{{"deep", Array{1}}}}}}},
      {"", "empty key"},
      {"key with <markup> & ünïcødé", "x"},
  };
}

class PropertyListTest : public ::testing::Test {
 protected:
  // Clears the before-rename hook even when a test fails before clearing it, so the hook cannot
  // affect later tests.
  ~PropertyListTest() override { setBeforeRenameHookForTesting(nullptr); }

  ScopedTempDir dir_;
};

TEST_F(PropertyListTest, EveryKindSurvivesTextAndFileRoundTrips) {
  PlistValue original = everyKind();
  auto text = propertyListText(original);
  ASSERT_TRUE(text.ok()) << text.result().message();
  auto parsed = parsePropertyList(*text);
  ASSERT_TRUE(parsed.ok()) << parsed.result().message();
  // The written text is streamed on failure so that a mismatch can be seen.
  EXPECT_EQ(original, *parsed) << *text;

  std::string path = dir_.file("requestId.plist");
  ASSERT_TRUE(writePropertyListFile(path, original).ok());
  auto read = readPropertyListFile(path);
  ASSERT_TRUE(read.ok()) << read.result().message();
  EXPECT_EQ(original, *read);

  // The largest unsigned value stays unsigned, and reads back through the accessors.
  const PlistValue& crc = read->find("nested")->asArray()->at(0).asDictionary()->at("crc64");
  EXPECT_EQ(kUnsignedMax, crc.asUnsigned());
  // The largest uint64 does not fit in int64, so asInteger gives nullopt.
  EXPECT_EQ(std::nullopt, crc.asInteger());
  // NaN is never equal to itself, so it is checked with isnan and not compared inside everyKind.
  EXPECT_TRUE(std::isnan(*parsePropertyList("<plist><real>nan</real></plist>")->asReal()));
}

TEST_F(PropertyListTest, WritesThePlatformXmlForm) {
  auto text = propertyListText(PlistValue::Array{"id-1", 2, true});
  ASSERT_TRUE(text.ok());
  // pugixml writes an empty element as "<true />" with a space, and the DOCTYPE holds only the
  // name plist.
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist>\n"
      "<plist version=\"1.0\">\n"
      "\t<array>\n"
      "\t\t<string>id-1</string>\n"
      "\t\t<integer>2</integer>\n"
      "\t\t<true />\n"
      "\t</array>\n"
      "</plist>\n",
      *text);
}

TEST_F(PropertyListTest, ReadsHandWrittenText) {
  // This text exercises a PUBLIC DOCTYPE, a comment before the value, an integer padded with
  // spaces, a '+' sign, Base64 split over indented lines, both empty forms of true and false,
  // CDATA, an empty string and the int64 minimum.
  const char* text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "http://www.example.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<!-- part infos of one upload -->
<dict>
	<key>1</key>
	<dict>
		<key>partNum</key>
		<integer> 1 </integer>
		<key>eTag</key>
		<string>&quot;5D41402ABC4B2A76B9719D911017C592&quot;</string>
		<key>size</key>
		<integer>+262144</integer>
		<key>crc64</key>
		<integer>18446744073709551615</integer>
	</dict>
	<key>when</key>
	<date>2024-01-31T08:00:00Z</date>
	<key>blob</key>
	<data>
	aGVsbG8g
	d29ybGQ=
	</data>
	<key>list</key>
	<array>
		<real>-1.5e3</real>
		<false/>
		<true></true>
		<string><![CDATA[<not markup>]]></string>
		<string/>
		<integer>-9223372036854775808</integer>
	</array>
</dict>
</plist>
)";
  auto parsed = parsePropertyList(text);
  ASSERT_TRUE(parsed.ok()) << parsed.result().message();
  const PlistValue* part = parsed->find("1");
  ASSERT_NE(nullptr, part);
  EXPECT_EQ(1, part->find("partNum")->asInteger());
  EXPECT_EQ("\"5D41402ABC4B2A76B9719D911017C592\"", *part->find("eTag")->asString());
  EXPECT_EQ(262144, part->find("size")->asInteger());
  EXPECT_EQ(kUnsignedMax, part->find("crc64")->asUnsigned());
  EXPECT_EQ(date(std::chrono::year(2024) / 1 / 31, 8h), parsed->find("when")->asDate());
  // The two Base64 lines are joined once their whitespace is removed.
  EXPECT_EQ("hello world", parsed->find("blob")->asData()->bytes);
  EXPECT_EQ((PlistValue::Array{-1500.0, false, true, "<not markup>", "", kSignedMin}),
            *parsed->find("list")->asArray());
}

TEST_F(PropertyListTest, RefusesTextThatIsNoPropertyList) {
  struct RefusedCase {
    std::string text;
    const char* why;
  };
  // Each why need only appear in the message; the first three come from pugixml's own description.
  const RefusedCase cases[] = {
      {"", "No document element found"},
      {"not xml", "No document element found"},
      {"<plist><array>", "Start-end tags mismatch"},
      {"<dict></dict>", "root element is <dict>, not <plist>"},
      {"<plist version=\"1.0\"></plist>", "<plist> holds no value"},
      {"<plist><set/></plist>", "unknown element <set>"},
      {"<plist><dict><key>a</key></dict></plist>", "key \"a\" without a value"},
      {"<plist><dict><string>a</string></dict></plist>", "<string> where a <key> belongs"},
      {"<plist><integer></integer></plist>", "<integer> with a value that does not read as one"},
      {"<plist><integer>12a</integer></plist>", "<integer> with a value"},
      {"<plist><integer>0x10</integer></plist>", "<integer> with a value"},
      {"<plist><integer>18446744073709551616</integer></plist>", "<integer> with a value"},
      {"<plist><integer>-9223372036854775809</integer></plist>", "<integer> with a value"},
      {"<plist><integer>+-1</integer></plist>", "<integer> with a value"},
      {"<plist><real>1.5x</real></plist>", "<real> with a value"},
      {"<plist><data>Zm9v!</data></plist>", "<data> with a value"},
      {"<plist><data>Zm9vY</data></plist>", "<data> with a value"},
      {"<plist><date>2024-02-30T00:00:00Z</date></plist>", "<date> with a value"},
      {"<plist><date>2024-01-01T24:00:00Z</date></plist>", "<date> with a value"},
      {"<plist><date>2024-01-01 00:00:00</date></plist>", "<date> with a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto parsed = parsePropertyList(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(std::string::npos, parsed.result().message().find(c.why)) << parsed.result().message();
    // rfind at position 0 checks that the message starts with the prefix.
    EXPECT_EQ(0u, parsed.result().message().rfind("property list: ", 0));
  }

  // 300 nested arrays parse as XML but exceed 256 levels, so readValue fails at depth 257.
  std::string deep;
  for (int i = 0; i < 300; ++i) {
    deep += "<array>";
  }
  for (int i = 0; i < 300; ++i) {
    deep += "</array>";
  }
  auto tooDeep = parsePropertyList("<plist>" + deep + "</plist>");
  ASSERT_FALSE(tooDeep.ok());
  EXPECT_NE(std::string::npos, tooDeep.result().message().find("nested deeper than 256 levels"));
}

TEST_F(PropertyListTest, MissingOrCorruptFileReadsAsEmpty) {
  std::string path = dir_.file("msgid.plist");
  auto missing = readPropertyListFile(path);
  // A missing file fails with the code ENOENT rather than some other error.
  EXPECT_EQ(ENOENT, missing.result().code());
  EXPECT_TRUE(readPropertyListArray(path).empty());
  EXPECT_TRUE(readPropertyListDictionary(path).empty());

  // An empty file, text cut off mid-element and bytes that are not UTF-8 all fail to parse.
  for (const char* corrupt : {"", "<plist><array><string>cut", "\xff\xfe garbage"}) {
    SCOPED_TRACE(corrupt);
    ASSERT_TRUE(writeFileAtomically(path, corrupt).ok());
    EXPECT_TRUE(readPropertyListArray(path).empty());
    EXPECT_TRUE(readPropertyListDictionary(path).empty());
  }

  // A file of the other kind reads as empty too.
  ASSERT_TRUE(writePropertyListFile(path, PlistValue::Array{"m1", "m2"}).ok());
  EXPECT_EQ((PlistValue::Array{"m1", "m2"}), readPropertyListArray(path));
  EXPECT_TRUE(readPropertyListDictionary(path).empty());
}

TEST_F(PropertyListTest, FileIsOwnerOnlyAndACrashKeepsTheOldOne) {
  ::umask(022);
  std::string path = dir_.file("msgid.plist");
  ASSERT_TRUE(writePropertyListFile(path, PlistValue::Array{"m1"}).ok());
  EXPECT_EQ(0600, fileMode(path));

  // A hook that fails before the rename stands for a crash after the new text is written but
  // before it replaces the file.
  setBeforeRenameHookForTesting([](const std::string&) { return Result::failure(Result::kGeneric, "crash"); });
  EXPECT_FALSE(writePropertyListFile(path, PlistValue::Array{"m1", "m2"}).ok());
  setBeforeRenameHookForTesting(nullptr);
  EXPECT_EQ((PlistValue::Array{"m1"}), readPropertyListArray(path));
}

TEST_F(PropertyListTest, TextWithNulCannotBeWritten) {
  // A NUL is refused both in a string value and in a dictionary key.
  const PlistValue withNul[] = {PlistValue(std::string("a\0b", 3)), PlistValue::Dictionary{{std::string("k\0", 2), 1}}};
  std::string path = dir_.file("nul.plist");
  for (const auto& value : withNul) {
    auto text = propertyListText(value);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ("property list: text with a NUL character cannot be written", text.result().message());
    EXPECT_FALSE(writePropertyListFile(path, value).ok());
  }
  // Neither failed write may leave a file at path, so fileMode must return -1.
  EXPECT_EQ(-1, fileMode(path));
}

}  // namespace
}  // namespace doridoraz
