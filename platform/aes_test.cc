/*
 * Tests AES-CBC against fixed 128-bit and 256-bit key vectors in both directions. It also covers
 * the padded ciphertext's length, round trips across block boundaries with a 24-byte key, the
 * exact refusal messages for bad lengths, and failures on bad padding. Vectors are written as hex
 * text and turned into bytes by bytesFromHex. Results are compared as lowercase hex so that a
 * failure prints readable bytes.
 */
#include "platform/aes.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/hex.h"

namespace doridoraz {
namespace {

// Takes two hex digits per byte, so a 5-character string yields 2 bytes and its last character is
// dropped. A non-hex pair makes stoi throw.
std::string bytesFromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// One vector and one 64-byte plaintext are shared by both key cases.
const std::string kIv = bytesFromHex("000102030405060708090a0b0c0d0e0f");
const std::string kPlain = bytesFromHex(
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710");

struct NistCase {
  const char* name;
  std::string key;
  std::string cipher;
};

// The CBC examples of the block-cipher-modes recommendation: F.2.1 (AES-128) and F.2.5 (AES-256).
const NistCase kNistCases[] = {
    {"CBC-AES128", bytesFromHex("2b7e151628aed2a6abf7158809cf4f3c"),
     bytesFromHex("7649abac8119b246cee98e9b12e9197d"
                  "5086cb9b507219ee95db113a917678b2"
                  "73bed6b8e3c1743b7116e69e22229516"
                  "3ff1caa1681fac09120eca307586e1a7")},
    {"CBC-AES256", bytesFromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
     bytesFromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                  "9cfc4e967edb808d679f777bc6702c7d"
                  "39f23369a9d9bacfa530e26304231461"
                  "b2eb05e2c39be9fcda6c19078c6a9d1b")},
};

// kNone keeps the ciphertext at exactly the four vector blocks. Decrypting it back must also strip
// nothing.
TEST(AesTest, UnpaddedCbcMatchesTheNistExamples) {
  for (const auto& c : kNistCases) {
    SCOPED_TRACE(c.name);
    auto cipher = aesCbcEncrypt(c.key, kIv, kPlain, AesPadding::kNone);
    ASSERT_TRUE(cipher.ok()) << cipher.result().message();
    EXPECT_EQ(hexLower(c.cipher), hexLower(*cipher));
    auto plain = aesCbcDecrypt(c.key, kIv, c.cipher, AesPadding::kNone);
    ASSERT_TRUE(plain.ok()) << plain.result().message();
    EXPECT_EQ(hexLower(kPlain), hexLower(*plain));
  }
}

TEST(AesTest, Pkcs7AddsOneFullBlockAfterTheNistCiphertext) {
  for (const auto& c : kNistCases) {
    SCOPED_TRACE(c.name);
    auto cipher = aesCbcEncrypt(c.key, kIv, kPlain);
    ASSERT_TRUE(cipher.ok()) << cipher.result().message();
    // Four whole blocks of input still gain a full padding block: 64 + 16 = 80.
    ASSERT_EQ(80u, cipher->size());
    EXPECT_EQ(hexLower(c.cipher), hexLower(cipher->substr(0, 64)));
    // The padding block is sixteen 0x10 bytes chained from the last ciphertext block.
    auto padBlock = aesCbcEncrypt(c.key, c.cipher.substr(48), std::string(16, '\x10'), AesPadding::kNone);
    ASSERT_TRUE(padBlock.ok());
    EXPECT_EQ(hexLower(*padBlock), hexLower(cipher->substr(64)));
    // Default padding on decryption strips the added block and returns the original 64 bytes.
    EXPECT_EQ(kPlain, *aesCbcDecrypt(c.key, kIv, *cipher));
  }
}

TEST(AesTest, Pkcs7CiphertextLengthAndRoundTrip) {
  const std::string key192(24, 'k');
  // These lengths straddle block boundaries. With padding, 0 and 15 become 16 bytes, 16 and 17
  // become 32, and 100 becomes (6 + 1) * 16 = 112.
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 100u}) {
    SCOPED_TRACE(length);
    std::string plain(length, '\0');
    for (size_t i = 0; i < length; ++i) {
      // i * 31 wraps in a char, giving varied bytes that start with a zero byte.
      plain[i] = static_cast<char>(i * 31);
    }
    auto cipher = aesCbcEncrypt(key192, kIv, plain);
    ASSERT_TRUE(cipher.ok()) << cipher.result().message();
    EXPECT_EQ((length / 16 + 1) * 16, cipher->size());
    EXPECT_EQ(plain, *aesCbcDecrypt(key192, kIv, *cipher));
  }
}

