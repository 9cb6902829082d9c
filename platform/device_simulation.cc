/*
 * Holds one process's simulated device facts behind mu_, so every getter and setter locks it and
 * copies a single field in or out. The constructor reads the Linux defaults once: the model from
 * the DMI product name under sysRoot_, the kernel release and hardware name from uname, and a
 * fresh vendor identifier. Only the battery level is read from sysfs on each call, and only while
 * monitoring is enabled and no level has been set. The setters for monitoring support and for the
 * model also change a linked field: the enabled flag and the machine identifier.
 */
#include "platform/device_simulation.h"

#include <sys/utsname.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "platform/random_id.h"

namespace doridoraz {

namespace {

// Stands as the model when the DMI product name is missing, unreadable or all blanks.
constexpr const char* kFallbackModel = "Linux";

// The first line of a small text file, without surrounding blanks; empty when it cannot be read.
std::string readFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) {
    return {};
  }
  // Trims spaces, tabs and carriage returns at both ends; for "  Foo\r", first is 2 and last is 4,
  // so substr(2, 3) gives "Foo". A line of only blanks gives npos and an empty result.
  const auto first = line.find_first_not_of(" \t\r");
  const auto last = line.find_last_not_of(" \t\r");
  return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

// The charge of the first battery that Linux lists, from 0.0 to 1.0; -1.0 when there is none.
float readLinuxBatteryLevel(const std::string& sysRoot) {
  std::error_code ec;
  const std::filesystem::path supplies = std::filesystem::path(sysRoot) / "class/power_supply";
  // With ec, a missing power_supply directory yields an empty loop instead of throwing, so the
  // result is -1.0.
  for (const auto& entry : std::filesystem::directory_iterator(supplies, ec)) {
    if (readFirstLine(entry.path() / "type") != "Battery") {
      continue;
    }
    const std::string capacity = readFirstLine(entry.path() / "capacity");
    int percent = -1;
    const auto [end, error] = std::from_chars(capacity.data(), capacity.data() + capacity.size(), percent);
    // The whole capacity text must parse and lie from 0 to 100: "87" gives 0.87, while "87%", ""
    // or "150" move on to the next battery.
    if (error == std::errc() && end == capacity.data() + capacity.size() && percent >= 0 && percent <= 100) {
      return static_cast<float>(percent) / 100.0f;
    }
  }
  return -1.0f;
}

}  // namespace

DeviceSimulation& DeviceSimulation::shared() {
  // Kept for the life of the process: probes may run while other statics are destroyed.
  static DeviceSimulation* simulation = new DeviceSimulation();
  return *simulation;
}

DeviceSimulation::DeviceSimulation(std::string sysRoot) : sysRoot_(std::move(sysRoot)) {
  // An empty result means the file could not be read or held only blanks.
  machineModel_ = readFirstLine(std::filesystem::path(sysRoot_) / "devices/virtual/dmi/id/product_name");
  if (machineModel_.empty()) {
    machineModel_ = kFallbackModel;
  }
  struct utsname names {};
  // When uname fails, systemVersion_ and unameMachine_ stay empty.
  if (::uname(&names) == 0) {
    systemVersion_ = names.release;
    unameMachine_ = names.machine;
  }
  // Made once per object, so each read of the shared simulation returns the same id until a setter
  // replaces it.
  identifierForVendor_ = newUuidString();
}

std::string DeviceSimulation::networkType() const {
  std::lock_guard<std::mutex> lock(mu_);
  return networkType_;
}

void DeviceSimulation::setNetworkType(std::string type) {
  std::lock_guard<std::mutex> lock(mu_);
  networkType_ = std::move(type);
}

std::optional<int32_t> DeviceSimulation::signalStrength() const {
  std::lock_guard<std::mutex> lock(mu_);
  return signalStrength_;
}

void DeviceSimulation::setSignalStrength(std::optional<int32_t> strength) {
  std::lock_guard<std::mutex> lock(mu_);
  signalStrength_ = strength;
}

bool DeviceSimulation::isBatteryMonitoringEnabled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return batteryMonitoringEnabled_;
}

