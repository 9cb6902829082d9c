/*
 * Tests the log switch end to end: nothing reaches stderr or the log folder while it is off,
 * enableLog needs 5 MiB free and leaves exactly a console and a file logger, and each kind's line
 * reaches both in its own form. The fixture points the file logger at a temporary folder with a
 * fixed application name and the mock clock, and fakes the free-space probe. Tests flush the
 * facility before reading queued lines.
 */
#include "storage/BLBLog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/async_task.h"
#include "storage/BLBNSLogger.h"
#include "storage/BLBUtil.h"
#include "testing/mock_time.h"
#include "testing/scoped_temp_dir.h"
#include "testing/storage/fake_host_probes.h"

namespace doridoraz {
namespace {

// A logger that keeps what it is handed.
class RecordingLogger final : public Logger {
 public:
  // Lines can arrive from the facility's queue while the test thread reads messages(), so both
  // sides take mu_.
  void logMessage(const LogMessage& message) override {
    std::lock_guard<std::mutex> lock(mu_);
    messages_.push_back(message);
  }
  std::vector<LogMessage> messages() {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy so the caller reads it without holding mu_.
    return messages_;
  }

 private:
  std::mutex mu_;
  std::vector<LogMessage> messages_;
};

class BLBLogTest : public ::testing::Test {
 protected:
  // Line times come from the process clock, file times from the logger's clock: both are this one.
  MockTimeEnvironment env_{1'577'934'245'678};  // 2020-01-02 03:04:05.678 UTC

  void SetUp() override {
    // Lines and file names below are expected in UTC; setting TZ makes the process's local time
    // UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    BLBUtil::setHostProbes(probes_);
    // Starting from the defaults keeps their size, age, count and quota rules; only folder, name
    // and clock are replaced with test ones.
    RollingFileLogger::Options options = BLBLog::defaultFileLoggerOptions();
    options.folder = StorePath(dir_.path() + "/BLBLogs");
    options.applicationName = "com.example.app";
    options.clock = &env_.clock();
    BLBLog::setFileLoggerOptions(options);
  }
  void TearDown() override {
    // Switching off, flushing queued lines and removing the loggers leaves the facility empty for
    // the next test, which the logger counts rely on.
    BLBLog::disableLog();
    LogFacility::shared().flush();
    LogFacility::shared().removeAllLoggers();
    BLBUtil::setHostProbes(nullptr);
  }

  // Every line written to the log folder so far.
  std::string fileLines() {
    // Flushes first so queued lines are in the files before they are read.
    LogFacility::shared().flush();
    std::string all;
    for (const std::string& name : folderEntries(dir_.path() + "/BLBLogs")) {
      all += fileContents(dir_.path() + "/BLBLogs/" + name);
    }
    return all;
  }

  std::shared_ptr<FakeHostProbes> probes_ = std::make_shared<FakeHostProbes>();
  ScopedTempDir dir_;
};

TEST_F(BLBLogTest, WritesNothingAnywhereWhileOff) {
  // The console logger writes to stderr, so an empty capture shows it received nothing.
  testing::internal::CaptureStderr();
  blbLogError("error %d", 1);
  blbLogWarning("warning");
  blbLogDebug("debug %s", std::string("text"));
  blbLogVerbose("verbose");
  LogFacility::shared().flush();
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_FALSE(BLBLog::isLogEnable());
  EXPECT_TRUE(folderEntries(dir_.path() + "/BLBLogs").empty());
}

TEST_F(BLBLogTest, SwitchesOnOnlyWithFiveMebibytesFree) {
  struct Case {
    std::optional<int64_t> freeBytes;
    bool on;
  };
  // 5,242,880 bytes is 5 MiB, the threshold: one byte less stays off, as do an unknown free space
  // and -1. The on case comes last, so the off cases still see the facility without loggers.
  const Case kCases[] = {{5'242'879, false}, {std::nullopt, false}, {-1, false}, {5'242'880, true}};
  for (const Case& c : kCases) {
    // -2 labels the case that has no value.
    SCOPED_TRACE(c.freeBytes.value_or(-2));
    probes_->freeBytes = c.freeBytes;
    BLBLog::enableLog();
    EXPECT_EQ(c.on, BLBLog::isLogEnable());
    EXPECT_EQ(c.on ? 2u : 0u, LogFacility::shared().allLoggers().size());
  }
}

TEST_F(BLBLogTest, EnablingTwiceLeavesOneConsoleAndOneFileLogger) {
  BLBLog::enableLog();
  BLBLog::enableLog();
  auto loggers = LogFacility::shared().allLoggers();
  ASSERT_EQ(2u, loggers.size());
  // The console logger comes first and the file logger second, in enableLog's order.
  EXPECT_EQ(BLBNSLogger::sharedInstance(), loggers[0]);
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<RollingFileLogger>(loggers[1]));
}

TEST_F(BLBLogTest, LinesGoToConsoleAndFileInTheirKindsForm) {
  BLBLog::enableLog();
  testing::internal::CaptureStderr();
  blbLogError("resolved host %s and get ip: %s", std::string("a.example.com"), "10.0.0.1");
  blbLogWarning("count %d", 3);
  blbLogDebug("read file cost time is :%f", 0.5);
  blbLogVerbose("send request --------");
  LogFacility::shared().flush();
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, console.find("[Error]: resolved host a.example.com and get ip: 10.0.0.1\n"));
  EXPECT_NE(std::string::npos, console.find("[Verbose]: send request --------\n"));
  // All four lines share one timestamp because the mock clock does not advance between them.
  EXPECT_EQ(
      "2020/01/02 03:04:05:678  [Error]: resolved host a.example.com and get ip: 10.0.0.1\n"
      "2020/01/02 03:04:05:678  [Warning]: count 3\n"
      "2020/01/02 03:04:05:678  [Debug]: read file cost time is :0.500000\n"
      "2020/01/02 03:04:05:678  [Verbose]: send request --------\n",
      fileLines());
  // One file, named from the application name and the mock clock's time.
  EXPECT_EQ(std::vector<std::string>{"com.example.app 2020-01-02--03-04-05-678.log"},
            folderEntries(dir_.path() + "/BLBLogs"));
}

