#include "storage/blb_download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/digest.h"
#include "platform/hex.h"
#include "platform/leftover_files.h"
#include "platform/random_id.h"
#include "platform/result.h"
#include "storage/BLBError.h"

namespace doridoraz {

namespace {

constexpr int kNameAttempts = 8;
// The temporary file's name: ".download-<first bytes of the target name's SHA-256>-<random bytes>", in hex.
constexpr size_t kTargetDigestBytes = 8;
constexpr size_t kRandomBytes = 6;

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
  // The host's folder: made as the path leads, wherever that is.
  if (!isFolder(folder) && (!makeFolders(folder, FolderTrust::kAny).ok() || !isFolder(folder))) {
    return fileWriteError(formatted(BLBErrorMessage::kCannotCreateDir, folder));
  }
  // A short name of its own, so that a target whose name is near the length limit can still be downloaded, that
  // still tells the target's leftovers from those of other targets.
  const Expected<std::string> targetDigest = sha256(targetPath_.substr(slash + 1));
  if (!targetDigest.ok()) {
    return fileWriteError(formatted(BLBErrorMessage::kCannotCreateFile, targetPath_));
  }
  const std::string prefix =
      ".download-" + hexLower(std::string_view(*targetDigest).substr(0, kTargetDigestBytes)) + "-";
  // What downloads of this target killed on their way left behind.
  removeLeftoverFiles(folder, prefix, 2 * kRandomBytes);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    Expected<std::string> random = randomBytes(kRandomBytes);
    if (!random.ok()) {
      break;
    }
    const std::string candidate = folder + "/" + prefix + hexLower(*random);
    // 0666 and the process's umask, as any other new file the application writes.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno != EEXIST) {
        break;
      }
      continue;
    }
    // Locked until it has taken the target's place or is removed, so that no other download's cleaning takes it.
    if (!lockNewFile(fd, candidate).ok()) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    temporaryPath_ = candidate;
    return std::nullopt;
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
  // Renamed while still open, and so locked.
  if (outcome.ok() && ::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) {
    outcome = Result::fromErrno("rename", errno);
  }
  if (!outcome.ok()) {
    discard();
    return fileWriteError(outcome.message());
  }
  temporaryPath_.clear();
  // The bytes are on the disk already (fsync): a failed close loses nothing.
  ::close(std::exchange(fd_, -1));
  return std::nullopt;
}

void BLBDownloadFile::discard() {
  // Removed before it is closed, while no cleaner can take it.
  if (!temporaryPath_.empty()) {
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace doridoraz
