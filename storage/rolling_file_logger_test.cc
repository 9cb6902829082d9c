/*
 * Exercises RollingFileLogger against real files in temporary folders, with a manual clock that
 * starts at kStartMs and moves only when a test advances it. The fixture pins TZ to UTC, builds
 * default options pointing at a BLBLogs folder, and offers a helper that writes a line of an exact
 * byte size. Tests cover naming, line format, rolling by size and age, pruning by count and quota,
 * continuing an earlier file, folder failures, failure reporting, and refusing links and other
 * users' files.
 */
#include "storage/rolling_file_logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/data_root.h"
#include "testing/scoped_temp_dir.h"
#include "testing/unprivileged_child.h"

namespace doridoraz {
namespace {

// 2020-01-02 03:04:05.678 UTC.
constexpr int64_t kStartMs = 1'577'934'245'678;
// One rolling period, the default 24 h.
constexpr int64_t kDayMs = 86'400'000;

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

LogMessage lineOf(std::string text, int64_t atMs) {
  LogMessage message;
  message.message = std::move(text);
  message.flag = kLogFlagError;
  message.timestampMs = atMs;
  return message;
}

class RollingFileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Line timestamps use the device zone; pinning it to UTC keeps them independent of the host.
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // Leaves the defaults: one file kept, 5 MiB per file and in all, 24 h rolling.
  RollingFileLogger::Options options() {
    RollingFileLogger::Options o;
    o.folder = StorePath(dir_.path() + "/BLBLogs");
    o.applicationName = "com.example.app";
    o.clock = &clock_;
    return o;
  }
  // Writes a line of exactly bytes bytes (timestamp, two spaces, text, line break) at the clock's time.
  void writeLineOfSize(RollingFileLogger& logger, size_t bytes) {
    // The timestamp is 23 characters, plus two blanks and the line break: 26 bytes of overhead, so
    // a 100-byte line carries 74 x's.
    const size_t overhead = RollingFileLogger::lineTimestamp(clock_.nowMs()).size() + 3;
    logger.logMessage(lineOf(std::string(bytes - overhead, 'x'), clock_.nowMs()));
  }
  std::vector<std::string> files() { return folderEntries(dir_.path() + "/BLBLogs"); }

  ScopedTempDir dir_;
  ManualClock clock_{kStartMs};
};

TEST_F(RollingFileLoggerTest, FileIsNamedAfterTheApplicationAndItsUtcCreationTime) {
  struct Case {
    int64_t ms;
    const char* name;
  };
  // The epoch and the last millisecond of a year check that milliseconds are padded and never
  // rounded into the next second.
  constexpr Case kCases[] = {
      {kStartMs, "com.example.app 2020-01-02--03-04-05-678.log"},
      {0, "com.example.app 1970-01-01--00-00-00-000.log"},
      {1'609'459'199'999, "com.example.app 2020-12-31--23-59-59-999.log"},
  };
  setenv("TZ", "JST-9", 1);  // the device's zone does not change the name
  tzset();
  for (const Case& c : kCases) {
    EXPECT_EQ(c.name, RollingFileLogger::logFileName("com.example.app", c.ms));
  }
}

TEST_F(RollingFileLoggerTest, WritesTimestampInTheDeviceZoneTwoBlanksAndTheText) {
  // JST-9 is nine hours ahead of UTC, so 03:04:05 UTC is written as 12:04:05 while the file name
  // keeps the UTC time.
  setenv("TZ", "JST-9", 1);
  tzset();
  RollingFileLogger logger(options());
  logger.logMessage(lineOf("[Error]: first", kStartMs));
  logger.logMessage(lineOf("[Debug]: second", kStartMs + 1));
  ASSERT_EQ(std::vector<std::string>{"com.example.app 2020-01-02--03-04-05-678.log"}, files());
  EXPECT_EQ("2020/01/02 12:04:05:678  [Error]: first\n2020/01/02 12:04:05:679  [Debug]: second\n",
            fileContents(logger.currentLogFilePath()));
}

TEST_F(RollingFileLoggerTest, FileReachingTheLargestSizeIsClosedAndTheNextLineBeginsAnother) {
  struct Case {
    size_t firstLine;
    bool rolls;
  };
  // Default largest size is 5'242'880: one byte short keeps the file open, reaching or passing it
  // closes it.
  constexpr Case kCases[] = {{5'242'879, false}, {5'242'880, true}, {5'242'881, true}};
  // The clock is shared and advances 1 ms per case, so the non-rolling case must stay first: it
  // expects the file named at kStartMs.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.firstLine);
    ScopedTempDir dir;
    RollingFileLogger::Options o = options();
    o.folder = StorePath(dir.path());
    RollingFileLogger logger(o);
    writeLineOfSize(logger, c.firstLine);
    const std::string first = logger.currentLogFilePath();
    EXPECT_EQ(c.rolls, first.empty());
    clock_.advance(Duration(1));
    // In the non-rolling case this line goes into the first file and then closes it, but begins
    // none, so the name is unchanged.
    writeLineOfSize(logger, 100);
    const std::vector<std::string> names = folderEntries(dir.path());
    ASSERT_EQ(1u, names.size());  // one file kept: a rolled file goes when the next one begins
    EXPECT_EQ(c.rolls ? RollingFileLogger::logFileName("com.example.app", clock_.nowMs())
                      : RollingFileLogger::logFileName("com.example.app", kStartMs),
              names[0]);
  }
}

