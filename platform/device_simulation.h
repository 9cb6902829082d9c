#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace doridoraz {

// The permission states of a capture device, numbered as the platform numbers them.
enum class AuthorizationStatus : int64_t {
  kNotDetermined = 0,
  kRestricted = 1,
  kDenied = 2,
  kAuthorized = 3,
};

// The facts a phone would report about itself, simulated on Linux: network type, signal strength, battery,
// camera and microphone permission, carrier, machine model and identifier, system version, the kind of device and
// the vendor identifier. Tests and the example host change them with the setters ("deny the camera", "unplug the
// battery"); until then they hold plausible defaults, read from Linux where it has them (battery level from
// /sys/class/power_supply, model from the DMI product name, machine identifier from uname, system version from the
// kernel release).
// One object per process; any thread, guarded by mu_.
class DeviceSimulation {
 public:
  static DeviceSimulation& shared();

  // sysRoot is where Linux's /sys lies; tests point it at a tree of their own.
  explicit DeviceSimulation(std::string sysRoot = "/sys");
  DeviceSimulation(const DeviceSimulation&) = delete;
  DeviceSimulation& operator=(const DeviceSimulation&) = delete;

  // The network type text of the device ("WiFi" by default).
  std::string networkType() const;
  void setNetworkType(std::string type);

  // The radio's signal strength; absent (the default) when the device reports none.
  std::optional<int32_t> signalStrength() const;
  void setSignalStrength(std::optional<int32_t> strength);

  // Battery monitoring is off at start, as on the phone. A device that cannot monitor its battery
  // (setBatteryMonitoringSupported(false)) ignores the switch and stays off.
  bool isBatteryMonitoringEnabled() const;
  void setBatteryMonitoringEnabled(bool enabled);
  void setBatteryMonitoringSupported(bool supported);
  // The charge from 0.0 to 1.0; -1.0 while monitoring is off or when there is no reading.
  float batteryLevel() const;
  // Replaces the reading from Linux: a level from 0.0 to 1.0, or -1.0 for "no reading".
  void setBatteryLevel(float level);

  AuthorizationStatus cameraAuthorizationStatus() const;
  void setCameraAuthorizationStatus(AuthorizationStatus status);
  AuthorizationStatus microphoneAuthorizationStatus() const;
  void setMicrophoneAuthorizationStatus(AuthorizationStatus status);

  // The carrier of the subscriber's cellular provider; absent (the default) without a SIM.
  std::optional<std::string> carrierName() const;
  void setCarrierName(std::optional<std::string> name);

  // The machine model: the DMI product name by default.
  std::string machineModel() const;
  // Sets the model, which then also stands as the machine identifier ("iPhone12,1").
  void setMachineModel(std::string model);
  // The machine identifier: the model set with setMachineModel, else the hardware name that uname reports
  // ("x86_64" on a PC).
  std::string machineIdentifier() const;

  // The kind of device, as a class name such as "iPhone" or "iPad" ("Linux" by default).
  std::string deviceModelClass() const;
  void setDeviceModelClass(std::string modelClass);

  // The identifier of the device for the application's vendor, as UUID text: a fresh one made once per simulation
  // by default. Absent while the device cannot tell it (set so by tests).
  std::optional<std::string> identifierForVendor() const;
  void setIdentifierForVendor(std::optional<std::string> identifier);

  // The operating system's version text (Linux's release by default).
  std::string systemVersion() const;
  void setSystemVersion(std::string version);

 private:
  const std::string sysRoot_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string networkType_ = "WiFi";
  std::optional<int32_t> signalStrength_;
  bool batteryMonitoringEnabled_ = false;
  bool batteryMonitoringSupported_ = true;
  std::optional<float> batteryLevelOverride_;
  AuthorizationStatus cameraStatus_ = AuthorizationStatus::kAuthorized;
  AuthorizationStatus microphoneStatus_ = AuthorizationStatus::kAuthorized;
  std::optional<std::string> carrierName_;
  std::string machineModel_;
  bool machineModelSet_ = false;
  std::string unameMachine_;
  std::string systemVersion_;
  std::string deviceModelClass_ = "Linux";
  std::optional<std::string> identifierForVendor_;
};

}  // namespace doridoraz
