#pragma once

#include <memory>
#include <string>

#include "calls/NorvelDeviceFacts.h"
#include "monitor/MonitorDeviceFacts.h"
#include "signaling/ServiceDeviceFacts.h"

namespace doridoraz {

// The device manager behind the seams of the service core and of monitoring: what the façade installs at
// start-up. Each forwards to the facts given (the device manager's) and keeps no state of its own. Any thread.

// The facts that service requests carry. A model the model table lacks is the empty text.
class DeviceFactsForService final : public ServiceDeviceFacts {
 public:
  explicit DeviceFactsForService(std::shared_ptr<NorvelDeviceFacts> facts) : facts_(std::move(facts)) {}

  std::string getIDFV() override;
  std::string getIPAddress(bool preferIPv4) override { return facts_->getIPAddress(preferIPv4); }
  std::string getTheTerminalBrandName() override { return facts_->getTheTerminalBrandName(); }
  std::string getTheTerminalModelType() override { return facts_->getTheTerminalModelType().value_or(""); }
  std::string getTheTerminalSystemVersion() override { return facts_->getTheTerminalSystemVersion(); }

 private:
  const std::shared_ptr<NorvelDeviceFacts> facts_;
};

// The facts that monitoring puts into records and gateway requests.
class DeviceFactsForMonitoring final : public MonitorDeviceFacts {
 public:
  explicit DeviceFactsForMonitoring(std::shared_ptr<NorvelDeviceFacts> facts) : facts_(std::move(facts)) {}

  std::string rtcAppVersion() const override { return facts_->rtcAppVersion(); }
  std::string rtcBundleId() const override { return facts_->rtcBundleId(); }
  std::string rtcOSVersion() const override { return facts_->rtcOSVersion(); }
  std::string rtcDeviceBrand() const override { return facts_->rtcDeviceBrand(); }
  std::string rtcDeviceName() const override { return facts_->rtcDeviceName(); }
  std::string rtcSDKVersion() const override { return facts_->rtcSDKVersion(); }
  std::string rtcOSType() const override { return facts_->rtcOSType(); }
  std::string vexoSdkVersion() const override { return facts_->vexoSdkVersion(); }
  std::string rtcMonitorVersion() const override { return facts_->rtcMonitorVersion(); }
  std::string rtcUniqueId() const override { return facts_->rtcUniqueId(); }
  std::string rtcTraceId() override { return facts_->rtcTraceId(); }
  std::string mqttVersion() const override { return facts_->mqttVersion(); }
  std::string rtcExtensionData() const override { return facts_->rtcExtensionData(); }
  std::string systemVersion() const override;
  std::string getIPAddress(bool preferIPv4) const override { return facts_->getIPAddress(preferIPv4); }

 private:
  const std::shared_ptr<NorvelDeviceFacts> facts_;
};

}  // namespace doridoraz
