#pragma once

// Recorders shared by the event loop's tests: what ran on the loop thread, in order, and which engine log lines
// were written.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/EventLoop.h"
#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"
#include "testing/thread_trace.h"

namespace doridoraz::eventlooptest {

inline constexpr std::chrono::seconds kDeadline = kThreadWaitDeadline;

// Entries added on the loop thread, read on the test thread.
using Trace = ThreadTrace;
// A one-way signal between two threads.
using Signal = ThreadSignal;

// A message whose payload starts with label, followed by the given strings, owned as every poster must.
inline Event labelledEvent(int32_t targetId, std::string label, std::vector<std::string> texts = {}) {
  Event event;
  event.targetId = targetId;
  event.param.putCString(label.data());
  for (std::string& text : texts) {
    event.param.putCString(text.data());
  }
  event.param.dupString();
  return event;
}

// Records "event:<label>" for each delivery, then runs the reaction set for that label (on the loop thread).
class RecordingHandler final : public IHandler {
 public:
  explicit RecordingHandler(Trace& trace) : trace_(trace) {}

  // Set before the event is posted.
  void onLabel(const std::string& label, std::function<void(const Event&)> reaction) {
    reactions_[label] = std::move(reaction);
  }

  void onEvent(const Event& event) override {
    Param payload = event.param;  // reading moves a cursor, so read a copy
    const char* label = payload.getCString(0);
    const std::string text = label != nullptr ? label : "(none)";
    trace_.add("event:" + text);
    if (const auto found = reactions_.find(text); found != reactions_.end()) {
      found->second(event);
    }
  }

 private:
  Trace& trace_;
  std::map<std::string, std::function<void(const Event&)>> reactions_;
};

// Records "task:<name>" when executed (unless trace is null), runs body, and deletes itself when released.
// live() counts the tasks not yet released, so that a test can check that each was released exactly once.
class RecordingTask final : public ILoopTask {
 public:
  RecordingTask(Trace* trace, std::string name, std::function<void()> body = {})
      : trace_(trace), name_(std::move(name)), body_(std::move(body)) {
    ++liveCount();
  }
  ~RecordingTask() override { --liveCount(); }

  void Execute() override {
    if (trace_ != nullptr) {
      trace_->add("task:" + name_);
    }
    if (body_) {
      body_();
    }
  }
  void Release() override { delete this; }

  static int live() { return liveCount().load(); }

 private:
  static std::atomic<int>& liveCount() {
    static std::atomic<int> count{0};
    return count;
  }

  Trace* trace_;
  std::string name_;
  std::function<void()> body_;
};

// Collects the engine log's lines through its callback sink, with the console switched off, for its lifetime.
class LogCapture {
 public:
  LogCapture() {
    VexoPlatform::update([this](VexoPlatformHooks& hooks) {
      hooks.on_vexo_log_callback = [this](uint32_t, const std::string& line) {
        std::lock_guard<std::mutex> lock(mu_);
        lines_.push_back(line);
      };
    });
    vexo_set_logcallback_available(true);
    VexoSetConsoleLogSwitch(false);
  }
  ~LogCapture() {
    vexo_set_logcallback_available(false);
    VexoSetConsoleLogSwitch(true);
    VexoPlatform::update([](VexoPlatformHooks& hooks) { hooks.on_vexo_log_callback = nullptr; });
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // How many lines are exactly "<date> <time> <level>: [VEXO] <message>\n".
  int count(const std::string& level, const std::string& message) {
    // "yyyy-mm-dd hh:mm:ss.mmm " comes first in every line.
    constexpr size_t kStampBytes = 24;
    const std::string rest = level + ": [VEXO] " + message + "\n";
    std::lock_guard<std::mutex> lock(mu_);
    int found = 0;
    for (const std::string& line : lines_) {
      if (line.size() == kStampBytes + rest.size() && line.compare(kStampBytes, std::string::npos, rest) == 0 &&
          line[4] == '-' && line[10] == ' ' && line[19] == '.') {
        ++found;
      }
    }
    return found;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace doridoraz::eventlooptest
