#include "monitor/MonitorServiceCore.h"

#include <utility>

#include "platform/installed_seam.h"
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
    // The cast to long long matches %lld whatever width int64_t has on the platform.
    platformLog("[%lld] %s", static_cast<long long>(level), text.c_str());
  }
  std::optional<std::string> jsonStringWithDictionary(const Json::Value& dictionary) override {
    return prettyJsonText(dictionary);
  }
};

InstalledSeam<MonitorServiceCore>& installedCore() {
  // The seam is never deleted, so log calls made while the process exits still find it.
  static auto* const seam =  // kept for the life of the process
      new InstalledSeam<MonitorServiceCore>([] { return std::make_shared<StandaloneServiceCore>(); });
  return *seam;
}

}  // namespace

std::shared_ptr<MonitorServiceCore> monitorServiceCore() { return installedCore().get(); }

void installMonitorServiceCore(std::shared_ptr<MonitorServiceCore> core) { installedCore().install(std::move(core)); }

void monitorLog(int64_t level, const char* unit, const std::string& message, std::source_location where) {
  monitorServiceCore()->logLevel_withString(
      level, std::string(unit) + " 第" + std::to_string(where.line()) + "行: " + message + "\n\n");
}

}  // namespace doridoraz
