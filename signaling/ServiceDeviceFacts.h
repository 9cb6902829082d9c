#pragma once

#include <memory>
#include <string>
#include <utility>

#include "signaling/installed_seam.h"

namespace doridoraz {

// The device facts that service requests carry. Implemented by the device manager. Any thread.
class ServiceDeviceFacts {
 public:
  virtual ~ServiceDeviceFacts() = default;

  // The vendor id kept in the keychain (stored first when missing).
  virtual std::string getIDFV() = 0;
  // The first address of an interface that is up: Wi-Fi, then cellular; IPv4 before IPv6 when preferIPv4, IPv6
  // before IPv4 otherwise; "0.0.0.0" when there is none.
  virtual std::string getIPAddress(bool preferIPv4) = 0;
  virtual std::string getTheTerminalBrandName() = 0;
  virtual std::string getTheTerminalModelType() = 0;
  virtual std::string getTheTerminalSystemVersion() = 0;
};

// The process's device facts. Until they are set every fact reads as empty text. Set them before the first request
// is built (the façade at construction, tests at their start); any thread.
inline void setServiceDeviceFacts(std::shared_ptr<ServiceDeviceFacts> facts) {
  installedSeam<ServiceDeviceFacts>().store(std::move(facts));
}
inline std::shared_ptr<ServiceDeviceFacts> serviceDeviceFacts() { return installedSeam<ServiceDeviceFacts>().load(); }

}  // namespace doridoraz
