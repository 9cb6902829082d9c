/*
 * Writes each formatted line to the current log file, opening one when none is open. An open walks
 * to the folder again, may continue the newest earlier file once, otherwise picks a fresh name,
 * and then prunes old files. logMessage closes the file once it reaches the rolling age or the
 * largest size, so the next line opens another. The descriptor, held folder, path, creation time
 * and size are shared state that closeCurrentFile resets.
 */
#include "storage/rolling_file_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/atomic_file.h"

namespace doridoraz {

namespace {

constexpr const char* kLogSuffix = ".log";

struct SplitTime {
  time_t seconds;
  int millis;
};

// Floors toward negative infinity so the millisecond part stays in 0 to 999: -1 ms splits into -1
// s and 999 ms, not 0 s and -1 ms.
SplitTime splitMs(int64_t ms) {
  int64_t seconds = ms / 1000;
  int64_t millis = ms % 1000;
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<int>(millis)};
}

// strftime fills the date and time, then the separator and zero-padded milliseconds are appended;
// 1'577'934'245'678 in UTC with the file-name pattern and '-' gives 2020-01-02--03-04-05-678.
std::string formatTime(int64_t ms, bool utc, const char* pattern, char millisSeparator) {
  const SplitTime t = splitMs(ms);
  struct tm parts {};
  if (utc) {
    gmtime_r(&t.seconds, &parts);
  } else {
    localtime_r(&t.seconds, &parts);
  }
  char text[64];
  size_t length = std::strftime(text, sizeof(text), pattern, &parts);
  std::snprintf(text + length, sizeof(text) - length, "%c%03d", millisSeparator, t.millis);
  return text;
}

// The creation time written in a log file's name, when the name carries one.
std::optional<int64_t> creationFromName(const std::string& applicationName, const std::string& fileName) {
  // The stamp begins after the application name and the blank that logFileName puts between them.
  const size_t start = applicationName.size() + 1;
  const size_t stampLength = 24;  // yyyy-MM-dd--HH-mm-ss-SSS
  if (fileName.size() < start + stampLength) {
    return std::nullopt;
  }
  int year, month, day, hour, minute, second, millis;
  char tail = 0;
  const std::string stamp = fileName.substr(start, stampLength);
  // Only the 24 stamp characters are scanned, so a numbered name such as "... 1.log" yields the
  // same creation time as its unnumbered first; timegm then reads the fields as UTC, matching the
  // name.
  if (std::sscanf(stamp.c_str(), "%4d-%2d-%2d--%2d-%2d-%2d-%3d%c", &year, &month, &day, &hour, &minute, &second,
                  &millis, &tail) != 7) {
    return std::nullopt;
  }
  struct tm parts {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return static_cast<int64_t>(timegm(&parts)) * 1000 + millis;
}

// write may take fewer bytes than asked; the loop resumes at the offset, retries on EINTR and
// fails on any other error.
bool writeAll(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

RollingFileLogger::RollingFileLogger(Options options)
    : options_(std::move(options)), failureLog_("storage log", options_.failureLogLine) {}

RollingFileLogger::~RollingFileLogger() { closeCurrentFile(); }

std::string RollingFileLogger::logFileName(const std::string& applicationName, int64_t creationMs) {
  return applicationName + " " + formatTime(creationMs, true, "%Y-%m-%d--%H-%M-%S", '-') + kLogSuffix;
}

bool RollingFileLogger::isLogFile(const std::string& applicationName, const std::string& fileName) {
  const std::string suffix = kLogSuffix;
  return fileName.size() >= applicationName.size() + suffix.size() && fileName.starts_with(applicationName) &&
         fileName.ends_with(suffix);
}

std::string RollingFileLogger::lineTimestamp(int64_t ms) { return formatTime(ms, false, "%Y/%m/%d %H:%M:%S", ':'); }

void RollingFileLogger::logMessage(const LogMessage& message) {
  std::optional<std::string> text = textOf(message);
  if (!text) {
    return;
  }
  const int64_t nowMs = options_.clock->nowMs();
  // Age counts from the file's creation time, which for a continued file is the earlier logger's,
  // not the time it was opened here.
  if (fd_ >= 0 && nowMs - currentCreationMs_ >= options_.rollingFrequencyMs) {
    closeCurrentFile();
  }
  if (fd_ < 0 && !openCurrentFile(nowMs)) {
    return;
  }
  // The timestamp is the message's own, not the clock's.
  const std::string line = lineTimestamp(message.timestampMs) + "  " + *text + "\n";
  if (!writeAll(fd_, line)) {
    failureLog_.failed(Result::failure(Result::kGeneric, "writing " + currentPath_ + " failed"));
    // Closing makes the next line begin a new file, since continuing an earlier one is possible
    // only at the first open.
    closeCurrentFile();
    return;
  }
  failureLog_.succeeded();
  currentSize_ += line.size();
  // Checked after the write, so a file is closed as soon as a line brings it to the limit: with
  // 5'242'880, a file at exactly that size closes.
  if (currentSize_ >= options_.maximumFileSize) {
    closeCurrentFile();
  }
}

std::vector<RollingFileLogger::LogFileInfo> RollingFileLogger::sortedLogFiles() const {
  std::vector<LogFileInfo> files;
  Expected<std::vector<std::string>> names = namesInFolder(folder_);
  if (!names.ok()) {
    return files;
  }
  for (const std::string& name : *names) {
    if (!isLogFile(options_.applicationName, name)) {
      continue;
    }
    LogFileInfo info;
    info.name = name;
    struct stat st {};
    // Not through a link, nor a file that another user put there.
    if (::fstatat(folder_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    info.size = static_cast<uint64_t>(st.st_size);
    // A name with no readable stamp falls back to the modification time in milliseconds.
    info.creationMs = creationFromName(options_.applicationName, name)
                          .value_or(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
    files.push_back(std::move(info));
  }
  // Newest first; equal times order by name descending, so the order does not depend on the folder
  // listing.
  std::sort(files.begin(), files.end(), [](const LogFileInfo& a, const LogFileInfo& b) {
    return a.creationMs != b.creationMs ? a.creationMs > b.creationMs : a.name > b.name;
  });
  return files;
}

bool RollingFileLogger::openCurrentFile(int64_t nowMs) {
  // The host's folder (made again when it has gone, links followed), or one under the data root by the root's rules:
  // walked to again, and held as the walk checked it.
  Expected<HeldFolder> folder = options_.folder.ownFolder(FolderTrust::kAny);
  if (!folder.ok()) {
    failureLog_.failed(folder.result());
    return false;
  }
  folder_ = std::move(folder).value();
  std::string name;
  int64_t creationMs = nowMs;
  uint64_t size = 0;
  // mayReuse_ is cleared only once a folder is held, so a first open that fails at the folder
  // still lets a later one continue an earlier file.
  if (mayReuse_) {
    // Continue the newest file of an earlier logger while it is still young and small enough.
    std::vector<LogFileInfo> files = sortedLogFiles();
    // Only the newest file is considered; with default options it is continued when created under
    // 24 h before now and smaller than 5 MiB.
    if (!files.empty() && nowMs - files.front().creationMs < options_.rollingFrequencyMs &&
        files.front().size < options_.maximumFileSize) {
      name = files.front().name;
      creationMs = files.front().creationMs;
      size = files.front().size;
    }
    mayReuse_ = false;
  }
  const bool create = name.empty();
  if (create) {
    const std::string first = logFileName(options_.applicationName, nowMs);
    name = first;
    // A second file begun within the same millisecond gets a number, so that no file is continued by mistake.
    struct stat taken {};
    // fstatat without following links also counts a link, even a dangling one, as taken.
    for (int n = 1; ::fstatat(folder_.fd(), name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0; ++n) {
      // Drops the four characters of ".log" and appends the count, e.g. "com.example.app
      // 2020-01-02--03-04-05-678 1.log".
      name = first.substr(0, first.size() - 4) + " " + std::to_string(n) + kLogSuffix;
    }
  }
  const std::string path = folder_.pathOf(name);
  // A continued file is opened without O_CREAT, so it must still exist.
  Expected<int> opened = openLogFile(name, create);
  if (!opened.ok()) {
    failureLog_.failed(Result::failure(opened.result().code(), "cannot open " + path));
    return false;
  }
  fd_ = *opened;
  currentPath_ = path;
  currentCreationMs_ = creationMs;
  currentSize_ = size;
  // Pruning runs after currentPath_ is set, so the file just opened is the one it keeps.
  deleteOldLogFiles();
  return true;
}

Expected<int> RollingFileLogger::openLogFile(const std::string& name, bool create) const {
  // Never through a link, never made where something already is, and not blocked by a pipe put in a file's place.
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
  int fd;
  do {
    fd = ::openat(folder_.fd(), name.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return Result::fromErrno("open", errno);
  }
  struct stat st {};
  Result checked = Result::success();
  // fstat on the open descriptor checks the file actually opened, not whatever the name points to
  // later.
  if (::fstat(fd, &st) != 0) {
    checked = Result::fromErrno("fstat", errno);
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    checked = Result::failure(EPERM, "open: " + folder_.pathOf(name) + " is not a file of this user");
  } else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    // Owner-only, whatever the umask or an earlier version left.
    checked = Result::fromErrno("fchmod", errno);
  }
  if (!checked.ok()) {
    ::close(fd);
    return checked;
  }
  return fd;
}

void RollingFileLogger::closeCurrentFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  // Clearing the path marks no file open; currentCreationMs_ is read only while fd_ is valid.
  fd_ = -1;
  currentPath_.clear();
  currentSize_ = 0;
}

void RollingFileLogger::deleteOldLogFiles() {
  uint64_t total = 0;
  bool overQuota = false;
  std::vector<LogFileInfo> files = sortedLogFiles();
  for (size_t i = 0; i < files.size(); ++i) {
    total += files[i].size;
    // Once over the quota, it stays over, so every older file goes too; a quota of 0 turns this
    // limit off.
    overQuota = overQuota || (options_.logFilesDiskQuota > 0 && total > options_.logFilesDiskQuota);
    const bool keep =
        folder_.pathOf(files[i].name) == currentPath_ || (i < options_.maximumNumberOfLogFiles && !overQuota);
    if (!keep) {
      (void)removeFile(folder_, files[i].name);
    }
  }
}

}  // namespace doridoraz