TEST_F(RollingFileLoggerTest, FileOlderThanTheRollingPeriodIsReplacedAtTheNextLine) {
  RollingFileLogger logger(options());
  logger.logMessage(lineOf("a", clock_.nowMs()));
  const std::string first = logger.currentLogFilePath();
  // One millisecond short of a day: the age is below the rolling period, so the file stays.
  clock_.advance(Duration(kDayMs - 1));
  logger.logMessage(lineOf("b", clock_.nowMs()));
  EXPECT_EQ(first, logger.currentLogFilePath());
  // Now the age equals the period exactly, which rolls.
  clock_.advance(Duration(1));
  logger.logMessage(lineOf("c", clock_.nowMs()));
  EXPECT_NE(first, logger.currentLogFilePath());
  EXPECT_EQ(std::vector<std::string>{RollingFileLogger::logFileName("com.example.app", kStartMs + kDayMs)}, files());
}

TEST_F(RollingFileLoggerTest, KeepsOnlyItsNewestFileAndLeavesOtherFilesAlone) {
  const std::string folder = dir_.path() + "/BLBLogs";
  ASSERT_TRUE(makeFolders(folder).ok());
  // Both are older than a day, so neither is continued; the new file is begun and the one-file
  // limit removes them.
  const std::string old1 = RollingFileLogger::logFileName("com.example.app", kStartMs - 3 * kDayMs);
  const std::string old2 = RollingFileLogger::logFileName("com.example.app", kStartMs - 2 * kDayMs);
  for (const std::string& name :
       {old1, old2, std::string("com.example.app notes.txt"), std::string("other.app 2020-01-01--00-00-00-000.log")}) {
    writeFile(folder + "/" + name, "old\n");
  }
  RollingFileLogger logger(options());
  logger.logMessage(lineOf("new", clock_.nowMs()));
  EXPECT_EQ((std::vector<std::string>{"com.example.app 2020-01-02--03-04-05-678.log", "com.example.app notes.txt",
                                      "other.app 2020-01-01--00-00-00-000.log"}),
            files());
}

TEST_F(RollingFileLoggerTest, FilesPastTheDiskQuotaGoCountingFromTheNewest) {
  // Ten files may be kept, but only 100 bytes in all. When a file is begun, counting from the newest (the new one),
  // the file that takes the total past 100 goes, with every older one.
  const std::string folder = dir_.path() + "/BLBLogs";
  ASSERT_TRUE(makeFolders(folder).ok());
  struct Existing {
    int64_t ageMs;
    size_t size;
  };
  constexpr Existing kExisting[] = {{1 * kDayMs, 60}, {2 * kDayMs, 50}, {3 * kDayMs, 1}};  // totals 60, 110, 111
  for (const Existing& e : kExisting) {
    writeFile(folder + "/" + RollingFileLogger::logFileName("com.example.app", kStartMs - e.ageMs),
              std::string(e.size, 'o'));
  }
  RollingFileLogger::Options o = options();
  o.maximumNumberOfLogFiles = 10;
  o.logFilesDiskQuota = 100;
  RollingFileLogger logger(o);
  // Pruning runs before the line is written, so the new file counts 0 bytes and the totals of the
  // existing files stand as noted.
  logger.logMessage(lineOf("new", clock_.nowMs()));
  std::vector<std::string> expected = {RollingFileLogger::logFileName("com.example.app", kStartMs - kDayMs),
                                       RollingFileLogger::logFileName("com.example.app", kStartMs)};
  EXPECT_EQ(expected, files());
}

