#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace doridoraz {

// The zlib codec of engine signaling messages: deflate at level 9 with the zlib header (window 15, memory level
// 9, default strategy) and inflate of such streams, both in 10,000-byte chunks. Any thread: each call has a
// stream of its own while it runs; the C-form compressor reuses set-up streams across calls and threads, and keeps
// a result buffer, one per thread.
class MFZLibUtils {
 public:
  // The most bytes an inflation may produce unless set: twice the largest real engine message (a join answer of
  // 4096 users and 32 relays, about 1 MiB), so that a small hostile stream cannot cost seconds of parsing.
  static constexpr size_t kDefaultMaxInflatedBytes = 2 * 1024 * 1024;
  // inflateWithinBound's failure codes.
  static constexpr int kNotOneStream = 1;
  static constexpr int kPastBound = 2;

  MFZLibUtils() = delete;

  // The compressed bytes; absent when the stream could not be set up or compression failed.
  static std::optional<std::vector<uint8_t>> dataUseZLibCompressWithData(std::span<const uint8_t> data);
  // The inflated bytes of the first complete zlib stream in data (bytes after it are ignored); absent when data is
  // not one complete zlib stream, or when it would inflate to more than maxInflatedBytes().
  static std::optional<std::vector<uint8_t>> dataUseZLibDecompressWithData(std::span<const uint8_t> data);
  // The same, telling the two failures apart: kNotOneStream when data is not one complete zlib stream (or a damaged
  // one), kPastBound as soon as it has inflated past maxInflatedBytes().
  static Expected<std::vector<uint8_t>> inflateWithinBound(std::span<const uint8_t> data);

  // The bound on inflation, so that a small hostile stream cannot exhaust memory. Any thread.
  static size_t maxInflatedBytes();
  static void setMaxInflatedBytes(size_t bytes);
};

// Compresses text's bytes. On success bytes points to the compressed bytes and length is their count; they belong
// to the codec and stay valid until this thread calls the function again. When compression gives nothing, bytes
// is null and length 0.
void dataUseZLibCompressWithDataCpp(const std::string& text, const uint8_t*& bytes, int32_t& length);
// Inflates length bytes at data into text; text is empty when inflating gives nothing (or length is not
// positive) or the result is not valid UTF-8.
void dataUseZLibDecompressWithDataCpp(const uint8_t* data, int32_t length, std::string& text);

}  // namespace doridoraz
