/*
 * Tests the engine log only through its public calls, reading the console sink with gtest's stdout
 * capture and the callback sink through a platform hook that the fixture installs. Each test pins
 * down one rule from the header: the stamped line format, the level names, the threshold, the cut
 * at kVlogMaxTextBytes, the WebRTC form, the null format, the literal message text, re-entry from
 * a sink and lines from many threads.
 */
#include "engine/vexo_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/vexo_platform.h"

namespace doridoraz {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Matches the "<yyyy-mm-dd> <hh:mm:ss.mmm>" prefix of every line: four-digit year, two-digit
// month, day, hour, minute and second, then three digits of milliseconds.
constexpr const char* kStamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})";

// Collects the lines that reach the log callback. Each test runs in its own process, so the log starts with its
// defaults (threshold 20000, console on, callback off) in every test.
class VexoLogTest : public testing::Test {
 protected:
  // Turns the callback switch on, because it starts off, and the console off, so that each line
  // lands only in lines_ and levels_; the lock is needed because the callback runs on whichever
  // thread logs.
  void collectCallbackLines() {
    VexoPlatform::update([this](VexoPlatformHooks& hooks) {
      hooks.on_vexo_log_callback = [this](uint32_t level, const std::string& line) {
        std::lock_guard<std::mutex> lock(mu_);
        levels_.push_back(level);
        lines_.push_back(line);
      };
    });
    vexo_set_logcallback_available(true);
    VexoSetConsoleLogSwitch(false);
  }
  // Returns a copy taken under mu_, so a test can index it while other threads may still be
  // logging.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::vector<uint32_t> levels() {
    std::lock_guard<std::mutex> lock(mu_);
    return levels_;
  }
  // Installing empty hooks drops the callback lambda, which captures this, so it cannot run after
  // the fixture is gone.
  void TearDown() override { VexoPlatform::install({}); }

  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<uint32_t> levels_;
};

// With the default console switch on and the callback off, the line reaches stdout only.
TEST_F(VexoLogTest, WritesStampedLineToTheConsoleByDefault) {
  CaptureStdout();
  vexoLog(kVlogError, "joined %s in %d ms", "c1", 42);
  const std::string out = GetCapturedStdout();
  // The line ends in its own line end, and the console adds one.
  EXPECT_TRUE(std::regex_match(out, std::regex(std::string(kStamp) + R"( ERROR: \[VEXO\] joined c1 in 42 ms\n\n)")))
      << out;
}

// The hook is installed but the callback switch is off, so only the console gets "before"; its
// capture is read and thrown away.
TEST_F(VexoLogTest, CallbackIsOffUntilSwitchedOn) {
  bool called = false;
  VexoPlatform::update([&](VexoPlatformHooks& hooks) {
    hooks.on_vexo_log_callback = [&](uint32_t, const std::string&) { called = true; };
  });
  CaptureStdout();
  vexoLog(kVlogError, "before");
  GetCapturedStdout();
  EXPECT_FALSE(called);
  vexo_set_logcallback_available(true);
  CaptureStdout();
  vexoLog(kVlogError, "after");
  GetCapturedStdout();
  EXPECT_TRUE(called);
}

TEST_F(VexoLogTest, NamesEveryLevel) {
  collectCallbackLines();
  // Lowers the threshold to 0 so that every case below, 0 included, is written.
  vexo_set_output_log_level(kVlogTrace);
  struct Case {
    int32_t level;
    const char* name;
  };
  // 25000 lies between two named levels and 70001 above the last one, so both must read "UNKNOWN".
  const Case cases[] = {{0, "TRACE"},     {10000, "DEBUG"}, {20000, "INFO "}, {25000, "UNKNOWN"}, {30000, "WARN "},
                        {40000, "ERROR"}, {50000, "CRITI"}, {60000, "FATAL"}, {70000, "OFF"},     {70001, "UNKNOWN"}};
  for (const auto& c : cases) {
    vexoLog(static_cast<vlog_level>(c.level), "m");
  }
  const auto written = lines();
  ASSERT_EQ(std::size(cases), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(cases[i].level);
    EXPECT_TRUE(
        std::regex_match(written[i], std::regex(std::string(kStamp) + " " + cases[i].name + R"(: \[VEXO\] m\n)")))
        << written[i];
    // The callback gets the raw level value, not a rounded or named one.
    EXPECT_EQ(static_cast<uint32_t>(cases[i].level), levels()[i]);
  }
}

TEST_F(VexoLogTest, DropsLinesBelowTheThreshold) {
  collectCallbackLines();
  vexoLog(kVlogDebug, "hidden");
  // 25000 is at or above the default threshold of 20000, so it is written even though it has no
  // name, while 10000 is dropped.
  vexoLog(static_cast<vlog_level>(25000), "odd level");
  ASSERT_EQ(1u, lines().size());
  EXPECT_NE(std::string::npos, lines()[0].find("UNKNOWN: [VEXO] odd level"));
  vexo_set_output_log_level(kVlogTrace);
  vexoLog(kVlogDebug, "shown");
  ASSERT_EQ(2u, lines().size());
  EXPECT_NE(std::string::npos, lines()[1].find("DEBUG: [VEXO] shown"));
}

