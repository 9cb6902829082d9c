/*
 * Records each log line with its level name in a vector guarded by mu_, so any thread can log
 * while the test reads copies. Every level entry point funnels into record, and record's
 * notification wakes any caller blocked in waitForLines.
 */
#include "testing/recording_log_store.h"

namespace doridoraz {

// The store is shared between the process's log store slot and the caller, so lines logged after
// this call land in the returned object.
std::shared_ptr<RecordingLogStore> RecordingLogStore::install() {
  auto store = std::make_shared<RecordingLogStore>();
  setServiceLogStore(store);
  return store;
}

bool RecordingLogStore::errorLogger_secDic(const std::string& text, const Json::Value*) {
  return record("error", text);
}
bool RecordingLogStore::warnLogger_secDic(const std::string& text, const Json::Value*) { return record("warn", text); }
bool RecordingLogStore::infoLogger_secDic(const std::string& text, const Json::Value*) { return record("info", text); }
bool RecordingLogStore::debugLogger_secDic(const std::string& text, const Json::Value*) {
  return record("debug", text);
}
bool RecordingLogStore::verboseLogger_secDic(const std::string& text, const Json::Value*) {
  return record("verbose", text);
}

// The lock is released before notify_all so that woken waiters can take it at once; the result is
// always true, so no log call is ever reported as failed.
bool RecordingLogStore::record(const char* level, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back({level, text});
  }
  stored_.notify_all();
  return true;
}

bool RecordingLogStore::waitForLines(const std::string& part, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate recounts every stored line on each wake, so a count of 0 is met at once.
  return stored_.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const auto& line : lines_) {
      seen += line.text.find(part) != std::string::npos ? 1 : 0;
    }
    return seen >= count;
  });
}

std::vector<RecordingLogStore::Line> RecordingLogStore::lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

std::vector<RecordingLogStore::Line> RecordingLogStore::linesContaining(const std::string& part) const {
  std::vector<Line> matching;
  // Iterates a copy taken under the lock, so its lines can be moved out without touching lines_.
  for (auto& line : lines()) {
    if (line.text.find(part) != std::string::npos) {
      matching.push_back(std::move(line));
    }
  }
  return matching;
}

std::string RecordingLogStore::allText() const {
  std::string all;
  // Each line ends with a newline, so a store with no lines gives an empty string.
  for (const auto& line : lines()) {
    all += line.text;
    all += '\n';
  }
  return all;
}

}  // namespace doridoraz
