/*
 * Streams a file through ezo_crc64 in kChunkSize pieces, continuing from whatever crc64_ already
 * holds, and marks the helper closed after one pass. readMu_ serialises passes; crc64() reads the
 * atomic without taking the lock.
 */
#include "storage/BLBInputStreamHelper.h"

#include <chrono>

#include "platform/clock.h"
#include "storage/BLBLog.h"
#include "storage/blb_file_reader.h"
#include "storage/crc64ecma.h"

namespace doridoraz {

namespace {

constexpr size_t kChunkSize = 4096;

}  // namespace

BLBInputStreamHelper::BLBInputStreamHelper(std::string path) : path_(std::move(path)) {}

BLBInputStreamHelper BLBInputStreamHelper::initWithURL(const std::string& fileUrl) {
  return BLBInputStreamHelper(pathOfFileUrl(fileUrl));
}

// A mutex cannot move, so the new helper gets its own readMu_ and starts with streamClosed_ false;
// only the path and the current CRC carry over.
BLBInputStreamHelper::BLBInputStreamHelper(BLBInputStreamHelper&& other) noexcept
    : path_(other.path_), crc64_(other.crc64_.load()) {}

void BLBInputStreamHelper::syncReadBuffers() {
  std::lock_guard<std::mutex> lock(readMu_);
  const MonoTime startTime = processClock().monotonicNow();
  // A call after the first pass finds streamClosed_ set, reads nothing and still writes the error
  // line.
  bool failed = streamClosed_;
  if (!streamClosed_) {
    BLBFileReader reader(path_);
    std::string chunk;
    for (;;) {
      // read leaves the buffer holding only the bytes it got, so it is grown back before every
      // read; an empty buffer means end of file.
      chunk.resize(kChunkSize);
      if (!reader.read(chunk).ok()) {
        failed = true;
        break;
      }
      if (chunk.empty()) {
        break;
      }
      crc64_.store(ezo_crc64(crc64_.load(), chunk.data(), chunk.size()));
    }
    streamClosed_ = true;
  }
  if (failed) {
    blbLogError("there is an error when reading buffer from file!");
  }
  const std::chrono::duration<double> cost = processClock().monotonicNow() - startTime;
  blbLogDebug("read file cost time is :%f", cost.count());
}

}  // namespace doridoraz