TEST_F(RollingFileLoggerTest, FileBeingWrittenIsNeverDeletedEvenPastTheQuota) {
  const std::string folder = dir_.path() + "/BLBLogs";
  ASSERT_TRUE(makeFolders(folder).ok());
  const std::string young = folder + "/" + RollingFileLogger::logFileName("com.example.app", kStartMs - 1000);
  // A second old and 50 bytes, it is young and small, so it is continued though already over the
  // 10-byte quota.
  writeFile(young, std::string(50, 'o'));
  RollingFileLogger::Options o = options();
  o.logFilesDiskQuota = 10;
  RollingFileLogger logger(o);
  writeLineOfSize(logger, 50);  // continues the young file, already past the quota
  EXPECT_EQ(young, logger.currentLogFilePath());
  EXPECT_EQ(100u, fileContents(young).size());
}

TEST_F(RollingFileLoggerTest, NewLoggerContinuesAYoungSmallFileOfAnEarlierOne) {
  std::string first;
  {
    // Ending the scope destroys the logger, which closes its file before the next logger starts.
    RollingFileLogger logger(options());
    logger.logMessage(lineOf("before", clock_.nowMs()));
    first = logger.currentLogFilePath();
  }
  // Still under a day old, so the second logger continues it.
  clock_.advance(Duration(kDayMs - 1));
  RollingFileLogger logger(options());
  logger.logMessage(lineOf("after", clock_.nowMs()));
  EXPECT_EQ(first, logger.currentLogFilePath());
  const std::string both = fileContents(first);
  EXPECT_EQ(2, std::count(both.begin(), both.end(), '\n'));

  // Now exactly a day old: the third logger begins a new file, and the one-file limit removes the
  // first.
  clock_.advance(Duration(1));
  RollingFileLogger later(options());
  later.logMessage(lineOf("a day on", clock_.nowMs()));
  EXPECT_NE(first, later.currentLogFilePath());
  EXPECT_EQ(1u, files().size());
}

TEST_F(RollingFileLoggerTest, FolderThatCannotBeMadeCostsTheLinesOnly) {
  const std::string blocker = dir_.path() + "/BLBLogs";
  // A regular file under the folder's name keeps the folder from being made.
  writeFile(blocker, "a file where the folder should be");
  RollingFileLogger logger(options());
  logger.logMessage(lineOf("lost", clock_.nowMs()));
  EXPECT_TRUE(logger.currentLogFilePath().empty());
  EXPECT_EQ("a file where the folder should be", fileContents(blocker));
}

// A folder on the way that the user may pass through but neither list nor write in: 0711, as /home often is, and 0311.
// The log's folder is made beyond it, where the host names it or under the data root.
TEST_F(RollingFileLoggerTest, LinesAreWrittenBeyondAFolderThatMayBePassedButNotListed) {
  for (const mode_t mode : {0711, 0311}) {
    for (const bool underTheDataRoot : {false, true}) {
      SCOPED_TRACE(std::to_string(mode) + (underTheDataRoot ? ", under the data root" : ", the host's folder"));
      ScopedTempDir top(temporaryFolderForChild());
      runBeyondAFolderPassedNotListed(top, mode, [&](const std::string& user) {
        // The paths the logger is expected to use, for the host's folder and for the caches folder
        // under the data root.
        const std::string folder = underTheDataRoot ? user + "/data/Library/Caches/BLBLogs" : user + "/BLBLogs";
        RollingFileLogger::Options o = options();
        if (underTheDataRoot) {
          setDataRoot(user + "/data");
          o.folder = StorePath(StorePath::Folder::kCaches, "BLBLogs");
        } else {
          o.folder = StorePath(folder);
        }
        RollingFileLogger logger(o);
        logger.logMessage(lineOf("kept", clock_.nowMs()));
        // The clock is never advanced here, so every iteration names its file at kStartMs.
        EXPECT_EQ(folder + "/" + RollingFileLogger::logFileName("com.example.app", kStartMs),
                  logger.currentLogFilePath());
        EXPECT_NE(std::string::npos, fileContents(logger.currentLogFilePath()).find("kept"));
      });
    }
  }
}