// Setting the threshold before vexo_log_initialize must survive that call instead of being reset
// to 20000.
TEST_F(VexoLogTest, ThresholdSetBeforeTheFirstLineIsKept) {
  vexo_set_output_log_level(kVlogError);
  EXPECT_TRUE(vexo_log_initialize());
  collectCallbackLines();
  vexoLog(kVlogWarn, "first line, below the threshold");
  vexoLog(kVlogError, "second line");
  ASSERT_EQ(1u, lines().size());
  EXPECT_NE(std::string::npos, lines()[0].find("second line"));
}

TEST_F(VexoLogTest, CutsLongMessagesAtTheBufferSize) {
  collectCallbackLines();
  // 9000 characters plus the stamp and prefix exceed 8191, so the line must come out exactly 8191
  // bytes long.
  const std::string message(9000, 'x');
  vexoLog(kVlogError, "%s", message.c_str());
  ASSERT_EQ(1u, lines().size());
  const std::string line = lines()[0];
  EXPECT_EQ(static_cast<size_t>(kVlogMaxTextBytes), line.size());
  EXPECT_EQ('x', line.back());  // The end is cut, line end included.
  EXPECT_TRUE(std::regex_search(line, std::regex(std::string("^") + kStamp + R"( ERROR: \[VEXO\] xxx)")));
}

TEST_F(VexoLogTest, WebRtcLinesCarryTagProcessAndThreadAndLoseTheirLineEnd) {
  collectCallbackLines();
  // The message's trailing "\n" is taken as its last character and removed, and the line end is
  // then added, so exactly one remains.
  log_category_vlog("file.cc", 1, "printWebRTCLog", "RTC", kVlogWarn, "%s", "ice connected\n");
  // With a null tag the tag field is empty, which leaves "[ <pid>:<tid>]"; an empty message leaves
  // nothing after the prefix.
  log_category_vlog("file.cc", 2, "printWebRTCLog", nullptr, kVlogWarn, "%s", "");
  ASSERT_EQ(2u, lines().size());
  const std::string ids = std::to_string(getpid()) + ":" + std::to_string(gettid());
  EXPECT_TRUE(std::regex_match(
      lines()[0], std::regex(std::string(kStamp) + R"( WARN  \[RTC )" + ids + R"(\]: \[WebRTC\] ice connected\n)")))
      << lines()[0];
  EXPECT_TRUE(
      std::regex_match(lines()[1], std::regex(std::string(kStamp) + R"( WARN  \[ )" + ids + R"(\]: \[WebRTC\] \n)")))
      << lines()[1];
}

TEST_F(VexoLogTest, NullFormatWritesNothing) {
  collectCallbackLines();
  // A null format writes nothing, even at kVlogFatal, which is well above the threshold.
  log_category_vlog("file.cc", 1, "f", nullptr, kVlogFatal, nullptr);
  EXPECT_TRUE(lines().empty());
}

TEST_F(VexoLogTest, MessageTextIsNotAFormat) {
  collectCallbackLines();
  // Without arguments vexoLog passes the text as the argument of "%s", so "%d" is written as it
  // stands.
  vexoLog(kVlogError, "100%d done");
  ASSERT_EQ(1u, lines().size());
  EXPECT_NE(std::string::npos, lines()[0].find("[VEXO] 100%d done\n"));
}

// The sink logs again on its own thread while the outer line still holds the lock; the recursive
// lock lets the inner line through, and the size check stops the recursion after one inner line.
TEST_F(VexoLogTest, CallbackThatLogsAgainDoesNotDeadlock) {
  std::vector<std::string> seen;
  VexoPlatform::update([&](VexoPlatformHooks& hooks) {
    hooks.on_vexo_log_callback = [&](uint32_t, const std::string& line) {
      seen.push_back(line);
      if (seen.size() == 1) {
        vexoLog(kVlogError, "from the sink");
      }
    };
  });
  vexo_set_logcallback_available(true);
  VexoSetConsoleLogSwitch(false);
  vexoLog(kVlogError, "outer");
  ASSERT_EQ(2u, seen.size());
  EXPECT_NE(std::string::npos, seen[0].find("outer"));
  EXPECT_NE(std::string::npos, seen[1].find("from the sink"));
}

// 4 threads each write 200 lines, 800 in all; every line must match the whole pattern, so two
// lines that interleaved would fail.
TEST_F(VexoLogTest, LinesFromManyThreadsNeverMix) {
  collectCallbackLines();
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesEach; ++i) {
        vexoLog(kVlogError, "thread %d line %d", t, i);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  const auto written = lines();
  ASSERT_EQ(static_cast<size_t>(kThreads * kLinesEach), written.size());
  const std::regex wellFormed(std::string(kStamp) + R"( ERROR: \[VEXO\] thread \d line \d+\n)");
  for (const auto& line : written) {
    ASSERT_TRUE(std::regex_match(line, wellFormed)) << line;
  }
}

}  // namespace
}  // namespace doridoraz
