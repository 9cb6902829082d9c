#include "storage/blb_xml_dictionary.h"
#include "testing/json_literal.h"

#include <gtest/gtest.h>
#include <json/reader.h>

namespace doridoraz {
namespace {

TEST(BLBXmlDictionaryTest, TurnsAnAnswerIntoNestedDictionariesAndLists) {
  const std::optional<Json::Value> dictionary = blbXmlDictionary(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://example\">\n"
      "  <Name> b </Name>\n"
      "  <!-- a comment -->\n"
      "  <Prefix></Prefix>\n"
      "  <Marker/>\n"
      "  <Contents><Key>a &amp; b</Key><Size>1</Size></Contents>\n"
      "  <Contents><Key><![CDATA[<c>]]></Key><Owner><ID>o</ID></Owner></Contents>\n"
      "  <CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes>\n"
      "  <Empty><Inner/></Empty>\n"
      "</ListBucketResult>");
  ASSERT_TRUE(dictionary.has_value());
  EXPECT_EQ(parseJsonLiteral(R"({"Name": "b",
                     "Contents": [{"Key": "a & b", "Size": "1"}, {"Key": "<c>", "Owner": {"ID": "o"}}],
                     "CommonPrefixes": {"Prefix": "p/"}})"),
            *dictionary);
}

TEST(BLBXmlDictionaryTest, RootWithOnlyTextGivesAnEmptyDictionary) {
  EXPECT_EQ(Json::Value(Json::objectValue), blbXmlDictionary("<Error>text</Error>"));
}

TEST(BLBXmlDictionaryTest, RefusesWhatIsNotWellFormedOrTooDeep) {
  EXPECT_FALSE(blbXmlDictionary("").has_value());
  EXPECT_FALSE(blbXmlDictionary("{\"json\": true}").has_value());
  EXPECT_FALSE(blbXmlDictionary("<a><b></a>").has_value());
  std::string deep;
  for (int i = 0; i < 100; ++i) {
    deep += "<e>";
  }
  deep += "x";
  for (int i = 0; i < 100; ++i) {
    deep += "</e>";
  }
  EXPECT_FALSE(blbXmlDictionary(deep).has_value());
}

}  // namespace
}  // namespace doridoraz
