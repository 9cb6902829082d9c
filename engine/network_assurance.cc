/*
 * Turns Get4GIPAddress's pick into plain text and logs it, and reports no phone number.
 */
#include "engine/network_assurance.h"

#include "engine/get_4g_ip_address.h"
#include "platform/platform_log.h"

namespace doridoraz {

std::string NetworkAssurance::get4GNetWorkIPAddress(bool preferIPv4) {
  const auto address = Get4GIPAddress::getIPAddress(preferIPv4);
  platformLog("NetworkAssurance::get4GNetWorkIPAddress NSAddress: %s", address ? address->c_str() : "(null)");
  // An absent pick becomes empty text.
  return address.value_or(std::string());
}

std::string NetworkAssurance::getPhoneNumber() { return {}; }

}  // namespace doridoraz
