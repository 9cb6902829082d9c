/*
 * Tests the zlib helpers of MFZLibUtils. Compressed output must equal, byte for byte, the stream a
 * single level-9 deflate gives, and must round-trip through decompression. Decompression must
 * reject anything that is not one whole valid stream, ignore bytes after the stream, and refuse
 * output past an adjustable bound. The C forms hand their bytes out through a pointer that stays
 * with the calling thread, and they empty their text output for bad input or invalid UTF-8. Reused
 * and concurrent streams must still give fresh-stream bytes.
 */
#include "bridge/MFZLibUtils.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/engine/largest_engine_message.h"

namespace doridoraz {
namespace {

// Copies the string's bytes one for one, embedded zeros included, since the range constructor
// follows the string's size.
std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The same stream made in one zlib call, to check the chunked compressor against.
std::vector<uint8_t> oneShotDeflate(const std::vector<uint8_t>& input) {
  // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
  z_stream stream{};
  // Level 9, window bits 15 (a zlib header and Adler-32 trailer) and memory level 9 are the
  // settings the compressor's output is compared against.
  EXPECT_EQ(Z_OK, deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY));
  // deflateBound gives the most any input of this size can need, so one deflate call with Z_FINISH
  // ends the stream; total_out then trims the spare room.
  std::vector<uint8_t> out(deflateBound(&stream, input.size()));
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Text that compresses about as well as signaling does, with some randomness so that it does not vanish.
std::vector<uint8_t> messageLikeBytes(size_t size, unsigned seed) {
  // Seeded, so a given size and seed always give the same bytes and any failure can be repeated.
  std::mt19937 random(seed);
  const std::string words[] = {"\"channelId\" : ", "\"userInfo\" : {", "a=candidate:", "\r\n", "   ", "}", "udp "};
  std::string text;
  // Each round adds a word and a number below 100000, so the text can run past size; resize cuts
  // it back to exactly size bytes. With size 1, only the first character of the first word is
  // kept.
  while (text.size() < size) {
    text += words[random() % std::size(words)];
    text += std::to_string(random() % 100000);
  }
  text.resize(size);
  return bytesOf(text);
}

// Even empty input must give a complete stream, and that stream must inflate to an empty result
// rather than to no result.
TEST(MFZLibUtilsTest, EmptyInputGivesTheSmallestZlibStream) {
  const auto compressed = MFZLibUtils::dataUseZLibCompressWithData({});
  ASSERT_TRUE(compressed);
  EXPECT_EQ(std::vector<uint8_t>({0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}), *compressed);
  const auto inflated = MFZLibUtils::dataUseZLibDecompressWithData(*compressed);
  ASSERT_TRUE(inflated);
  EXPECT_TRUE(inflated->empty());
}

TEST(MFZLibUtilsTest, ChunkedStreamsRoundTripAndMatchOneShotDeflate) {
  // One byte, sizes on each side of 10,000 and at twice it, and a large size that is not a round
  // number. The size doubles as the seed, so each case gets different text.
  for (size_t size : {size_t{1}, size_t{9'999}, size_t{10'000}, size_t{10'001}, size_t{20'000}, size_t{123'457}}) {
    SCOPED_TRACE(size);
    const auto input = messageLikeBytes(size, static_cast<unsigned>(size));
    const auto compressed = MFZLibUtils::dataUseZLibCompressWithData(input);
    ASSERT_TRUE(compressed);
    EXPECT_EQ(0x78, (*compressed)[0]);
    EXPECT_EQ(0xDA, (*compressed)[1]);
    // Equality with the one-shot reference shows that the chunked compressor changes no byte of
    // the stream.
    EXPECT_EQ(oneShotDeflate(input), *compressed);
    const auto inflated = MFZLibUtils::dataUseZLibDecompressWithData(*compressed);
    ASSERT_TRUE(inflated);
    EXPECT_EQ(input, *inflated);
  }
}

TEST(MFZLibUtilsTest, IncompressibleInputSpillsOverSeveralOutputAreas) {
  // Random bytes leave deflate nothing to find, so the stream comes out larger than its input.
  std::vector<uint8_t> input(50'000);
  std::mt19937 random(7);
  for (auto& byte : input) {
    byte = static_cast<uint8_t>(random());
  }
  const auto compressed = MFZLibUtils::dataUseZLibCompressWithData(input);
  ASSERT_TRUE(compressed);
  EXPECT_GT(compressed->size(), input.size());
  EXPECT_EQ(input, MFZLibUtils::dataUseZLibDecompressWithData(*compressed));
}

TEST(MFZLibUtilsTest, ForeignDamagedOrTruncatedInputGivesNothing) {
  // The stream is spoiled three ways: its last byte cut off, a middle byte inverted, and the low
  // bit of its last byte flipped. That last byte belongs to the Adler-32 trailer, so only the
  // checksum is wrong.
  const auto compressed = *MFZLibUtils::dataUseZLibCompressWithData(messageLikeBytes(30'000, 1));
  std::vector<uint8_t> truncated(compressed.begin(), compressed.end() - 1);
  std::vector<uint8_t> damaged = compressed;
  damaged[damaged.size() / 2] ^= 0xFF;
  std::vector<uint8_t> badChecksum = compressed;
  badChecksum.back() ^= 0x01;
  const std::vector<uint8_t> cases[] = {{},          bytesOf("{}"), bytesOf("{\"api\":\"call\"}"), truncated, damaged,
                                        badChecksum, {0x78}};
  // Every case, from empty input and plain JSON to a lone byte, must give no result from the plain
  // form and kNotOneStream from inflateWithinBound, so foreign and damaged data are reported
  // alike.
  for (const auto& input : cases) {
    SCOPED_TRACE(input.size());
    EXPECT_FALSE(MFZLibUtils::dataUseZLibDecompressWithData(input));
    EXPECT_EQ(MFZLibUtils::kNotOneStream, MFZLibUtils::inflateWithinBound(input).result().code());
  }
}

// Bytes after a complete stream are not an error: only the stream's content comes back.
TEST(MFZLibUtilsTest, BytesAfterTheStreamAreIgnored) {
  auto compressed = *MFZLibUtils::dataUseZLibCompressWithData(bytesOf("{\"api\":\"sdp\"}"));
  compressed.insert(compressed.end(), {'t', 'a', 'i', 'l'});
  EXPECT_EQ(bytesOf("{\"api\":\"sdp\"}"), MFZLibUtils::dataUseZLibDecompressWithData(compressed));
}

TEST(MFZLibUtilsTest, InflationStopsAtItsBound) {
  // 64 MiB of zeros compress to about 64 KiB: far past the default bound.
  const std::vector<uint8_t> zeros(64 * 1024 * 1024, 0);
  const auto bomb = *MFZLibUtils::dataUseZLibCompressWithData(zeros);
  EXPECT_LT(bomb.size(), 100'000u);
  // Checking the default first also shows that no earlier test left the bound changed.
  EXPECT_EQ(MFZLibUtils::kDefaultMaxInflatedBytes, MFZLibUtils::maxInflatedBytes());
  EXPECT_FALSE(MFZLibUtils::dataUseZLibDecompressWithData(bomb));
  const Expected<std::vector<uint8_t>> refused = MFZLibUtils::inflateWithinBound(bomb);
  EXPECT_EQ(MFZLibUtils::kPastBound, refused.result().code());
  EXPECT_EQ("inflates past 2097152 bytes", refused.result().message());

  // With a bound of 1000, 1000 inflated bytes pass and 1001 fail, so output exactly at the bound
  // is allowed.
  MFZLibUtils::setMaxInflatedBytes(1000);
  const auto atBound = *MFZLibUtils::dataUseZLibCompressWithData(std::vector<uint8_t>(1000, 'a'));
  const auto pastBound = *MFZLibUtils::dataUseZLibCompressWithData(std::vector<uint8_t>(1001, 'a'));
  EXPECT_TRUE(MFZLibUtils::dataUseZLibDecompressWithData(atBound));
  EXPECT_FALSE(MFZLibUtils::dataUseZLibDecompressWithData(pastBound));
  // The bound outlasts the test, so it is put back for the tests that follow.
  MFZLibUtils::setMaxInflatedBytes(MFZLibUtils::kDefaultMaxInflatedBytes);
}

// The default bound is what a real message needs: the largest inflates with room to spare.
TEST(MFZLibUtilsTest, TheLargestRealEngineMessageInflatesWellWithinTheDefaultBound) {
  const std::string largest = largestEngineMessageText();
  // A factor of two: the largest message must fit in half the default bound.
  EXPECT_LE(2 * largest.size(), MFZLibUtils::kDefaultMaxInflatedBytes) << largest.size();
  const auto compressed = *MFZLibUtils::dataUseZLibCompressWithData(bytesOf(largest));
  EXPECT_EQ(bytesOf(largest), MFZLibUtils::dataUseZLibDecompressWithData(compressed));
}

TEST(MFZLibUtilsTest, CFormsRoundTripText) {
  // The multibyte UTF-8 characters check that the C forms keep such text intact.
  const std::string text = "{\n   \"api\" : \"joinChannel\",\n   \"carriers\" : \"中国移动\"\n}\n";
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  // The C compressor reports its result through bytes and length rather than returning it.
  dataUseZLibCompressWithDataCpp(text, bytes, length);
  ASSERT_NE(nullptr, bytes);
  ASSERT_GT(length, 0);
  // Starting from stale text shows that the decompressor replaces the string instead of appending
  // to it.
  std::string inflated = "stale";
  dataUseZLibDecompressWithDataCpp(bytes, length, inflated);
  EXPECT_EQ(text, inflated);

  // An embedded zero byte must survive both ways, so the C forms go by length, not by a
  // terminating zero.
  const std::string withZero("a\0b", 3);
  dataUseZLibCompressWithDataCpp(withZero, bytes, length);
  dataUseZLibDecompressWithDataCpp(bytes, length, inflated);
  EXPECT_EQ(withZero, inflated);
}

TEST(MFZLibUtilsTest, CDecompressorGivesEmptyTextForNothingOrInvalidUtf8) {
  // These bytes are a valid zlib stream whose content is an overlong UTF-8 form, so only the text
  // check can reject it.
  const auto invalidUtf8 = *MFZLibUtils::dataUseZLibCompressWithData(std::vector<uint8_t>{'o', 'k', 0xC0, 0x80});
  const auto plain = bytesOf("{}");
  std::string text = "stale";
  dataUseZLibDecompressWithDataCpp(invalidUtf8.data(), static_cast<int32_t>(invalidUtf8.size()), text);
  EXPECT_EQ("", text);
  text = "stale";
  // Uncompressed JSON, a null pointer with length 0 and a negative length must each also end with
  // empty text.
  dataUseZLibDecompressWithDataCpp(plain.data(), static_cast<int32_t>(plain.size()), text);
  EXPECT_EQ("", text);
  text = "stale";
  dataUseZLibDecompressWithDataCpp(nullptr, 0, text);
  EXPECT_EQ("", text);
  dataUseZLibDecompressWithDataCpp(plain.data(), -5, text);
  EXPECT_EQ("", text);
}

TEST(MFZLibUtilsTest, EachThreadKeepsItsOwnCompressedBytes) {
  const std::string mine = "{\"api\":\"call\"}";
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  dataUseZLibCompressWithDataCpp(mine, bytes, length);
  // A copy, so that any later change to the memory behind the pointer would show against it.
  const std::string kept(bytes, bytes + length);

  // get() waits until the other thread has finished twenty compressions, of 5000 to 5019 bytes,
  // before the check.
  std::async(std::launch::async, [] {
    const uint8_t* otherBytes = nullptr;
    int32_t otherLength = 0;
    for (int i = 0; i < 20; ++i) {
      dataUseZLibCompressWithDataCpp(std::string(5000 + i, 'z'), otherBytes, otherLength);
    }
  }).get();

  // The pointer still shows the same bytes, and they still inflate, so the other thread's calls
  // neither moved nor overwrote them.
  EXPECT_EQ(kept, std::string(bytes, bytes + length));
  std::string inflated;
  dataUseZLibDecompressWithDataCpp(bytes, length, inflated);
  EXPECT_EQ(mine, inflated);
}

// The C-form compressor reuses its streams across calls and threads: each message must come out as from a fresh
// stream, whatever the stream compressed before and however many threads compress at once.
TEST(MFZLibUtilsTest, CFormGivesFreshStreamBytesAcrossReuseAndThreads) {
  // Sizes vary and include the empty input, so a stream that just compressed a large message must
  // then produce a small or empty one exactly.
  const std::vector<std::vector<uint8_t>> inputs = {messageLikeBytes(40'000, 1), bytesOf(""),
                                                    messageLikeBytes(700, 2), messageLikeBytes(12'345, 3)};
  auto compressAll = [&inputs](unsigned rounds) {
    for (unsigned round = 0; round < rounds; ++round) {
      for (const std::vector<uint8_t>& input : inputs) {
        const uint8_t* bytes = nullptr;
        int32_t length = 0;
        dataUseZLibCompressWithDataCpp(std::string(input.begin(), input.end()), bytes, length);
        ASSERT_NE(nullptr, bytes);
        // Each result must match a fresh one-shot deflate, so nothing left over in a reused stream
        // may change a byte.
        EXPECT_EQ(oneShotDeflate(input), std::vector<uint8_t>(bytes, bytes + length));
      }
    }
  };
  // Two rounds on this thread reuse its streams first; then six threads compress at once, five
  // rounds each; then one new thread starts after all of them have ended.
  compressAll(2);
  std::vector<std::future<void>> threads;
  for (int i = 0; i < 6; ++i) {
    threads.push_back(std::async(std::launch::async, compressAll, 5u));
  }
  for (std::future<void>& thread : threads) {
    thread.get();
  }
  // Threads that have ended leave their streams for the next one.
  std::async(std::launch::async, compressAll, 1u).get();
}

}  // namespace
}  // namespace doridoraz
