#include "bridge/MFZLibUtils.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "bridge/NSString_StdString.h"

namespace doridoraz {

namespace {

constexpr int kCompressionLevel = 9;
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 9;
constexpr size_t kChunkBytes = 10'000;

std::atomic<size_t> maxInflated{MFZLibUtils::kDefaultMaxInflatedBytes};

// zlib's stream state, ended on every path.
class DeflateStream {
 public:
  DeflateStream() {
    ok_ = deflateInit2(&stream_, kCompressionLevel, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~DeflateStream() {
    if (ok_) {
      deflateEnd(&stream_);
    }
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  bool ok() const { return ok_; }
  z_stream& get() { return stream_; }
  // Makes the stream ready for a new message, as a fresh one would be, keeping its buffers.
  bool reset() {
    ok_ = ok_ && deflateReset(&stream_) == Z_OK;
    return ok_;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

class InflateStream {
 public:
  InflateStream() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~InflateStream() {
    if (ok_) {
      inflateEnd(&stream_);
    }
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  bool ok() const { return ok_; }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// Set-up deflate streams kept between messages. The engine sends from several threads, some of them made for one
// call, and setting a level-9 stream up (some 400 KB of zlib state, allocated and cleared) costs as much as
// compressing a small message: a sender borrows a stream, resets it and gives it back. Only as many streams as
// ever compressed at once are kept, at most kMostIdle.
class DeflateStreamPool {
 public:
  static DeflateStreamPool& shared() {
    // Never destroyed: threads may still compress while the process ends.
    static auto* pool = new DeflateStreamPool();
    return *pool;
  }

  // A stream ready for a new message, or null when none can be set up.
  std::unique_ptr<DeflateStream> borrow() {
    std::unique_ptr<DeflateStream> stream;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        stream = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (stream && stream->reset()) {
      return stream;
    }
    stream = std::make_unique<DeflateStream>();
    return stream->ok() ? std::move(stream) : nullptr;
  }

  // Takes back a stream that finished its message.
  void giveBack(std::unique_ptr<DeflateStream> stream) {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() < kMostIdle) {
      idle_.push_back(std::move(stream));
    }
  }

 private:
  static constexpr size_t kMostIdle = 4;
  std::mutex mu_;
  std::vector<std::unique_ptr<DeflateStream>> idle_;
};

Bytef* zlibInput(const uint8_t* data) { return const_cast<Bytef*>(data); }

Result notOneStream() { return Result::failure(MFZLibUtils::kNotOneStream, "not one complete zlib stream"); }

// Deflates input into out (appending) on a freshly set-up stream, one input chunk at a time, each drained through
// full output areas.
bool deflateChunks(z_stream& stream, std::span<const uint8_t> input, std::vector<uint8_t>& out) {
  uint8_t area[kChunkBytes];
  size_t position = 0;
  size_t remaining = input.size();
  // Runs at least once, so that empty input still gets its finishing call.
  do {
    const size_t chunk = std::min(remaining, kChunkBytes);
    remaining -= chunk;
    const int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = zlibInput(input.data() + position);
    stream.avail_in = static_cast<uInt>(chunk);
    position += chunk;
    int result = Z_OK;
    do {
      stream.next_out = area;
      stream.avail_out = kChunkBytes;
      result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) {
        return false;
      }
      out.insert(out.end(), area, area + (kChunkBytes - stream.avail_out));
    } while (stream.avail_out == 0);
    if (stream.avail_in != 0 || (flush == Z_FINISH && result != Z_STREAM_END)) {
      return false;
    }
  } while (remaining != 0);
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> MFZLibUtils::dataUseZLibCompressWithData(std::span<const uint8_t> data) {
  DeflateStream deflater;
  std::vector<uint8_t> out;
  if (!deflater.ok() || !deflateChunks(deflater.get(), data, out)) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::vector<uint8_t>> MFZLibUtils::dataUseZLibDecompressWithData(std::span<const uint8_t> data) {
  Expected<std::vector<uint8_t>> inflated = inflateWithinBound(data);
  if (!inflated.ok()) {
    return std::nullopt;
  }
  return std::move(inflated).value();
}

Expected<std::vector<uint8_t>> MFZLibUtils::inflateWithinBound(std::span<const uint8_t> data) {
  InflateStream inflater;
  if (!inflater.ok()) {
    return notOneStream();
  }
  z_stream& stream = inflater.get();
  const size_t limit = maxInflatedBytes();
  std::vector<uint8_t> out;
  uint8_t area[kChunkBytes];
  size_t position = 0;
  int result = Z_OK;
  while (position < data.size()) {
    const size_t chunk = std::min(data.size() - position, kChunkBytes);
    stream.next_in = zlibInput(data.data() + position);
    stream.avail_in = static_cast<uInt>(chunk);
    position += chunk;
    do {
      stream.next_out = area;
      stream.avail_out = kChunkBytes;
      result = inflate(&stream, Z_NO_FLUSH);
      if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_STREAM_ERROR) {
        return notOneStream();
      }
      const size_t produced = kChunkBytes - stream.avail_out;
      if (produced > limit - out.size()) {
        // A compressed bomb gives nothing.
        return Result::failure(kPastBound, "inflates past " + std::to_string(limit) + " bytes");
      }
      out.insert(out.end(), area, area + produced);
    } while (stream.avail_out == 0);
    if (result == Z_STREAM_END) {
      return out;
    }
  }
  return notOneStream();  // Empty or truncated: no complete stream.
}

size_t MFZLibUtils::maxInflatedBytes() { return maxInflated.load(); }

void MFZLibUtils::setMaxInflatedBytes(size_t bytes) { maxInflated.store(bytes); }

void dataUseZLibCompressWithDataCpp(const std::string& text, const uint8_t*& bytes, int32_t& length) {
  // The codec's result buffer, one per thread, reused: valid until this thread compresses again.
  thread_local std::vector<uint8_t> compressed;
  bytes = nullptr;
  length = 0;
  compressed.clear();
  std::unique_ptr<DeflateStream> deflater = DeflateStreamPool::shared().borrow();
  if (!deflater) {
    return;
  }
  const std::span<const uint8_t> input(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // A stream that failed is dropped rather than given back.
  if (!deflateChunks(deflater->get(), input, compressed) ||
      compressed.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return;
  }
  DeflateStreamPool::shared().giveBack(std::move(deflater));
  bytes = compressed.data();
  length = static_cast<int32_t>(compressed.size());
}

void dataUseZLibDecompressWithDataCpp(const uint8_t* data, int32_t length, std::string& text) {
  text.clear();
  if (data == nullptr || length <= 0) {
    return;
  }
  auto inflated =
      MFZLibUtils::dataUseZLibDecompressWithData(std::span<const uint8_t>(data, static_cast<size_t>(length)));
  if (!inflated) {
    return;
  }
  text = convert2CString(stringForStdString(std::string(inflated->begin(), inflated->end())));
}

}  // namespace doridoraz
