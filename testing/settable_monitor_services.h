/*
 * Two test doubles for monitor interfaces whose answers a test sets. SettableServiceCore holds
 * ids, a config flag and the log lines written through it. SettableDeviceFacts holds string facts
 * by name. Each class serializes every setter and getter on its own mutex and returns copies taken
 * under that lock, so a test thread may change answers while code under test reads them from other
 * threads.
 */
#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "monitor/MonitorDeviceFacts.h"
#include "monitor/MonitorServiceCore.h"
#include "platform/json_text.h"

namespace doridoraz {

// A service core whose answers a test sets; it keeps the log lines written through it. Any thread.
class SettableServiceCore final : public MonitorServiceCore {
 public:
  // One logLevel_withString call, with its level and text as passed.
  struct LogLine {
    int64_t level;
    std::string text;
  };

  void setRtcId(std::optional<std::string> id) {
    locked([&] { rtcId_ = std::move(id); });
  }
  void setPartnerId(int64_t id) {
    locked([&] { partnerId_ = id; });
  }
  void setChannelId(std::optional<std::string> id) {
    locked([&] { channelId_ = std::move(id); });
  }
  void setIsGetConfig(bool value) {
    locked([&] { isGetConfig_ = value; });
  }
  // Returns a copy, so the caller can inspect it while other threads keep appending.
  std::vector<LogLine> logLines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return logLines_;
  }

  std::optional<std::string> getRtcId() const override { return read(rtcId_); }
  int64_t getPartnerId() const override { return read(partnerId_); }
  std::optional<std::string> getChannelId() const override { return read(channelId_); }
  bool isGetConfig() const override { return read(isGetConfig_); }
  // Lines are kept in call order and nothing here clears them.
  void logLevel_withString(int64_t level, const std::string& text) override {
    locked([&] { logLines_.push_back({level, text}); });
  }
  // Takes no lock because it reads no field and only formats the given dictionary.
  std::optional<std::string> jsonStringWithDictionary(const Json::Value& dictionary) override {
    return prettyJsonText(dictionary);
  }

 private:
  // Every setter goes through here, so no write overlaps a read done by read().
  template <typename F>
  void locked(F&& change) {
    std::lock_guard<std::mutex> lock(mu_);
    change();
  }
  // Copies the field while holding mu_, so a concurrent setter never hands back a half-written
  // value.
  template <typename T>
  T read(const T& field) const {
    std::lock_guard<std::mutex> lock(mu_);
    return field;
  }

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::optional<std::string> rtcId_;
  // Until set, the partner id is 0, isGetConfig is false and both optional ids are empty.
  int64_t partnerId_ = 0;
  std::optional<std::string> channelId_;
  bool isGetConfig_ = false;
  std::vector<LogLine> logLines_;
};

// Device facts that a test sets one by one, by name ("rtcAppVersion", ..., "systemVersion"); unset facts are
// empty, except rtcOSType ("iOS") and rtcMonitorVersion ("2.0"). getIPAddress answers the address set for
// "ipv4" or "ipv6" preferred, "0.0.0.0" when none is. Any thread.
class SettableDeviceFacts final : public MonitorDeviceFacts {
 public:
  // A later set of the same name replaces the earlier value. Names are not checked against the
  // getters, so a name no getter asks for is stored but never read.
  void set(const std::string& name, std::string value) {
    std::lock_guard<std::mutex> lock(mu_);
    facts_[name] = std::move(value);
  }

  std::string rtcAppVersion() const override { return fact("rtcAppVersion"); }
  std::string rtcBundleId() const override { return fact("rtcBundleId"); }
  std::string rtcOSVersion() const override { return fact("rtcOSVersion"); }
  std::string rtcDeviceBrand() const override { return fact("rtcDeviceBrand"); }
  std::string rtcDeviceName() const override { return fact("rtcDeviceName"); }
  std::string rtcSDKVersion() const override { return fact("rtcSDKVersion"); }
  std::string rtcOSType() const override { return fact("rtcOSType", kOSType); }
  std::string vexoSdkVersion() const override { return fact("vexoSdkVersion"); }
  std::string rtcMonitorVersion() const override { return fact("rtcMonitorVersion", kMonitorVersion); }
  std::string rtcUniqueId() const override { return fact("rtcUniqueId"); }
  std::string rtcTraceId() override { return fact("rtcTraceId"); }
  std::string mqttVersion() const override { return fact("mqttVersion"); }
  std::string rtcExtensionData() const override { return fact("rtcExtensionData"); }
  std::string systemVersion() const override { return fact("systemVersion"); }
  std::string getIPAddress(bool preferIPv4) const override { return fact(preferIPv4 ? "ipv4" : "ipv6", "0.0.0.0"); }

 private:
  // The fallback applies only to a name never set; a fact set to "" is returned as "".
  std::string fact(const std::string& name, const char* fallback = "") const {
    std::lock_guard<std::mutex> lock(mu_);
    auto found = facts_.find(name);
    return found == facts_.end() ? fallback : found->second;
  }

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, std::string> facts_;
};

}  // namespace doridoraz
