#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace doridoraz {

// Computes the CRC-64 of a whole file, read in 4096-byte chunks. One helper reads its file once; further reads
// find the file closed and change nothing. syncReadBuffers calls on one helper run one after another; any thread.
class BLBInputStreamHelper {
 public:
  explicit BLBInputStreamHelper(std::string path);
  // The same for a "file://" URL.
  static BLBInputStreamHelper initWithURL(const std::string& fileUrl);

  BLBInputStreamHelper(const BLBInputStreamHelper&) = delete;
  BLBInputStreamHelper& operator=(const BLBInputStreamHelper&) = delete;
  BLBInputStreamHelper(BLBInputStreamHelper&& other) noexcept;

  // Reads the whole file and folds it into crc64(). A read error keeps the CRC of the chunks read before it and
  // writes the error line "there is an error when reading buffer from file!".
  void syncReadBuffers();

  uint64_t crc64() const { return crc64_.load(); }
  void setCrc64(uint64_t crc64) { crc64_.store(crc64); }

 private:
  const std::string path_;
  std::mutex readMu_;  // one read at a time
  // Guarded by readMu_.
  bool streamClosed_ = false;
  std::atomic<uint64_t> crc64_{0};
};

}  // namespace doridoraz
