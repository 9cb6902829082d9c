#pragma once

#include <string_view>

namespace doridoraz {

// Bytes as OpenSSL takes them; OpenSSL wants a valid pointer even for no bytes.
inline const unsigned char* opensslBytes(std::string_view data) {
  static const unsigned char kNone = 0;
  return data.empty() ? &kNone : reinterpret_cast<const unsigned char*>(data.data());
}

}  // namespace doridoraz
