#include "storage/blb_download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/atomic_file.h"
#include "platform/hex.h"
#include "platform/random_id.h"
#include "platform/result.h"
#include "storage/BLBError.h"

namespace doridoraz {

namespace {

constexpr int kNameAttempts = 8;

std::string formatted(const char* format, const std::string& path) {
  std::string text(std::snprintf(nullptr, 0, format, path.c_str()), '\0');
  std::snprintf(text.data(), text.size() + 1, format, path.c_str());
  return text;
}

Error fileWriteError(const std::string& message) {
  return blbClientError(BLBClientErrorCode::kFileWriteFailed, message);
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

BLBDownloadFile::BLBDownloadFile(std::string targetPath) : targetPath_(std::move(targetPath)) {}

BLBDownloadFile::~BLBDownloadFile() { discard(); }

std::optional<Error> BLBDownloadFile::open() {
  discard();
  const size_t slash = targetPath_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : targetPath_.substr(0, slash);
  if (!isFolder(folder) && (!createFolders(folder).ok() || !isFolder(folder))) {
    return fileWriteError(formatted(BLBErrorMessage::kCannotCreateDir, folder));
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    Expected<std::string> random = randomBytes(6);
    if (!random.ok()) {
      break;
    }
    // A short name of its own, so that a target whose name is near the length limit can still be downloaded.
    const std::string candidate = folder + "/.download-" + hexLower(*random);
    // 0666 and the process's umask, as any other new file the application writes.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temporaryPath_ = candidate;
      return std::nullopt;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  return fileWriteError(formatted(BLBErrorMessage::kCannotCreateFile, targetPath_));
}

std::optional<Error> BLBDownloadFile::write(std::string_view data) {
  if (fd_ < 0) {
    return fileWriteError(formatted(BLBErrorMessage::kCannotCreateFile, targetPath_));
  }
  while (!data.empty()) {
    const ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fileWriteError(Result::fromErrno("write", errno).message());
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return std::nullopt;
}

std::optional<Error> BLBDownloadFile::commit() {
  if (fd_ < 0) {
    return fileWriteError(formatted(BLBErrorMessage::kCannotCreateFile, targetPath_));
  }
  Result outcome = Result::success();
  if (::fsync(fd_) != 0) {
    outcome = Result::fromErrno("fsync", errno);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && outcome.ok()) {
    outcome = Result::fromErrno("close", errno);
  }
  if (outcome.ok() && ::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) {
    outcome = Result::fromErrno("rename", errno);
  }
  if (!outcome.ok()) {
    discard();
    return fileWriteError(outcome.message());
  }
  temporaryPath_.clear();
  return std::nullopt;
}

void BLBDownloadFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporaryPath_.empty()) {
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
}

}  // namespace doridoraz
