#pragma once

#include <functional>
#include <string>

#include "platform/error.h"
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
  // Reads length bytes from offset into chunk (fewer only at the end of the file); the position of read() stays.
  Result readAt(uint64_t offset, size_t length, std::string& chunk);

 private:
  int fd_ = -1;
  Result openResult_;
};

// The path of a "file://" URL, percent escapes decoded; any other text is taken as a path.
std::string pathOfFileUrl(const std::string& url);

// Whether a regular file (not a folder) exists at path.
bool isRegularFile(const std::string& path);
// Whether anything exists at path.
bool fileExistsAtPath(const std::string& path);
// The size of the file at path; a failure of the system call (a folder counts as EISDIR).
Expected<uint64_t> fileSizeAtPath(const std::string& path);
// Makes an empty file at path (owner-only) unless something exists there. A link there is not followed: it fails
// with ELOOP, and nothing is made where it points; a pipe without a reader fails with ENXIO instead of waiting.
Result createEmptyFileIfMissing(const std::string& path);
// The whole content of the regular file at path, opened without following a link and without waiting on a pipe: a
// link fails with ELOOP, a folder with EISDIR, any other kind of file with EINVAL, a file longer than maxBytes with
// EFBIG, a missing one with ENOENT.
Expected<std::string> readRegularFile(const std::string& path, size_t maxBytes);
// Test seam: a hook called before readRegularFile opens path. A failure returned by the hook stands for the open
// failing with it (its code a system error number, as EMFILE or EIO): nothing is opened, and readRegularFile returns
// the failure. An empty function removes the hook.
using BeforeReadOpenHook = std::function<Result(const std::string& path)>;
void setBeforeReadOpenHookForTesting(BeforeReadOpenHook hook);
// Makes the folder at path (owner-only), not its parents; a folder already there counts as made.
Result createFolderIfMissing(const std::string& path);
// A failure of the file system as the platform's error objects carry it: domain kBLBFileSystemErrorDomain, the
// system's error number as the code, the text under "ErrorMessage".
inline constexpr const char* kBLBFileSystemErrorDomain = "doridoraz.filesystem";
Error fileSystemError(const Result& failure);

}  // namespace doridoraz
