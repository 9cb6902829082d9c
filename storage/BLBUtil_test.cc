/*
 * Checks BLBUtil's pure helpers on exact inputs and outputs: URL encoding, bucket and key
 * validation, subresource and query strings, XML request bodies, digests, Base64, origin hosts and
 * CRC-64. A fixture installs fake host probes for the free-space, proxy, name-lookup, network and
 * path tests. Its TearDown clears all three process-wide overrides so later tests see the
 * defaults.
 */
#include "storage/BLBUtil.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/scoped_temp_dir.h"
#include "testing/storage/fake_host_probes.h"

namespace doridoraz {
namespace {

// Letters, digits, "-", ".", "_", "~" and "/" pass through unchanged. Every other byte becomes "%"
// plus two upper-case hex digits. The input stops at its first zero byte.
TEST(BLBUtilTest, EncodeURLKeepsSafeCharactersAndPercentEncodesEveryOtherByte) {
  struct Case {
    std::string given;
    const char* encoded;
  };
  const Case kCases[] = {
      {"AZaz09-._~/dir/key", "AZaz09-._~/dir/key"},
      {"a b", "a%20b"},
      {"1+1=2", "1%2B1%3D2"},
      {"*", "%2A"},
      {"\xC3\xA9", "%C3%A9"},  // é: each byte of its UTF-8 form
      {"?&#%", "%3F%26%23%25"},
      {std::string("ab\0cd", 5), "ab"},  // up to the first zero byte
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(c.encoded, BLBUtil::encodeURL(c.given));
  }
}

// Names are 3 to 63 characters of letters, digits, "-" and "_", starting with a letter or digit.
// Dots are rejected, and a trailing newline fails because the whole name must match.
TEST(BLBUtilTest, BucketNamesAreCheckedAtTheirLimits) {
  struct Case {
    std::optional<std::string> name;
    bool valid;
  };
  const Case kCases[] = {
      {std::nullopt, false},
      {"", false},
      {"ab", false},
      {"abc", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {"-abc", false},
      {"_abc", false},
      {"0abc", true},
      {"My_Bucket-1", true},
      {"my.bucket", false},
      {"abc\n", false},  // the whole name must match
      {"ab c", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name.value_or("(none)"));
    EXPECT_EQ(c.valid, BLBUtil::validateBucketName(c.name));
  }
}

// Length is counted in UTF-16 units with a limit of 1023, so a two-byte character counts one unit
// and a four-byte one counts two. A leading "/" or "\" is rejected, but inner ones are allowed.
// Malformed UTF-8, including an encoded surrogate, is invalid.
TEST(BLBUtilTest, ObjectKeysAreCheckedAtTheirLimits) {
  std::string twoByte;  // 1023 UTF-16 units in 2046 bytes
  for (int i = 0; i < 1023; ++i) {
    twoByte += "\xC3\xA9";
  }
  std::string astral;  // 511 characters outside the basic plane: 1022 UTF-16 units, + "a" = 1023
  for (int i = 0; i < 511; ++i) {
    astral += "\xF0\x9F\x98\x80";
  }
  struct Case {
    const char* label;
    std::optional<std::string> key;
    bool valid;
  };
  const Case kCases[] = {
      {"absent", std::nullopt, false},
      {"empty", "", false},
      {"1023", std::string(1023, 'k'), true},
      {"1024", std::string(1024, 'k'), false},
      {"1023 two-byte", twoByte, true},
      {"1024 two-byte", twoByte + "a", false},
      {"astral 1023", astral + "a", true},
      {"astral 1024", astral + "ab", false},
      {"leading slash", "/key", false},
      {"leading backslash", "\\key", false},
      {"inner slashes", "dir/sub\\key", true},
      {"invalid UTF-8", "bad\xC3", false},
      {"surrogate", "\xED\xA0\x80", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.valid, BLBUtil::validateObjectKey(c.key));
  }
}

// Only names on the subresource list survive ("prefix" and "max-keys" are dropped). Names and
// values are trimmed, a blank value leaves the bare name, and the result is sorted by name and not
// URL-encoded. The list match is case-sensitive, so "ACL" is not a subresource.
TEST(BLBUtilTest, SubresourceStringKeepsListedNamesSortedAndUnencoded) {
  EXPECT_EQ("acl", BLBUtil::populateSubresourceStringFromParameter({{"prefix", "a"}, {"acl", ""}}));
  EXPECT_EQ("acl&partNumber=3&response-content-type=text/plain a&uploadId=x y",
            BLBUtil::populateSubresourceStringFromParameter(
                {{" uploadId ", " x y "}, {"partNumber", "3"}, {"acl", "  "}, {"response-content-type", "text/plain a"},
                 {"max-keys", "10"}}));
  EXPECT_EQ("", BLBUtil::populateSubresourceStringFromParameter({}));
  EXPECT_TRUE(BLBUtil::isSubresource("x-blb-process"));
  EXPECT_FALSE(BLBUtil::isSubresource("ACL"));
}

// Unlike the subresource string, every parameter is kept and both name and value are URL-encoded
// after trimming (" a b" becomes "a%20b"). An empty value leaves the bare name.
TEST(BLBUtilTest, QueryStringEncodesEveryParameter) {
  EXPECT_EQ("a%20b=c%2Bd&flag&x=1",
            BLBUtil::populateQueryStringFromParameter({{" a b", "c+d"}, {"flag", ""}, {"x", "1"}}));
}

TEST(BLBUtilTest, RequestBodiesHaveTheirExactText) {
  // Every tag sits on its own line ending in "\n", even for an empty part list.
  EXPECT_EQ("<CompleteMultipartUpload>\n</CompleteMultipartUpload>\n", BLBUtil::constructHttpBodyFromPartInfos({}));
  // The ETag is written exactly as given, quotes included. Part size and CRC-64 do not appear in
  // the body.
  EXPECT_EQ(
      "<CompleteMultipartUpload>\n<Part>\n<PartNumber>1</PartNumber>\n<ETag>\"E1\"</ETag>\n</Part>\n"
      "<Part>\n<PartNumber>2</PartNumber>\n<ETag>E2</ETag>\n</Part>\n</CompleteMultipartUpload>\n",
      BLBUtil::constructHttpBodyFromPartInfos({BLBPartInfo::partInfoWithPartNum_eTag_size(1, "\"E1\"", 10),
                                               BLBPartInfo::partInfoWithPartNum_eTag_size_crc64(2, "E2", 5, 9)}));
  // Keys are written as given: "b%20c" is not decoded.
  EXPECT_EQ("<Delete>\n<Quiet>true</Quiet>\n<Object>\n<Key>a</Key>\n</Object>\n<Object>\n<Key>b%20c</Key>\n</Object>\n"
            "</Delete>\n",
            BLBUtil::constructHttpBodyForDeleteMultipleObjects_quiet({"a", "b%20c"}, true));
  EXPECT_EQ("<Delete>\n<Quiet>false</Quiet>\n</Delete>\n",
            BLBUtil::constructHttpBodyForDeleteMultipleObjects_quiet({}, false));
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CreateBucketConfiguration>\n<LocationConstraint>region-1"
      "</LocationConstraint>\n</CreateBucketConfiguration>\n",
      BLBUtil::constructHttpBodyForCreateBucketWithLocation("region-1"));
  // An empty or absent callback value leaves its prefix with nothing after it.
  EXPECT_EQ("x-blb-process=trigger/callback,callback_Y2I=,callback-var_",
            BLBUtil::constructHttpBodyForTriggerCallback_callbackVaribles("Y2I=", ""));
  EXPECT_EQ("x-blb-process=trigger/callback,callback_,callback-var_dg==",
            BLBUtil::constructHttpBodyForTriggerCallback_callbackVaribles(std::nullopt, "dg=="));
  // Base64 of "out/k.jpg" and "dest".
  EXPECT_EQ("x-blb-process=image/resize,w_100|sys/saveas,o_b3V0L2suanBn,b_ZGVzdA==",
            BLBUtil::constructHttpBodyForImagePersist_toBucket_toObjectKey("resize,w_100", "dest", "out/k.jpg"));
  // An "image/" prefix is added only when the style lacks it, so both calls give the same text.
  EXPECT_EQ("x-blb-process=image/resize,w_100|sys/saveas,o_b3V0L2suanBn,b_ZGVzdA==",
            BLBUtil::constructHttpBodyForImagePersist_toBucket_toObjectKey("image/resize,w_100", "dest", "out/k.jpg"));
}

// "&", "<" and ">" in text content become entities, so a key cannot close its own tag. Double
// quotes in an ETag are left as they are.
TEST(BLBUtilTest, TextsInXmlBodiesAreEscaped) {
  EXPECT_EQ("<Delete>\n<Quiet>true</Quiet>\n<Object>\n<Key>a&lt;/Key&gt;&lt;Key&gt;b &amp; c</Key>\n</Object>\n"
            "</Delete>\n",
            BLBUtil::constructHttpBodyForDeleteMultipleObjects_quiet({"a</Key><Key>b & c"}, true));
  EXPECT_EQ(
      "<CompleteMultipartUpload>\n<Part>\n<PartNumber>1</PartNumber>\n<ETag>\"e&lt;1&gt;\"</ETag>\n</Part>\n"
      "</CompleteMultipartUpload>\n",
      BLBUtil::constructHttpBodyFromPartInfos({BLBPartInfo::partInfoWithPartNum_eTag_size(1, "\"e<1>\"", 10)}));
  EXPECT_NE(std::string::npos,
            BLBUtil::constructHttpBodyForCreateBucketWithLocation("r&d<x>").find(
                "<LocationConstraint>r&amp;d&lt;x&gt;</LocationConstraint>"));
}

TEST(BLBUtilTest, DigestsHaveTheirCaseAndForms) {
  // The MD5 hex string is 32 upper-case digits.
  EXPECT_EQ("900150983CD24FB0D6963F7D28E17F72", BLBUtil::dataMD5String("abc"));
  EXPECT_EQ("D41D8CD98F00B204E9800998ECF8427E", BLBUtil::dataMD5String(""));
  // Base64 is taken of the raw 16-byte digest, not of its hex text.
  EXPECT_EQ("kAFQmDzST7DWlj99KOF/cg==", BLBUtil::base64Md5ForData("abc"));
  // SHA-1 hex, unlike MD5 hex, is lower-case.
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", BLBUtil::sha1WithString("abc"));
  const uint8_t digest[20] = {0x00, 0x01, 0xab, 0xff};
  // sha1WithDigest hexes 20 bytes from the pointer; the unset bytes of the array are zero, and a
  // null pointer gives nothing.
  EXPECT_EQ("0001abff00000000000000000000000000000000", BLBUtil::sha1WithDigest(digest));
  EXPECT_FALSE(BLBUtil::sha1WithDigest(nullptr).has_value());
  // More than one 8192-byte slice; the digest computed apart from this code with md5sum.
  const std::string big(20000, 'z');
  EXPECT_EQ("60BFB7B7776658EF36D422C8CC3A23C0", BLBUtil::dataMD5String(big));
  // The raw digest converted by convertMd5Bytes2String gives the same upper-case text as
  // dataMD5String.
  EXPECT_EQ("60BFB7B7776658EF36D422C8CC3A23C0", BLBUtil::convertMd5Bytes2String(BLBUtil::dataMD5(big).value_or("")));
  EXPECT_EQ(32u, BLBUtil::dataMD5String(big)->size());
}

TEST(BLBUtilTest, FileDigestsReadTheWholeFileOrGiveNothing) {
  ScopedTempDir dir;
  const std::string path = dir.file("data.bin");
  std::string contents;
  for (int i = 0; i < 20000; ++i) {
    // The values i * 7 wrap through every byte value, including zero, so the file is not plain
    // text.
    contents += static_cast<char>(i * 7);
  }
  std::ofstream(path, std::ios::binary) << contents;
  EXPECT_EQ(BLBUtil::dataMD5String(contents), BLBUtil::fileMD5String(path));
  EXPECT_EQ(BLBUtil::base64Md5ForData(contents), BLBUtil::base64Md5ForFilePath(path));
  EXPECT_EQ(BLBUtil::base64Md5ForData(contents), BLBUtil::base64Md5ForFileURL("file://" + path));
  EXPECT_EQ(BLBUtil::sha1WithData(contents), BLBUtil::sha1WithFilePath(path));
  EXPECT_FALSE(BLBUtil::fileMD5String(dir.file("missing")).has_value());
  EXPECT_FALSE(BLBUtil::fileMD5String(dir.path()).has_value());
  EXPECT_FALSE(BLBUtil::fileMD5(dir.file("missing")).has_value());
  EXPECT_FALSE(BLBUtil::sha1WithFilePath(dir.path()).has_value());
}

TEST(BLBUtilTest, Base64BreaksLinesAfterSixtyFourCharacters) {
  const uint8_t sixteen[16] = {};
  // 16 bytes give 24 characters with no line break.
  EXPECT_EQ("AAAAAAAAAAAAAAAAAAAAAA==", BLBUtil::base64ForData_length(sixteen, 16));
  std::vector<uint8_t> bytes(60, 0xff);
  const std::optional<std::string> text = BLBUtil::base64ForData_length(bytes.data(), 60);
  ASSERT_TRUE(text.has_value());
  // 60 bytes encode to 80 characters, so a "\r\n" follows the first 64; the 0xff bytes come out as
  // "/" characters.
  EXPECT_EQ(std::string(64, '/') + "\r\n" + std::string(16, '/'), *text);
  EXPECT_FALSE(BLBUtil::base64ForData_length(nullptr, 0).has_value());
  // Null data and a negative length both give nothing.
  EXPECT_FALSE(BLBUtil::base64ForData_length(sixteen, -1).has_value());
}

// Host matching ignores case and needs the service domain at the end; the same domain in the
// middle of a host does not count.
TEST(BLBUtilTest, OriginHostsEndWithTheServiceDomains) {
  EXPECT_TRUE(BLBUtil::isBlbOriginBucketHost("Region-1.BLB.Corvan.com"));
  EXPECT_TRUE(BLBUtil::isBlbOriginBucketHost("region-1.blb-internal.corvan.com"));
  EXPECT_FALSE(BLBUtil::isBlbOriginBucketHost("cdn.example.com"));
  EXPECT_FALSE(BLBUtil::isBlbOriginBucketHost("blb.corvan.com.example.com"));
}

class BLBUtilProbeTest : public ::testing::Test {
 protected:
  // The overrides are process-wide, so every test in this fixture starts with these fake probes.
  void SetUp() override { BLBUtil::setHostProbes(probes_); }
  void TearDown() override {
    // Resets all three slots, including ones the test may not have set, so later tests use the
    // system probes and the default lookup and adapter.
    BLBUtil::setHostProbes(nullptr);
    BLBUtil::setHttpdnsLookup(nullptr);
    BLBUtil::setIpv4AddressAdapter(nullptr);
  }
  std::shared_ptr<FakeHostProbes> probes_ = std::make_shared<FakeHostProbes>();
};

TEST_F(BLBUtilProbeTest, FreeSpaceMustBeAtLeastFiveMebibytes) {
  struct Case {
    std::optional<int64_t> freeBytes;
    bool enough;
  };
  // The threshold is inclusive; negative, zero and unknown free space all fail.
  const Case kCases[] = {{5'242'879, false}, {5'242'880, true}, {-5, false}, {std::nullopt, false}, {0, false}};
  for (const Case& c : kCases) {
    probes_->freeBytes = c.freeBytes;
    EXPECT_EQ(c.enough, BLBUtil::hasPhoneFreeSpace());
  }
}

TEST_F(BLBUtilProbeTest, ProxyCountsOnlyWithHostAndPort) {
  struct Case {
    std::optional<BLBProxyEntry> proxy;
    bool delegated;
  };
  const Case kCases[] = {
      {std::nullopt, false},
      {BLBProxyEntry{"proxy.local", 8080}, true},
      {BLBProxyEntry{"proxy.local", std::nullopt}, false},
      {BLBProxyEntry{std::nullopt, 8080}, false},
  };
  for (const Case& c : kCases) {
    probes_->proxy = c.proxy;
    EXPECT_EQ(c.delegated, BLBUtil::isNetworkDelegateState());
  }
  // The probe must be asked about the URL from settings, not some other address.
  EXPECT_EQ(BLBUtil::settings().proxyProbeUrl, probes_->lastProxyUrl());
}

// Returns whatever address the test sets and counts calls, so a test can prove that no lookup
// happened.
class FakeHttpdns final : public BLBHttpdnsLookup {
 public:
  std::optional<std::string> ip;
  int asked = 0;
  std::optional<std::string> asynGetIpByHost(const std::string&) override {
    ++asked;
    return ip;
  }
};

// Returns nothing for "unplaceable", which lets a test reach the fallback to the host name.
class BracketingAdapter final : public BLBIpv4AddressAdapter {
 public:
  std::optional<std::string> handleIpv4Address(const std::string& address) override {
    if (address == "unplaceable") {
      return std::nullopt;
    }
    return "[64:ff9b::" + address + "]";
  }
};

TEST_F(BLBUtilProbeTest, HostLookupUsesHttpdnsUnlessAProxyIsInForce) {
  auto httpdns = std::make_shared<FakeHttpdns>();
  BLBUtil::setHttpdnsLookup(httpdns);
  BLBUtil::setIpv4AddressAdapter(std::make_shared<DualStackAddressAdapter>());
  // No address from HTTPDNS yet, so the name comes back unchanged.
  EXPECT_EQ("bucket.example.com", BLBUtil::getIpByHost("bucket.example.com"));  // nothing cached yet
  httpdns->ip = "10.1.2.3";
  // The dual-stack adapter passes this IPv4 address through unchanged.
  EXPECT_EQ("10.1.2.3", BLBUtil::getIpByHost("bucket.example.com"));
  BLBUtil::setIpv4AddressAdapter(std::make_shared<BracketingAdapter>());
  EXPECT_EQ("[64:ff9b::10.1.2.3]", BLBUtil::getIpByHost("bucket.example.com"));
  httpdns->ip = "unplaceable";
  // An address the adapter cannot place falls back to the host name.
  EXPECT_EQ("bucket.example.com", BLBUtil::getIpByHost("bucket.example.com"));
  probes_->proxy = BLBProxyEntry{"proxy.local", 3128};
  const int askedBefore = httpdns->asked;
  EXPECT_EQ("bucket.example.com", BLBUtil::getIpByHost("bucket.example.com"));
  // With a proxy in force HTTPDNS is not asked, so the call count stays the same.
  EXPECT_EQ(askedBefore, httpdns->asked);
}

TEST_F(BLBUtilProbeTest, NetworkAndOperatorMessages) {
  probes_->reachable = true;
  EXPECT_EQ("[network_state]: connected", BLBUtil::buildNetWorkConnectedMsg());
  EXPECT_EQ(BLBUtil::settings().reachabilityProbeHost, probes_->lastReachabilityHost());
  probes_->reachable = false;
  EXPECT_EQ("[network_state]: disconnected", BLBUtil::buildNetWorkConnectedMsg());
  probes_->reachable = std::nullopt;
  // Unknown reachability reads as disconnected.
  EXPECT_EQ("[network_state]: disconnected", BLBUtil::buildNetWorkConnectedMsg());
  // The fake has no carrier set here, and an absent carrier name prints as "Unknown"; so does an
  // empty one.
  EXPECT_EQ("[operator]: Unknown", BLBUtil::buildOperatorMsg());
  probes_->carrier = "";
  EXPECT_EQ("[operator]: Unknown", BLBUtil::buildOperatorMsg());
  probes_->carrier = "Carrier One";
  EXPECT_EQ("[operator]: Carrier One", BLBUtil::buildOperatorMsg());
}

TEST_F(BLBUtilProbeTest, RelativePathDropsEveryOccurrenceOfTheHome) {
  probes_->home = "/home/app";
  EXPECT_EQ("/Documents/a.txt", BLBUtil::getRelativePath("/home/app/Documents/a.txt"));
  // Every copy of the home path is removed, not just the leading one.
  EXPECT_EQ("/x/y", BLBUtil::getRelativePath("/home/app/x/home/app/y"));
  EXPECT_EQ("/elsewhere/a", BLBUtil::getRelativePath("/elsewhere/a"));
}

TEST(BLBUtilTest, CrcOperationsAreTheExportedOnes) {
  EXPECT_EQ(0x995DC9BBDF1939FAULL, BLBUtil::crc64ecma_buffer_length(0, "123456789", 9));
  const uint64_t first = BLBUtil::crc64ecma_buffer_length(0, "12345", 5);
  const uint64_t second = BLBUtil::crc64ecma_buffer_length(0, "6789", 4);
  // The CRC of "12345" combined with the CRC of "6789" and its length 4 must equal the CRC of the
  // whole "123456789".
  EXPECT_EQ(0x995DC9BBDF1939FAULL, BLBUtil::crc64ForCombineCRC1_CRC2_length(first, second, 4));
}

}  // namespace
}  // namespace doridoraz
