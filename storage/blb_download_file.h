#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace doridoraz {

// The target file of one download attempt, written so that a failure never destroys what was there: the bytes go
// to a new temporary file in the target's folder, which takes the target's place only in commit(). Dropping the object
// before commit() removes the temporary file and leaves the target as it was. The temporary file stays locked while it
// is open, and open() first removes the target's temporary files that no one holds locked, which downloads killed on
// their way left behind (leftover_files.h). Errors are client error 2 of the storage client. One thread at a time.
class BLBDownloadFile {
 public:
  explicit BLBDownloadFile(std::string targetPath);
  ~BLBDownloadFile();
  BLBDownloadFile(const BLBDownloadFile&) = delete;
  BLBDownloadFile& operator=(const BLBDownloadFile&) = delete;

  // Creates the target's folder with its missing parents ("Can't create dir at %s" when that fails) and the
  // temporary file, ".download-<16 hex digits of the target's name>-<12 random hex digits>" ("Can't create file at %s"
  // with the target path when that fails).
  std::optional<Error> open();
  // Appends data; a failed write gives the system's text.
  std::optional<Error> write(std::string_view data);
  // Flushes the temporary file to the disk and renames it over the target; on failure the target is untouched and
  // the temporary file removed.
  std::optional<Error> commit();

  const std::string& targetPath() const { return targetPath_; }
  // The temporary file's path while one is open.
  const std::string& temporaryPath() const { return temporaryPath_; }

 private:
  void discard();

  const std::string targetPath_;
  std::string temporaryPath_;
  int fd_ = -1;
};

}  // namespace doridoraz
