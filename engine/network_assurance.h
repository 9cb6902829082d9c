#pragma once

#include <string>

namespace doridoraz {

// The device facts the engine reports about its own connection: the local address that "joinChannel" carries.
// Stateless; any thread.
class NetworkAssurance {
 public:
  NetworkAssurance() = delete;

  // The address Get4GIPAddress::getIPAddress(preferIPv4) picks, as UTF-8 text; empty when it picks none. Writes
  // the pick to the platform log.
  static std::string get4GNetWorkIPAddress(bool preferIPv4);
  // The device's own mobile number is not known to the engine: always empty text.
  static std::string getPhoneNumber();
};

}  // namespace doridoraz
