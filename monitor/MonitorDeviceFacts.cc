#include "monitor/MonitorDeviceFacts.h"

#include <mutex>
#include <utility>

#include "platform/device_simulation.h"
#include "platform/installed_seam.h"
#include "platform/interface_address_map.h"
#include "platform/random_id.h"

namespace doridoraz {

namespace {

// What the platform knows without a device manager; the facts someone must set are empty.
class PlatformDeviceFacts final : public MonitorDeviceFacts {
 public:
  std::string rtcAppVersion() const override { return {}; }
  std::string rtcBundleId() const override { return {}; }
  std::string rtcOSVersion() const override { return "iOS " + systemVersion(); }
  std::string rtcDeviceBrand() const override { return {}; }
  std::string rtcDeviceName() const override { return {}; }
  std::string rtcSDKVersion() const override { return {}; }
  std::string rtcOSType() const override { return kOSType; }
  std::string vexoSdkVersion() const override { return {}; }
  std::string rtcMonitorVersion() const override { return kMonitorVersion; }
  std::string rtcUniqueId() const override { return {}; }
  // The lock makes two threads that race on the first call get the same id, and every later call
  // returns that id.
  std::string rtcTraceId() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (traceId_.empty()) {
      traceId_ = newUuidString();
    }
    return traceId_;
  }
  std::string mqttVersion() const override { return {}; }
  std::string rtcExtensionData() const override { return {}; }
  std::string systemVersion() const override { return DeviceSimulation::shared().systemVersion(); }
  // The interfaces are listed again on each call, so the answer follows network changes.
  std::string getIPAddress(bool preferIPv4) const override { return ipAddressOf(*networkInterfaces(), preferIPv4); }

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::string traceId_;
};

InstalledSeam<MonitorDeviceFacts>& installedFacts() {
  // The seam is never deleted, so calls made while the process exits still find it.
  static auto* const seam =  // kept for the life of the process
      new InstalledSeam<MonitorDeviceFacts>([] { return std::make_shared<PlatformDeviceFacts>(); });
  return *seam;
}

}  // namespace

std::shared_ptr<MonitorDeviceFacts> monitorDeviceFacts() { return installedFacts().get(); }

void installMonitorDeviceFacts(std::shared_ptr<MonitorDeviceFacts> facts) {
  installedFacts().install(std::move(facts));
}

std::optional<std::map<std::string, std::string>> ipAddressesOf(const NetworkInterfaces& interfaces) {
  auto listed = interfaces.addresses();
  // A listing that fails and one that yields no usable address both come out as none, so callers
  // cannot tell the two apart.
  if (!listed.ok()) {
    return std::nullopt;
  }
  std::map<std::string, std::string> found = interfaceAddressMap(*listed);
  if (found.empty()) {
    return std::nullopt;
  }
  return found;
}

std::string ipAddressOf(const NetworkInterfaces& interfaces, bool preferIPv4) {
  // None becomes an empty map, so an unreadable listing takes the same path as one with no
  // addresses.
  return preferredInterfaceAddress(ipAddressesOf(interfaces).value_or(std::map<std::string, std::string>()), preferIPv4);
}

}  // namespace doridoraz
