#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/network_interfaces.h"

namespace doridoraz {

// The device facts that monitoring puts into records and gateway requests. The device manager installs its own;
// until then a stand-in reads what the platform's device simulation has and leaves the facts that someone must set
// (versions, bundle id, ids) empty. An absent fact is the empty text. Any thread.
class MonitorDeviceFacts {
 public:
  // The monitor record format version.
  static constexpr char kMonitorVersion[] = "2.0";
  static constexpr char kOSType[] = "iOS";

  virtual ~MonitorDeviceFacts() = default;

  virtual std::string rtcAppVersion() const = 0;
  virtual std::string rtcBundleId() const = 0;
  // "iOS " followed by the system version.
  virtual std::string rtcOSVersion() const = 0;
  virtual std::string rtcDeviceBrand() const = 0;
  virtual std::string rtcDeviceName() const = 0;
  virtual std::string rtcSDKVersion() const = 0;
  virtual std::string rtcOSType() const = 0;
  // The native engine's version.
  virtual std::string vexoSdkVersion() const = 0;
  virtual std::string rtcMonitorVersion() const = 0;
  // The device's unique id; the empty text while it cannot be read, which the upload of a record fills in.
  virtual std::string rtcUniqueId() const = 0;
  // The trace id of the library's life; a fresh one is made and kept when none is set.
  virtual std::string rtcTraceId() = 0;
  virtual std::string mqttVersion() const = 0;
  virtual std::string rtcExtensionData() const = 0;
  // The platform's system version text, without the "iOS " prefix.
  virtual std::string systemVersion() const = 0;
  // One address of the device: see ipAddressOf.
  virtual std::string getIPAddress(bool preferIPv4) const = 0;
};

// The device facts monitoring uses: the installed ones, else the stand-in. Any thread.
std::shared_ptr<MonitorDeviceFacts> monitorDeviceFacts();
// Installs facts (null puts the stand-in back). Call before monitoring's first use. Any thread.
void installMonitorDeviceFacts(std::shared_ptr<MonitorDeviceFacts> facts);

// "<interface>/ipv4" and "<interface>/ipv6" to the address, for the interfaces that are up; a later address of the
// same key replaces an earlier one. None when the list is empty or cannot be read.
std::optional<std::map<std::string, std::string>> ipAddressesOf(const NetworkInterfaces& interfaces);
// The first address found under "en0/ipv4", "en0/ipv6", "pdp_ip0/ipv4", "pdp_ip0/ipv6" (preferring IPv4) or
// "en0/ipv6", "en0/ipv4", "pdp_ip0/ipv6", "pdp_ip0/ipv4" (preferring IPv6); "0.0.0.0" when none is.
std::string ipAddressOf(const NetworkInterfaces& interfaces, bool preferIPv4);

}  // namespace doridoraz
