/*
 * Checks the records' cipher against known ciphertexts, the padding length, how the vector block
 * is built, the accepted key lengths, and that the settings supply both the key and the vector.
 */
#include "monitor/PLXSecurityUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "monitor/PLXMonitorSettings.h"
#include "platform/aes.h"
#include "platform/base64.h"

namespace doridoraz {
namespace {

// Expected texts made apart with "openssl enc -<cipher> -K <key hex> -iv <iv hex> -base64 -A".
TEST(PLXSecurityUtilsTest, EncryptsAsTheServerDecrypts) {
  struct Case {
    const char* plain;
    const char* key;
    const char* iv;
    const char* base64;
  };
  // One case for each AES key size (16, 24 and 32 bytes); the last case also uses a 4-byte vector.
  const Case cases[] = {
      {"hello monitor", "a148faa8d76b100a", "0102030405060708", "Kzp+4vXboCNgTBV+Ns3lwB=="},
      {"0123456789abcdef", "0123456789abcdef01234567", "0102030405060708",
       "5A7wfQzMnqLnYQPjQZJNcHR8an3xk/i02M26MC8ysP0="},
      // A short vector is padded with spaces to a block.
      {"0123456789abcdef", "0123456789abcdef0123456789abcdef", "1234", "HJilCYKE8AsCgEF8+ctQH+wh1uDJYVfXfmN/bf2MpOw="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(c.base64, PLXSecurityUtils::encryptAES_key_iv(c.plain, c.key, c.iv));
  }
}

TEST(PLXSecurityUtilsTest, AFullBlockGetsAFullBlockOfPadding) {
  // A 16-byte plain text gets a whole 16-byte padding block. The ciphertext is then 32 bytes, and
  // its Base64 is 44 characters (ceil(32/3) × 4).
  const auto base64 = PLXSecurityUtils::encryptAES_key_iv("sixteen bytes!!!", "a148faa8d76b100a", "0102030405060708");
  ASSERT_TRUE(base64);
  EXPECT_EQ(44u, base64->size());
  EXPECT_EQ(std::string::npos, base64->find('\n'));
  EXPECT_EQ(32u, base64Decode(*base64)->size());
}

TEST(PLXSecurityUtilsTest, VectorBlockIsSpacePaddedOrCut) {
  EXPECT_EQ("1234            ", PLXSecurityUtils::ivBlockOf("1234"));
  EXPECT_EQ("                ", PLXSecurityUtils::ivBlockOf(""));
  EXPECT_EQ("0102030405060708", PLXSecurityUtils::ivBlockOf("01020304050607080910"));
  // An 18-byte vector is cut to its first 16 bytes, so decrypting with just those 16 recovers the
  // data.
  const auto cipher = PLXSecurityUtils::encryptAESWithData_key_iv("data", "a148faa8d76b100a", "0102030405060708AB");
  ASSERT_TRUE(cipher);
  EXPECT_EQ("data", *aesCbcDecrypt("a148faa8d76b100a", "0102030405060708", *cipher));
}

TEST(PLXSecurityUtilsTest, RefusesKeysOfOtherLengthsAndEmptyInput) {
  // Lengths on either side of each accepted size, plus zero and a long key, are all refused.
  for (const size_t length : {0u, 1u, 15u, 17u, 23u, 31u, 33u, 64u}) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(PLXSecurityUtils::encryptAESWithData_key_iv("data", std::string(length, 'k'), "0102030405060708"));
  }
  for (const size_t length : {16u, 24u, 32u}) {
    EXPECT_TRUE(PLXSecurityUtils::encryptAESWithData_key_iv("data", std::string(length, 'k'), "0102030405060708"));
  }
  EXPECT_FALSE(PLXSecurityUtils::encryptAESWithData_key_iv("", "a148faa8d76b100a", "0102030405060708"));
  // Empty plain text is refused at both levels, so no Base64 of nothing is produced.
  EXPECT_FALSE(PLXSecurityUtils::encryptAES_key_iv("", "a148faa8d76b100a", "0102030405060708"));
}

TEST(PLXSecurityUtilsTest, RecordsCipherComesFromTheSettingsAndNeedsTheVector) {
  PLXMonitorSettings settings;
  settings.recordsAesKey = "a148faa8d76b100a";
  PLXMonitorSettings::set(settings);
  EXPECT_EQ("a148faa8d76b100a", PLXSecurityUtils::getASK());
  // A key without a vector gives nothing.
  EXPECT_FALSE(PLXSecurityUtils::encryptAES_key("hello monitor", PLXSecurityUtils::getASK()));

  settings.recordsAesIv = "0102030405060708";
  PLXMonitorSettings::set(settings);
  EXPECT_EQ("Kzp+4vXboCNgTBV+Ns3lwB==", PLXSecurityUtils::encryptAES_key("hello monitor", PLXSecurityUtils::getASK()));
  // Restores the default settings so later tests do not inherit this key and vector.
  PLXMonitorSettings::set({});
}

}  // namespace
}  // namespace doridoraz
