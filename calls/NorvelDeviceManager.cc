/*
 * Supplies the device facts and keeps the settable ones. Platform facts are read from the
 * DeviceSimulation at each call. The model name is worked out once under a once_flag. The
 * versions, trace id, broker version and extension text live behind mu_. The shared instance reads
 * DeviceSimulation::shared() and the process's audio session; tests may build their own manager
 * over other ones.
 */
#include "calls/NorvelDeviceManager.h"

#include <utility>

#include "calls/NorvelDeviceModelTable.h"
#include "monitor/PLXCommonUtils.h"
#include "platform/app_bundle.h"
#include "platform/audio_session.h"
#include "platform/device_simulation.h"
#include "platform/random_id.h"

namespace doridoraz {

// make_shared matters here too: deviceRouteChange captures weak_from_this(), which is empty for a
// manager that no shared_ptr owns, so its reports would never run.
std::shared_ptr<NorvelDeviceManager> NorvelDeviceManager::shareInstance() {
  // Kept for the life of the process: facts are read while other statics are destroyed.
  static auto* const instance =
      new std::shared_ptr<NorvelDeviceManager>(std::make_shared<NorvelDeviceManager>(DeviceSimulation::shared()));
  return *instance;
}

// Delegates to the two-argument constructor with the process's AudioSession::shared().
NorvelDeviceManager::NorvelDeviceManager(const DeviceSimulation& device)
    : NorvelDeviceManager(device, AudioSession::shared()) {}

NorvelDeviceManager::NorvelDeviceManager(const DeviceSimulation& device, AudioSession& audioSession)
    : device_(device), audioSession_(audioSession) {}

std::string NorvelDeviceManager::rtcOSVersion() const {
  // An empty system version gives "" rather than a bare "iOS "; otherwise a system version of 17.2
  // gives "iOS 17.2".
  return device_.systemVersion().empty() ? std::string() : getTheTerminalSystemVersion();
}

std::string NorvelDeviceManager::rtcDeviceBrand() const { return device_.deviceModelClass(); }

// A machine the table lacks gives "", while a missing machine identifier gives "Unknown Device"
// through iphoneType().
std::string NorvelDeviceManager::rtcDeviceName() const { return iphoneType().value_or(""); }

std::string NorvelDeviceManager::rtcBundleId() const { return mainBundleIdentifier().value_or(""); }

std::string NorvelDeviceManager::rtcAppVersion() const { return mainBundleShortVersionString().value_or(""); }

std::string NorvelDeviceManager::rtcSDKVersion() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sdkVersion_;
}

void NorvelDeviceManager::setRtcSDKVersion(std::string version) {
  std::lock_guard<std::mutex> lock(mu_);
  sdkVersion_ = std::move(version);
}

std::string NorvelDeviceManager::vexoSdkVersion() const {
  std::lock_guard<std::mutex> lock(mu_);
  return vexoSdkVersion_;
}

void NorvelDeviceManager::setVexoSdkVersion(std::string version) {
  std::lock_guard<std::mutex> lock(mu_);
  vexoSdkVersion_ = std::move(version);
}

std::string NorvelDeviceManager::rtcUniqueId() const { return PLXCommonUtils::getUniqueID(); }

// The check and the making share one lock, so threads that read at once before any id is set all
// get the same id.
std::string NorvelDeviceManager::rtcTraceId() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!traceId_) {
    traceId_ = newUuidString();
  }
  return *traceId_;
}

void NorvelDeviceManager::setRtcTraceId(std::optional<std::string> traceId) {
  std::lock_guard<std::mutex> lock(mu_);
  traceId_ = std::move(traceId);
}

std::string NorvelDeviceManager::mqttVersion() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mqttVersion_;
}

void NorvelDeviceManager::setMqttVersion(std::string version) {
  std::lock_guard<std::mutex> lock(mu_);
  mqttVersion_ = std::move(version);
}

std::string NorvelDeviceManager::rtcExtensionData() const {
  std::lock_guard<std::mutex> lock(mu_);
  return extensionData_;
}

void NorvelDeviceManager::setRtcExtensionData(std::string data) {
  std::lock_guard<std::mutex> lock(mu_);
  extensionData_ = std::move(data);
}

std::string NorvelDeviceManager::getTheTerminalSystemVersion() const {
  return std::string(kOSType) + " " + device_.systemVersion();
}

std::string NorvelDeviceManager::deviceModel() const { return device_.machineIdentifier(); }

std::optional<std::string> NorvelDeviceManager::iphoneType() const {
  // The lookup runs once for the manager's life and its result is kept even when absent, so a
  // machine the table lacks is never looked up again.
  std::call_once(modelNameOnce_, [this] {
    const std::string machineId = deviceModel();
    modelName_ = machineId.empty() ? std::optional<std::string>(kUnknownDevice) : modelNameOfMachine(machineId);
  });
  return modelName_;
}

}  // namespace doridoraz
