#pragma once

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "signaling/ServiceLogStore.h"

namespace doridoraz {

// A log store for tests that records every line it is given with its level name. Any thread, guarded by mu_.
class RecordingLogStore final : public ServiceLogStore {
 public:
  struct Line {
    std::string level;
    std::string text;
  };

  // Makes one and installs it as the process's log store.
  static std::shared_ptr<RecordingLogStore> install();

  bool errorLogger_secDic(const std::string& text, const Json::Value* secDic) override;
  bool warnLogger_secDic(const std::string& text, const Json::Value* secDic) override;
  bool infoLogger_secDic(const std::string& text, const Json::Value* secDic) override;
  bool debugLogger_secDic(const std::string& text, const Json::Value* secDic) override;
  bool verboseLogger_secDic(const std::string& text, const Json::Value* secDic) override;

  std::vector<Line> lines() const;
  // The lines whose text contains part.
  std::vector<Line> linesContaining(const std::string& part) const;
  // Waits up to timeout until count lines containing part have been stored; true when they have.
  bool waitForLines(const std::string& part, size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Every line's text, one after another.
  std::string allText() const;

 private:
  bool record(const char* level, const std::string& text);

  mutable std::mutex mu_;
  mutable std::condition_variable stored_;
  // Guarded by mu_.
  std::vector<Line> lines_;
};

}  // namespace doridoraz
