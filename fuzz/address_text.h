#pragma once

// What the address fuzz targets check of a text the library took for an address literal.

#include <arpa/inet.h>

#include <string>
#include <string_view>

namespace doridoraz {

// Whether text is, all of it, an IPv4 or IPv6 literal: a text with a NUL inside reads as a literal to inet_pton,
// which stops at the NUL, and would carry whatever follows into a URL or a configuration.
inline bool isWholeAddressLiteral(const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    return false;
  }
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

}  // namespace doridoraz