TEST_F(BLBLogTest, ErrorLineHasReachedEveryLoggerWhenTheCallReturns) {
  BLBLog::enableLog();
  auto recorder = std::make_shared<RecordingLogger>();
  // Added after enableLog, the recorder is the third logger and receives the same lines.
  LogFacility::shared().addLogger(recorder);
  // No flush before reading: an error line is delivered before blbLogError returns.
  blbLogError("at once");
  auto messages = recorder->messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("[Error]: at once", messages[0].message);
  EXPECT_EQ(kLogFlagError, messages[0].flag);
  // file and line come from the source location captured at this call site, not from inside
  // BLBLog.
  EXPECT_NE(std::string::npos, messages[0].file.find("BLBLog_test.cc"));
  EXPECT_GT(messages[0].line, 0);

  blbLogDebug("later");
  // A debug line is queued, so it needs the flush before it shows up.
  LogFacility::shared().flush();
  messages = recorder->messages();
  ASSERT_EQ(2u, messages.size());
  EXPECT_EQ(kLogFlagDebug, messages[1].flag);
}

TEST_F(BLBLogTest, AfterDisableNothingIsWrittenAndEnablingAgainMakesANewFileLogger) {
  BLBLog::enableLog();
  auto firstFileLogger = LogFacility::shared().allLoggers()[1];
  blbLogError("before");
  BLBLog::disableLog();
  EXPECT_EQ(2u, LogFacility::shared().allLoggers().size());  // the loggers stay
  testing::internal::CaptureStderr();
  blbLogError("while off");
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  // fileLines flushes first, so a queued line would appear here had it been written.
  EXPECT_EQ(std::string::npos, fileLines().find("while off"));

  BLBLog::enableLog();
  // Re-enabling replaces the file logger with a new object.
  EXPECT_NE(firstFileLogger, LogFacility::shared().allLoggers()[1]);
  blbLogError("after");
  EXPECT_NE(std::string::npos, fileLines().find("[Error]: after"));
}

TEST_F(BLBLogTest, ExceptionOfATaskContinuationIsWrittenWhileTheLogIsOn) {
  BLBLog::enableLog();
  auto recorder = std::make_shared<RecordingLogger>();
  LogFacility::shared().addLogger(recorder);
  // The continuation throws, which faults the task; the observer that enableLog installed writes
  // the exception text as an error line.
  auto failed = AsyncTask<>::fromResult(NoResult{}).continueWith([](const AsyncTask<>&) -> int {
    throw std::runtime_error("bad state");
  });
  ASSERT_TRUE(failed.isFaulted());
  auto messages = recorder->messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("[Error]: exception caught in a task continuation: bad state", messages[0].message);
  BLBLog::disableLog();
  // With the log off the observer still runs but blbLogError returns early, so the count stays 1.
  AsyncTask<>::fromResult(NoResult{}).continueWith([](const AsyncTask<>&) -> int { throw std::runtime_error("x"); });
  EXPECT_EQ(1u, recorder->messages().size());
}

}  // namespace
}  // namespace doridoraz
