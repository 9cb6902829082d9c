/*
 * Checks NVLogger's two outputs: the store filter, the delegate filter, logOff, the weakly held
 * delegate, the nvLog call-site form, and recovery when a hand-off is dropped. The fixture points
 * the process-wide logger at a delegate that records lines synchronously and at a
 * RecordingLogStore. The MockTimeEnvironment runs the store hand-off. The destructor restores the
 * logger's delegate, level and logOff, because the singleton outlives each test.
 */
#include "signaling/NVLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/thread_description.h"
#include "testing/mock_time.h"
#include "testing/recording_log_store.h"

namespace doridoraz {
namespace {

struct LoggedLine {
  int64_t level;
  std::string text;
};

class NVLoggerTest : public ::testing::Test {
 protected:
  NVLoggerTest() {
    delegate_->outputLogString = [this](const std::string& line) { delivered_.push_back(line); };
    logger().setDelegate(delegate_);
  }
  // Undoes this test's settings on the shared instance so that later tests start from threshold 0
  // with the delegate on.
  ~NVLoggerTest() override {
    logger().setDelegate(nullptr);
    logger().setLogLevel(0);
    logger().setLogOff(false);
  }

  static NVLogger& logger() { return NVLogger::shareInstance(); }

  MockTimeEnvironment env_;
  std::shared_ptr<RecordingLogStore> store_ = RecordingLogStore::install();
  std::shared_ptr<LoggerDelegate> delegate_ = std::make_shared<LoggerDelegate>();
  std::vector<std::string> delivered_;
};

std::string wrapped(const char* tips, const std::string& text) {
  return std::string(tips) + text + ",threadId=" + currentThreadDescription();
}

// For each threshold, the line levels that reach the store and the host's delegate.
struct FilterCase {
  int64_t logLevel;
  std::vector<int64_t> stored;
  std::vector<int64_t> delivered;
};

TEST_F(NVLoggerTest, StoresAtOrAboveTheThresholdAndDeliversAtOrBelowIt) {
  // The store keeps levels 0 to 4 at or above the threshold. The delegate passes levels up to
  // thresholds 0 to 2, and passes everything but 4 at threshold 3. At -1 and 4 it takes the
  // default branch and passes every level. Level 7 is never stored and arrives unwrapped.
  const std::vector<FilterCase> cases = {
      {-1, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 7}},
      {0, {0, 1, 2, 3, 4}, {0}},
      {1, {1, 2, 3, 4}, {0, 1}},
      {2, {2, 3, 4}, {0, 1, 2}},
      {3, {3, 4}, {0, 1, 2, 3, 7}},
      {4, {4}, {0, 1, 2, 3, 4, 7}},
  };
  const std::vector<int64_t> lineLevels = {0, 1, 2, 3, 4, 7};
  const char* const levelNames[] = {"error", "warn", "info", "debug", "verbose"};
  const char* const tips[] = {"errorTips:", "warnTips:", "infoTips:", "debugTips:", "verboseTips:"};
  for (const auto& c : cases) {
    SCOPED_TRACE("logLevel " + std::to_string(c.logLevel));
    // A fresh store for each threshold, so earlier cases' lines are not counted.
    auto store = RecordingLogStore::install();
    delivered_.clear();
    logger().setLogLevel(c.logLevel);
    for (int64_t level : lineLevels) {
      logger().logLevel_withString(level, "line " + std::to_string(level));
    }
    env_.runUntilIdle();

    std::vector<std::string> expectedStored;
    for (int64_t level : c.stored) {
      expectedStored.push_back(std::string(levelNames[level]) + "|" +
                               wrapped(tips[level], "line " + std::to_string(level)));
    }
    std::vector<std::string> stored;
    for (const auto& line : store->lines()) {
      stored.push_back(line.level + "|" + line.text);
    }
    // Sorting makes the store comparison independent of recording order. Delivery order is checked
    // unsorted, because the delegate is called on the logging thread in call order.
    std::sort(stored.begin(), stored.end());
    std::sort(expectedStored.begin(), expectedStored.end());
    EXPECT_EQ(expectedStored, stored);

    std::vector<std::string> expectedDelivered;
    for (int64_t level : c.delivered) {
      const std::string text = "line " + std::to_string(level);
      expectedDelivered.push_back(level <= 4 ? wrapped(tips[level], text) : text);
    }
    EXPECT_EQ(expectedDelivered, delivered_);
  }
}

// The line is queued at threshold 0, but the threshold rises to 3 before the hand-off runs, so 3
// <= 2 fails and the line is dropped.
TEST_F(NVLoggerTest, StoreThresholdIsReadWhenTheHandOffRuns) {
  logger().logLevel_withString(2, "queued before the threshold rose");
  logger().setLogLevel(3);
  env_.runUntilIdle();
  EXPECT_TRUE(store_->lines().empty());
}

// logOff gates only the delegate; the store still receives the wrapped line.
TEST_F(NVLoggerTest, LogOffSilencesTheDelegateButNotTheStore) {
  logger().setLogOff(true);
  logger().logLevel_withString(0, "failure");
  env_.runUntilIdle();
  EXPECT_TRUE(delivered_.empty());
  ASSERT_EQ(1u, store_->lines().size());
  EXPECT_EQ(wrapped("errorTips:", "failure"), store_->lines()[0].text);
}

// A delegate without outputLogString gets nothing. A delegate whose last shared owner is reset can
// no longer be locked, so its callback never runs.
TEST_F(NVLoggerTest, DelegateWithoutTheOperationOrGoneReceivesNothing) {
  delegate_->outputLogString = nullptr;
  logger().logLevel_withString(0, "nobody listens");
  auto gone = std::make_shared<LoggerDelegate>();
  int calls = 0;
  gone->outputLogString = [&calls](const std::string&) { ++calls; };
  logger().setDelegate(gone);
  gone.reset();
  logger().logLevel_withString(0, "the delegate is held weakly");
  EXPECT_EQ(0, calls);
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(NVLoggerTest, CallSiteFormNamesTheFileAndLine) {
  // nvLog's default source_location records the line of the call below.
  const int line = __LINE__ + 1;
  nvLog(kLogError, "消息");
  ASSERT_EQ(1u, delivered_.size());
  // Only the file's base name appears, as fileName cuts everything up to the last slash.
  EXPECT_EQ(wrapped("errorTips:", "NVLogger_test.cc 第" + std::to_string(line) + "行: 消息\n\n"), delivered_[0]);
  EXPECT_EQ("", logger().getLogFile());
}

// The first environment is destroyed with the hand-off still queued. The ticket's destructor then
// clears storing_ and leaves the line waiting. The next line starts a new hand-off, which stores
// both lines in order.
TEST(NVLoggerHandOffTest, HandOffDroppedByAStoppingQueueLosesNothing) {
  auto store = RecordingLogStore::install();
  {
    MockTimeEnvironment stopping;
    NVLogger::shareInstance().logLevel_withString(kLogError, "queued when its queue stopped");
  }
  MockTimeEnvironment env;
  NVLogger::shareInstance().logLevel_withString(kLogError, "stored");
  env.runUntilIdle();
  ASSERT_EQ(2u, store->lines().size());
  EXPECT_EQ(wrapped("errorTips:", "queued when its queue stopped"), store->lines()[0].text);
  EXPECT_EQ(wrapped("errorTips:", "stored"), store->lines()[1].text);
}

}  // namespace
}  // namespace doridoraz