TEST(AesTest, BadKeyVectorOrInputIsRefused) {
  const std::string key(16, 'k');
  const std::string twoBlocks(32, 'c');
  struct RefusedCase {
    const char* name;
    Expected<std::string> outcome;
    const char* message;
  };
  // Every call runs while the array is built, and the loop below only checks the results. Each
  // case breaks exactly one rule. The "iv of 17" case uses a valid key, so it reaches the vector
  // check.
  const RefusedCase cases[] = {
      {"key of 15", aesCbcEncrypt(std::string(15, 'k'), kIv, "x"), "AES key must be 16, 24 or 32 bytes, not 15"},
      {"key of 17", aesCbcDecrypt(std::string(17, 'k'), kIv, twoBlocks), "AES key must be 16, 24 or 32 bytes, not 17"},
      {"empty key", aesCbcEncrypt("", kIv, "x"), "AES key must be 16, 24 or 32 bytes, not 0"},
      {"iv of 4", aesCbcEncrypt(key, "1234", "x"), "AES-CBC initialisation vector must be 16 bytes, not 4"},
      {"iv of 17", aesCbcDecrypt(key, std::string(17, 'i'), twoBlocks),
       "AES-CBC initialisation vector must be 16 bytes, not 17"},
      {"unpadded part block", aesCbcEncrypt(key, kIv, std::string(15, 'p'), AesPadding::kNone),
       "AES-CBC input is not a whole number of 16-byte blocks"},
      {"ciphertext part block", aesCbcDecrypt(key, kIv, std::string(31, 'c')),
       "AES-CBC input is not a whole number of 16-byte blocks"},
      {"empty ciphertext", aesCbcDecrypt(key, kIv, ""), "AES-CBC ciphertext is empty: no padding block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failing ASSERT here returns from the whole test, so the remaining cases are not checked.
    ASSERT_FALSE(c.outcome.ok());
    EXPECT_EQ(c.message, c.outcome.result().message());
  }
}

TEST(AesTest, WrongPaddingIsAnErrorNotGarbage) {
  const std::string key(32, 'k');
  // Plain blocks whose last bytes are no valid padding.
  const std::string badEndings[] = {
      std::string(15, 'p') + '\x00',
      std::string(15, 'p') + '\x11',
      std::string(14, 'p') + "\x03\x02",
      std::string(13, 'p') + "\x02\x03\x03",
  };
  // Each block is encrypted without padding, so padded decryption reads its last bytes as padding.
  // Each ending breaks a different rule: 0x00 is never a padding length, 0x11 exceeds one block, a
  // final 0x02 needs the byte before it to be 0x02, and a final 0x03 needs three 0x03 bytes.
  for (const auto& block : badEndings) {
    SCOPED_TRACE(hexLower(block));
    auto cipher = aesCbcEncrypt(key, kIv, block, AesPadding::kNone);
    ASSERT_TRUE(cipher.ok());
    auto plain = aesCbcDecrypt(key, kIv, *cipher);
    ASSERT_FALSE(plain.ok());
    // Every bad ending yields the same fixed message, with no OpenSSL error text.
    EXPECT_EQ("AES-CBC decryption: bad padding", plain.result().message());
  }
  // A padding of a whole block of 0x10 is valid and strips to nothing.
  auto fullPad = aesCbcEncrypt(key, kIv, std::string(16, '\x10'), AesPadding::kNone);
  // Sixteen 0x10 bytes are the padding that encryption adds after whole blocks, so decryption
  // strips all of it.
  EXPECT_EQ("", *aesCbcDecrypt(key, kIv, *fullPad));
}

}  // namespace
}  // namespace doridoraz