TEST_F(RollingFileLoggerTest, LinesThatKeepFailingAreLoggedOnceAndTheFirstWrittenAfterThemOnceMore) {
  // A file where the folder should be: every line fails, whoever runs the test.
  const std::string blocker = dir_.path() + "/BLBLogs";
  writeFile(blocker, "no folder");
  std::vector<std::string> failures;
  RollingFileLogger::Options o = options();
  o.failureLogLine = [&failures](const std::string& line) { failures.push_back(line); };
  RollingFileLogger logger(o);
  // Each line fails while holding the folder, yet only the first failure of the run is reported.
  for (int n = 0; n < 40; ++n) {
    logger.logMessage(lineOf("lost", clock_.nowMs()));
  }
  EXPECT_EQ(std::vector<std::string>{"storage log: open: " + blocker + " is not a folder"}, failures);

  // With the blocker gone, the folder can be made again at the next open.
  ASSERT_EQ(0, ::unlink(blocker.c_str()));
  logger.logMessage(lineOf("kept", clock_.nowMs()));
  ASSERT_EQ(2u, failures.size());
  EXPECT_EQ("storage log: written again after 40 failed writes", failures[1]);
  EXPECT_NE(std::string::npos, fileContents(logger.currentLogFilePath()).find("kept"));
}

// What stands in the log folder under the name of the newest log file when the logger begins.
struct PlantedLogCase {
  const char* name;
  // Puts it at path; false when this process cannot (another user's file needs root).
  bool (*plant)(const std::string& path, const std::string& elsewhere);
  bool continued;  // the logger writes on in it (made owner-only)
};
const PlantedLogCase kPlantedLogCases[] = {
    {"a link to a file elsewhere",
     [](const std::string& path, const std::string& elsewhere) {
       // The target holds a line, so a write through the link would show up there.
       writeFile(elsewhere, "kept\n");
       return ::symlink(elsewhere.c_str(), path.c_str()) == 0;
     },
     false},
    {"a dangling link",
     [](const std::string& path, const std::string& elsewhere) {
       return ::symlink(elsewhere.c_str(), path.c_str()) == 0;
     },
     false},
    {"another user's file that every user can read",
     [](const std::string& path, const std::string&) {
       writeFile(path, "kept\n");
       // Giving the file another owner needs privilege; without it chown fails with EPERM and the
       // case is skipped.
       return ::chmod(path.c_str(), 0644) == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
     },
     false},
    {"a file of this user that every user can read",
     [](const std::string& path, const std::string&) {
       writeFile(path, "kept\n");
       // Readable by all, so continuing it must also tighten it to 0600.
       return ::chmod(path.c_str(), 0644) == 0;
     },
     true},
};

TEST_F(RollingFileLoggerTest, NoLinkOrFileOfAnotherUserIsWrittenAndEveryFileWrittenIsOwnerOnly) {
  for (const PlantedLogCase& c : kPlantedLogCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    RollingFileLogger::Options o = options();
    o.folder = StorePath(dir.file("BLBLogs"));
    ASSERT_TRUE(makeFolders(dir.file("BLBLogs")).ok());
    // Named a second before the start: young and small, so the logger would continue it if it
    // counted as a log file.
    const std::string planted =
        dir.file("BLBLogs") + "/" + RollingFileLogger::logFileName("com.example.app", kStartMs - 1000);
    const std::string elsewhere = dir.file("elsewhere");
    if (!c.plant(planted, elsewhere)) {
      ASSERT_EQ(EPERM, errno) << "only handing a file to another user may fail, for want of root";
      continue;
    }
    RollingFileLogger logger(o);
    // Links and other users' files are left out of the listing, so in those cases nothing is
    // continued and a file named at kStartMs is begun.
    logger.logMessage(lineOf("new", clock_.nowMs()));
    const std::string written = logger.currentLogFilePath();
    EXPECT_EQ(c.continued, written == planted) << written;
    // Holds both for a new file made 0600 and for a continued file whose mode was reset.
    EXPECT_EQ(0600, fileMode(written));
    EXPECT_NE(std::string::npos, fileContents(written).find("new"));
    if (!c.continued) {
      struct stat st {};
      // Pruning never sees the planted entry, since it was left out of the listing.
      EXPECT_EQ(0, ::lstat(planted.c_str(), &st)) << "a file not the logger's is never removed";
      EXPECT_EQ(std::string::npos, fileContents(planted).find("new"));
      EXPECT_EQ(std::string::npos, fileContents(elsewhere).find("new"));
    }
  }
}

}  // namespace
}  // namespace doridoraz
