#include "monitor/MonitorServiceCore.h"

#include <mutex>
#include <utility>

#include "platform/json_text.h"
#include "platform/platform_log.h"

namespace doridoraz {

namespace {

// Answers as a library that nobody has signed in to.
class StandaloneServiceCore final : public MonitorServiceCore {
 public:
  std::optional<std::string> getRtcId() const override { return std::nullopt; }
  int64_t getPartnerId() const override { return 0; }
  std::optional<std::string> getChannelId() const override { return std::nullopt; }
  bool isGetConfig() const override { return false; }
  void logLevel_withString(int64_t level, const std::string& text) override {
    platformLog("[%lld] %s", static_cast<long long>(level), text.c_str());
  }
  std::optional<std::string> jsonStringWithDictionary(const Json::Value& dictionary) override {
    return prettyJsonText(dictionary);
  }
};

struct InstalledCore {
  std::mutex mu;
  // Guarded by mu; null means the stand-in.
  std::shared_ptr<MonitorServiceCore> installed;
};

InstalledCore& installedCore() {
  static InstalledCore* const state = new InstalledCore();  // kept for the life of the process
  return *state;
}

}  // namespace

std::shared_ptr<MonitorServiceCore> monitorServiceCore() {
  InstalledCore& state = installedCore();
  std::lock_guard<std::mutex> lock(state.mu);
  if (!state.installed) {
    state.installed = std::make_shared<StandaloneServiceCore>();
  }
  return state.installed;
}

void installMonitorServiceCore(std::shared_ptr<MonitorServiceCore> core) {
  InstalledCore& state = installedCore();
  std::lock_guard<std::mutex> lock(state.mu);
  state.installed = std::move(core);
}

void monitorLog(int64_t level, const char* unit, const std::string& message, std::source_location where) {
  monitorServiceCore()->logLevel_withString(
      level, std::string(unit) + " 第" + std::to_string(where.line()) + "行: " + message + "\n\n");
}

}  // namespace doridoraz
