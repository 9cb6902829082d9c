/*
 * Counts this process's threads by listing /proc/self/task, and polls that count until
 * kEngineTestDeadline passes. Gives the compression hook a per-thread copy of each text to point
 * into. Implements the two recorders: each keeps a vector behind its own mutex. LineRecorder::add
 * wakes a condition variable that the waits check their condition against under the lock.
 * SentMessageRecorder installs a default action on the mock handler that parses each handed-over
 * message and stores it.
 */
#include "testing/engine/engine_test_support.h"

#include <dirent.h>
#include <poll.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <thread>

#include "engine/safe_json.h"

namespace doridoraz {

size_t processThreadCount() {
  // The thread sanitizer starts a helper thread of its own with the first thread that the process starts: one
  // started here first keeps it out of the difference between two counts.
  static const bool helpersStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)helpersStarted;
  size_t count = 0;
  // If the folder cannot be opened the count stays 0, so a wait for any other count runs to its
  // deadline.
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(tasks)) {
      // Names starting with '.' ("." and "..") are skipped, and every other entry is one thread,
      // so three tasks give 3.
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(tasks);
  }
  return count;
}

bool waitForProcessThreadCount(size_t count) {
  // Nothing tells when a thread of the system has gone but the system itself: look again every millisecond.
  const auto deadline = std::chrono::steady_clock::now() + kEngineTestDeadline;
  while (processThreadCount() != count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    ::poll(nullptr, 0, 1);
  }
  return true;
}

void passTextThrough(const std::string& text, const uint8_t*& bytes, int32_t& length) {
  // Each thread has its own copy, so channels compressing on different threads do not overwrite
  // each other's bytes.
  thread_local std::string copy;
  copy = text;
  bytes = reinterpret_cast<const uint8_t*>(copy.data());
  length = static_cast<int32_t>(copy.size());
}

void LineRecorder::add(std::string line) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::move(line));
  }
  // Notified after the lock is released, so a woken waiter does not block at once on mu_; waiters
  // re-check under the lock, so no add is missed.
  changed_.notify_all();
}

void LineRecorder::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  // Nothing is notified: the waits only ever look for counts that grow.
  lines_.clear();
}

std::vector<std::string> LineRecorder::lines() {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

std::vector<std::string> LineRecorder::linesContaining(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> found;
  std::copy_if(lines_.begin(), lines_.end(), std::back_inserter(found),
               [&](const std::string& line) { return line.find(text) != std::string::npos; });
  return found;
}

size_t LineRecorder::countContaining(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  return countContainingLocked(text);
}

bool LineRecorder::waitForCount(size_t count) {
  std::unique_lock<std::mutex> lock(mu_);
  // With a predicate, wait_for returns true at once when it already holds on entry, and false only
  // when it still fails at the deadline.
  return changed_.wait_for(lock, kEngineTestDeadline, [&] { return lines_.size() >= count; });
}

bool LineRecorder::waitForContaining(const std::string& text, size_t count) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, kEngineTestDeadline, [&] { return countContainingLocked(text) >= count; });
}

// The caller must hold mu_.
size_t LineRecorder::countContainingLocked(const std::string& text) {
  return static_cast<size_t>(std::count_if(
      lines_.begin(), lines_.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

void SentMessageRecorder::recordFrom(MockVexoNativeEngineEventHandler& events) {
  // ON_CALL sets only the default action, so a test's EXPECT_CALL without its own action still
  // records here.
  ON_CALL(events, onSendingSignalingMessage(testing::_, testing::_, testing::_, testing::_, testing::_, testing::_))
      .WillByDefault([this](const std::string& api, const std::string& channelId, const std::string&,
                            const std::string& fansId, const uint8_t* data, int length) {
        Json::Value message;
        // A text that does not parse fails the test, yet the message is still recorded.
        EXPECT_TRUE(parseJsonObject(std::string(data, data + length), message));
        std::lock_guard<std::mutex> lock(mu_);
        messages_.push_back({api, channelId, fansId, std::move(message)});
      });
}

std::vector<SentSignalingMessage> SentMessageRecorder::messages() {
  std::lock_guard<std::mutex> lock(mu_);
  return messages_;
}

}  // namespace doridoraz
