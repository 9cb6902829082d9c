#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/BLBLog.h"
#include "storage/BLBUtil.h"
#include "storage/log_facility.h"
#include "testing/scoped_temp_dir.h"
#include "testing/storage/fake_host_probes.h"

namespace doridoraz {

// Test support: switches the storage client's log on and sends every line to a recorder instead of the console and
// the log files; switches it off again when it goes. Installs fake host probes (with free space) while it lives.
// One per test.
class BLBLogRecorder {
 public:
  explicit BLBLogRecorder(std::shared_ptr<FakeHostProbes> probes = std::make_shared<FakeHostProbes>())
      : recorder_(std::make_shared<Recorder>()) {
    BLBUtil::setHostProbes(std::move(probes));
    RollingFileLogger::Options options = BLBLog::defaultFileLoggerOptions();
    options.folder = StorePath(folder_.path() + "/BLBLogs");
    BLBLog::setFileLoggerOptions(options);
    BLBLog::enableLog();
    LogFacility::shared().removeAllLoggers();
    LogFacility::shared().addLogger(recorder_);
  }
  ~BLBLogRecorder() {
    BLBLog::disableLog();
    LogFacility::shared().flush();
    LogFacility::shared().removeAllLoggers();
    BLBUtil::setHostProbes(nullptr);
  }
  BLBLogRecorder(const BLBLogRecorder&) = delete;
  BLBLogRecorder& operator=(const BLBLogRecorder&) = delete;

  // Every line written so far, with its "[Kind]: " prefix.
  std::vector<std::string> lines() {
    LogFacility::shared().flush();
    std::lock_guard<std::mutex> lock(recorder_->mu);
    return recorder_->lines;
  }
  // Whether a line holds text.
  bool anyLineContains(const std::string& text) {
    for (const std::string& line : lines()) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

 private:
  struct Recorder final : Logger {
    void logMessage(const LogMessage& message) override {
      std::lock_guard<std::mutex> lock(mu);
      lines.push_back(message.message);
    }
    std::mutex mu;
    std::vector<std::string> lines;
  };

  ScopedTempDir folder_;
  std::shared_ptr<Recorder> recorder_;
};

}  // namespace doridoraz