void DeviceSimulation::setBatteryMonitoringEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mu_);
  // A request to enable is dropped while support is off, and turning support back on later does
  // not enable monitoring by itself.
  batteryMonitoringEnabled_ = enabled && batteryMonitoringSupported_;
}

void DeviceSimulation::setBatteryMonitoringSupported(bool supported) {
  std::lock_guard<std::mutex> lock(mu_);
  batteryMonitoringSupported_ = supported;
  // Clearing support also switches monitoring off, so batteryLevel returns -1.0 until monitoring
  // is enabled again after support returns.
  if (!supported) {
    batteryMonitoringEnabled_ = false;
  }
}

float DeviceSimulation::batteryLevel() const {
  std::optional<float> override;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!batteryMonitoringEnabled_) {
      return -1.0f;
    }
    // Copied under the lock; sysRoot_ is const, so the sysfs read after the lock needs no guard.
    override = batteryLevelOverride_;
  }
  // Read outside the lock: sysfs reads can be slow, and the reading needs no state of ours.
  return override ? *override : readLinuxBatteryLevel(sysRoot_);
}

void DeviceSimulation::setBatteryLevel(float level) {
  std::lock_guard<std::mutex> lock(mu_);
  // The level is stored without a range check, and once set the Linux reading is not used again by
  // this object, since no member clears the override.
  batteryLevelOverride_ = level;
}

AuthorizationStatus DeviceSimulation::cameraAuthorizationStatus() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cameraStatus_;
}

void DeviceSimulation::setCameraAuthorizationStatus(AuthorizationStatus status) {
  std::lock_guard<std::mutex> lock(mu_);
  cameraStatus_ = status;
}

AuthorizationStatus DeviceSimulation::microphoneAuthorizationStatus() const {
  std::lock_guard<std::mutex> lock(mu_);
  return microphoneStatus_;
}

void DeviceSimulation::setMicrophoneAuthorizationStatus(AuthorizationStatus status) {
  std::lock_guard<std::mutex> lock(mu_);
  microphoneStatus_ = status;
}

std::optional<std::string> DeviceSimulation::carrierName() const {
  std::lock_guard<std::mutex> lock(mu_);
  return carrierName_;
}

void DeviceSimulation::setCarrierName(std::optional<std::string> name) {
  std::lock_guard<std::mutex> lock(mu_);
  carrierName_ = std::move(name);
}

std::string DeviceSimulation::machineModel() const {
  std::lock_guard<std::mutex> lock(mu_);
  return machineModel_;
}

void DeviceSimulation::setMachineModel(std::string model) {
  std::lock_guard<std::mutex> lock(mu_);
  machineModel_ = std::move(model);
  // Only this setter flips machineIdentifier from uname's hardware name to the model; the model
  // read from DMI in the constructor leaves the flag false.
  machineModelSet_ = true;
}

std::string DeviceSimulation::machineIdentifier() const {
  std::lock_guard<std::mutex> lock(mu_);
  return machineModelSet_ ? machineModel_ : unameMachine_;
}

std::string DeviceSimulation::deviceModelClass() const {
  std::lock_guard<std::mutex> lock(mu_);
  return deviceModelClass_;
}

void DeviceSimulation::setDeviceModelClass(std::string modelClass) {
  std::lock_guard<std::mutex> lock(mu_);
  deviceModelClass_ = std::move(modelClass);
}

std::optional<std::string> DeviceSimulation::identifierForVendor() const {
  std::lock_guard<std::mutex> lock(mu_);
  return identifierForVendor_;
}

void DeviceSimulation::setIdentifierForVendor(std::optional<std::string> identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  // nullopt is accepted and then returned by identifierForVendor, for a device that cannot tell
  // its id.
  identifierForVendor_ = std::move(identifier);
}

std::string DeviceSimulation::systemVersion() const {
  std::lock_guard<std::mutex> lock(mu_);
  return systemVersion_;
}

void DeviceSimulation::setSystemVersion(std::string version) {
  std::lock_guard<std::mutex> lock(mu_);
  systemVersion_ = std::move(version);
}

}  // namespace doridoraz
