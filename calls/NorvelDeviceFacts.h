#pragma once

#include <optional>
#include <string>

namespace doridoraz {

// The device facts that records and requests carry, as read from the device manager (NorvelDeviceManager), so
// that readers can be given other facts in tests. No fact fails: one that cannot be had is the empty text unless
// said otherwise. Implementations are safe to read from any thread.
class NorvelDeviceFacts {
 public:
  virtual ~NorvelDeviceFacts() = default;

  // "iOS " followed by the system version; "" when the system gives none.
  virtual std::string rtcOSVersion() const = 0;
  // The kind of device ("iPhone", "iPad").
  virtual std::string rtcDeviceBrand() const = 0;
  // The device's marketing name; "" for a machine the model table lacks.
  virtual std::string rtcDeviceName() const = 0;
  // The host application's identifier.
  virtual std::string rtcBundleId() const = 0;
  // The library's version, as the façade set it.
  virtual std::string rtcSDKVersion() const = 0;
  // "iOS".
  virtual std::string rtcOSType() const = 0;
  // The native engine's version, as the façade set it.
  virtual std::string vexoSdkVersion() const = 0;
  // The host application's version.
  virtual std::string rtcAppVersion() const = 0;
  // "2.0": the monitor record format.
  virtual std::string rtcMonitorVersion() const = 0;
  // The device's unique id, kept in the keychain; "" while it cannot be read.
  virtual std::string rtcUniqueId() const = 0;
  // The trace id of the library's life; while none is set, a fresh UUID text is made and kept.
  virtual std::string rtcTraceId() = 0;
  // The broker client's version for monitor records; "" unless someone set it.
  virtual std::string mqttVersion() const = 0;
  // Extension text for log records; "" unless someone set it.
  virtual std::string rtcExtensionData() const = 0;

  // "iOS " followed by the system version.
  virtual std::string getTheTerminalSystemVersion() const = 0;
  // The device's marketing name; absent for a machine the model table lacks, "Unknown Device" without a machine id.
  virtual std::optional<std::string> getTheTerminalModelType() const = 0;
  // "Apple".
  virtual std::string getTheTerminalBrandName() const = 0;
  // One address of the device: the first found under "en0/ipv4", "en0/ipv6", "pdp_ip0/ipv4", "pdp_ip0/ipv6" when
  // preferIPv4, else under "en0/ipv6", "en0/ipv4", "pdp_ip0/ipv6", "pdp_ip0/ipv4"; "0.0.0.0" when none is.
  virtual std::string getIPAddress(bool preferIPv4) const = 0;
};

}  // namespace doridoraz
