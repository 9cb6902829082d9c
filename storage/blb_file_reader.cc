/*
 * File-system helpers of the storage client. BLBFileReader opens its file in the constructor and
 * keeps the outcome in openResult_, which read and readAt return before touching the descriptor.
 * The free functions each make a stat, open or mkdir call, retry open on EINTR, and turn errno
 * into a Result. readRegularFile consults a test hook first, then reads in 4096-byte blocks up to
 * maxBytes.
 */
#include "storage/blb_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <utility>

namespace doridoraz {

namespace {

// Never destroyed: a transfer's thread may still read a file while the process exits.
std::mutex& hookMu = *new std::mutex();
// The hook is copied out under hookMu and called after the lock is released, so a hook that resets
// itself does not deadlock.
BeforeReadOpenHook& beforeReadOpenHook = *new BeforeReadOpenHook();  // guarded by hookMu

Result runBeforeReadOpenHook(const std::string& path) {
  BeforeReadOpenHook hook;
  {
    std::lock_guard<std::mutex> lock(hookMu);
    hook = beforeReadOpenHook;
  }
  return hook ? hook(path) : Result::success();
}

}  // namespace

void setBeforeReadOpenHookForTesting(BeforeReadOpenHook hook) {
  std::lock_guard<std::mutex> lock(hookMu);
  beforeReadOpenHook = std::move(hook);
}

BLBFileReader::BLBFileReader(const std::string& path) {
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    openResult_ = Result::fromErrno("open", errno);
    return;
  }
  struct stat st {};
  // A folder opens read-only without error, so it is caught here and reported as EISDIR; fd_ stays
  // open until the destructor closes it.
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    openResult_ = Result::fromErrno("open", EISDIR);
  }
}

BLBFileReader::~BLBFileReader() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

Result BLBFileReader::read(std::string& chunk) {
  if (!openResult_.ok()) {
    chunk.clear();
    return openResult_;
  }
  for (;;) {
    // The caller sets the request size through chunk's size. A return of 0 bytes leaves the chunk
    // empty, which signals the end of the file.
    ssize_t n = ::read(fd_, chunk.data(), chunk.size());
    if (n >= 0) {
      chunk.resize(static_cast<size_t>(n));
      return Result::success();
    }
    if (errno != EINTR) {
      chunk.clear();
      return Result::fromErrno("read", errno);
    }
  }
}

Result BLBFileReader::readAt(uint64_t offset, size_t length, std::string& chunk) {
  // Worked example: asking 100 bytes at offset 950 of a 1000-byte file stops at the zero return
  // and shrinks the chunk to 50.
  chunk.assign(length, '\0');
  if (!openResult_.ok()) {
    chunk.clear();
    return openResult_;
  }
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_, chunk.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n == 0) {
      break;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      chunk.clear();
      return Result::fromErrno("pread", errno);
    }
    done += static_cast<size_t>(n);
  }
  chunk.resize(done);
  return Result::success();
}

bool fileExistsAtPath(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Expected<uint64_t> fileSizeAtPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Result::fromErrno("stat", errno);
  }
  if (S_ISDIR(st.st_mode)) {
    return Result::fromErrno("stat", EISDIR);
  }
  return static_cast<uint64_t>(st.st_size);
}

Result createEmptyFileIfMissing(const std::string& path) {
  int fd = -1;
  do {
    // O_NONBLOCK makes a FIFO with no reader fail with ENXIO instead of blocking. Without O_TRUNC
    // or O_EXCL, an existing regular file is opened and closed unchanged.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return Result::fromErrno("open", errno);
  }
  ::close(fd);
  return Result::success();
}

Expected<std::string> readRegularFile(const std::string& path, size_t maxBytes) {
  if (Result failed = runBeforeReadOpenHook(path); !failed.ok()) {
    return failed;
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return Result::fromErrno("open", errno);
  }
  struct stat st {};
  Result failure;
  if (::fstat(fd, &st) != 0) {
    failure = Result::fromErrno("fstat", errno);
  } else if (!S_ISREG(st.st_mode)) {
    // A FIFO or a device gets through the open but fails here, before any read could block on it.
    failure = Result::fromErrno("open", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  std::string content;
  char buffer[4096];
  while (failure.ok()) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n == 0) {
      break;
    }
    if (n < 0) {
      if (errno != EINTR) {
        failure = Result::fromErrno("read", errno);
      }
      continue;
    }
    // Written as a subtraction so that content.size() + n cannot overflow. With maxBytes 5000, the
    // second 4096-byte block exceeds the 904 bytes left and fails with EFBIG.
    if (static_cast<size_t>(n) > maxBytes - content.size()) {
      failure = Result::fromErrno("read", EFBIG);
      continue;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!failure.ok()) {
    return failure;
  }
  return content;
}

Result createFolderIfMissing(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    return Result::success();
  }
  const int err = errno;
  struct stat st {};
  // EEXIST alone may mean a file is in the way, so stat confirms a folder; a file there returns
  // the mkdir failure.
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Result::success();
  }
  return Result::fromErrno("mkdir", err);
}

Error fileSystemError(const Result& failure) {
  Json::Value details(Json::objectValue);
  details["ErrorMessage"] = failure.message();
  return Error{kBLBFileSystemErrorDomain, failure.code(), details};
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string pathOfFileUrl(const std::string& url) {
  constexpr std::string_view kScheme = "file://";
  if (!url.starts_with(kScheme)) {
    return url;
  }
  std::string path;
  for (size_t i = kScheme.size(); i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
      // Two hex digits are checked first, so stoi is always given a valid number; a '%' without
      // them is copied as it is.
      path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += url[i];
    }
  }
  return path.starts_with("localhost/") ? path.substr(9) : path;
}

}  // namespace doridoraz
