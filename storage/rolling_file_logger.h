#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/data_root.h"
#include "platform/result.h"
#include "platform/write_failure_log.h"
#include "storage/log_facility.h"

namespace doridoraz {

// Writes lines to log files in one folder, one file at a time, "<timestamp>  <text>" a line with the timestamp in
// the device's time zone ("yyyy/MM/dd HH:mm:ss:SSS"). A file is named "<application> <creation time>.log", the
// creation time in UTC as "yyyy-MM-dd--HH-mm-ss-SSS"; the files of the folder whose names begin with the
// application name and end in ".log" are its log files.
//
// Rules: a file is closed and the next line begins a new one once the file has reached the largest size, or once it
// is older than the rolling period. When a file is begun (or, at the first line, the newest file of an earlier
// logger is continued because it is still young and small enough), older files go: counting from the newest, those
// past the number of files kept, and those from the first that takes the total size past the disk quota; the file
// being written is never deleted. Files that are not its log files are never touched.
//
// Only this user's regular files are its log files: links, and files of other users, are never opened, continued or
// deleted. A file is opened without following a link, and left owner-only (0600). A file that cannot be opened or
// written costs its lines; nothing else fails. Failures are logged once a run of them, and so is the next line
// written after them (WriteFailureLog). Called by the log facility on its queue, one line at a time.
class RollingFileLogger final : public Logger {
 public:
  struct Options {
    // A folder given whole, or one under the data root, walked to again at each file opened: a file that cannot be
    // opened so costs its lines, as any other, and the next looks again.
    StorePath folder{std::string()};
    std::string applicationName;
    // Must outlive the logger.
    const Clock* clock = nullptr;
    uint64_t maximumFileSize = 5'242'880;     // 5 MiB
    int64_t rollingFrequencyMs = 86'400'000;  // 24 h
    size_t maximumNumberOfLogFiles = 1;
    uint64_t logFilesDiskQuota = 5'242'880;  // 5 MiB for all log files together
    // Where the logger's own failures go; none: the platform log.
    WriteFailureLog::LogLine failureLogLine;
  };

  explicit RollingFileLogger(Options options);
  ~RollingFileLogger() override;
  RollingFileLogger(const RollingFileLogger&) = delete;
  RollingFileLogger& operator=(const RollingFileLogger&) = delete;

  void logMessage(const LogMessage& message) override;

  // The file the next line goes to; empty while no file is open.
  const std::string& currentLogFilePath() const { return currentPath_; }
  const Options& options() const { return options_; }

  // "<application> <yyyy-MM-dd--HH-mm-ss-SSS in UTC>.log".
  static std::string logFileName(const std::string& applicationName, int64_t creationMs);
  static bool isLogFile(const std::string& applicationName, const std::string& fileName);
  // "yyyy/MM/dd HH:mm:ss:SSS" in the device's time zone.
  static std::string lineTimestamp(int64_t ms);

 private:
  struct LogFileInfo {
    // The file's name in the folder.
    std::string name;
    int64_t creationMs = 0;
    uint64_t size = 0;
  };

  // The log files of the folder, newest first.
  std::vector<LogFileInfo> sortedLogFiles() const;
  bool openCurrentFile(int64_t nowMs);
  // The file name of the folder opened for appending (made when create), or the reason it cannot be.
  Expected<int> openLogFile(const std::string& name, bool create) const;
  void closeCurrentFile();
  void deleteOldLogFiles();

  const Options options_;
  // The folder as the walk at the opening of the current file found it, held: the files are opened, listed and
  // deleted in it.
  HeldFolder folder_;
  WriteFailureLog failureLog_;
  int fd_ = -1;
  std::string currentPath_;
  int64_t currentCreationMs_ = 0;
  uint64_t currentSize_ = 0;
  // Only the first file of a logger may continue a file of an earlier one.
  bool mayReuse_ = true;
};

}  // namespace doridoraz
