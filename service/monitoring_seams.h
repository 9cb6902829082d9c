#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "monitor/MonitorServiceCore.h"
#include "signaling/ServiceLogStore.h"
#include "signaling/ServiceMonitor.h"

namespace doridoraz {

// Monitoring behind the service core's seams, and the service core behind monitoring's: what the façade installs
// at start-up. Each forwards and keeps no state of its own. Any thread.

// The monitor entry of the service core: PLXMonitor.
class PLXMonitorEntry final : public ServiceMonitor {
 public:
  bool monitorWithType_userInfo_securityInfo(int64_t type, std::shared_ptr<PLXMonitorUserInfo> userInfo,
                                             std::shared_ptr<PLXMonitorSecurityInfo> securityInfo) override;
  bool monitorWithType_callType_userInfo_securityInfo_apiLevel(int64_t type, int64_t callType,
                                                               std::shared_ptr<PLXMonitorUserInfo> userInfo,
                                                               std::shared_ptr<PLXMonitorSecurityInfo> securityInfo,
                                                               int64_t apiLevel) override;
  void uploadByManual() override;
};

// The SDK logger's log store: PLXLogger's level fronts.
class PLXLogStore final : public ServiceLogStore {
 public:
  bool errorLogger_secDic(const std::string& text, const Json::Value* secDic) override;
  bool warnLogger_secDic(const std::string& text, const Json::Value* secDic) override;
  bool infoLogger_secDic(const std::string& text, const Json::Value* secDic) override;
  bool debugLogger_secDic(const std::string& text, const Json::Value* secDic) override;
  bool verboseLogger_secDic(const std::string& text, const Json::Value* secDic) override;
};

// What monitoring reads of the service core: the signed-in user, partner and current call through the readers
// given (the façade's), the configuration flag of the signaling tool, the SDK logger and the tool's JSON writer.
class ServiceCoreForMonitoring final : public MonitorServiceCore {
 public:
  struct Readers {
    std::function<std::string()> rtcId;
    std::function<int64_t()> partnerId;
    std::function<std::optional<std::string>()> channelId;
  };

  explicit ServiceCoreForMonitoring(Readers readers) : readers_(std::move(readers)) {}

  // None while nobody is signed in.
  std::optional<std::string> getRtcId() const override;
  int64_t getPartnerId() const override;
  std::optional<std::string> getChannelId() const override;
  bool isGetConfig() const override;
  void logLevel_withString(int64_t level, const std::string& text) override;
  std::optional<std::string> jsonStringWithDictionary(const Json::Value& dictionary) override;

 private:
  const Readers readers_;
};

}  // namespace doridoraz
