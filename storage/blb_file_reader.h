#pragma once

#include <string>

#include "platform/result.h"

namespace doridoraz {

// Reads a file from start to end in chunks, for the digests and CRC-64 of whole files. Opens in the constructor;
// closes when it goes. One thread at a time.
class BLBFileReader {
 public:
  explicit BLBFileReader(const std::string& path);
  ~BLBFileReader();
  BLBFileReader(const BLBFileReader&) = delete;
  BLBFileReader& operator=(const BLBFileReader&) = delete;

  // Why the file could not be opened; success when it is open.
  const Result& openResult() const { return openResult_; }
  // Reads up to chunk.size() bytes into chunk, shrinking it to what was read: empty at the end of the file.
  // A failed read (or a file that is not open) returns the failure.
  Result read(std::string& chunk);

 private:
  int fd_ = -1;
  Result openResult_;
};

// The path of a "file://" URL, percent escapes decoded; any other text is taken as a path.
std::string pathOfFileUrl(const std::string& url);

// Whether a regular file (not a folder) exists at path.
bool isRegularFile(const std::string& path);

}  // namespace doridoraz
