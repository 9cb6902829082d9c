#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/export.h"

namespace doridoraz {

// Temporary credentials: key id, secret and security token, with their expiry. The expiry may arrive as text
// ("yyyy-MM-dd'T'HH:mm:ssZ", as the authorisation server writes it); the federation provider turns it into
// milliseconds at first use. Shared by the provider that caches it and the requests that sign with it.
// Any thread, guarded by mu_.
class DORIDORAZ_EXPORT BLBFederationToken {
 public:
  BLBFederationToken() = default;
  BLBFederationToken(const BLBFederationToken&) = delete;
  BLBFederationToken& operator=(const BLBFederationToken&) = delete;

  std::string tAccessKey() const;
  void setTAccessKey(std::string key);
  std::string tSecretKey() const;
  void setTSecretKey(std::string secret);
  // Empty when the credentials come without a security token.
  std::string tToken() const;
  void setTToken(std::string token);
  // Milliseconds since 1970-01-01 00:00:00 UTC; 0 until set.
  int64_t expirationTimeInMilliSecond() const;
  void setExpirationTimeInMilliSecond(int64_t ms);
  std::optional<std::string> expirationTimeInGMTFormat() const;
  void setExpirationTimeInGMTFormat(std::optional<std::string> text);

  // Names the class, the address and the expiry text; never the key id, the secret or the token.
  std::string description() const;

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string tAccessKey_;
  std::string tSecretKey_;
  std::string tToken_;
  int64_t expirationTimeInMilliSecond_ = 0;
  std::optional<std::string> expirationTimeInGMTFormat_;
};

// The instant of an expiry text "yyyy-MM-dd'T'HH:mm:ssZ" in milliseconds since 1970, the zone written "Z", "+hhmm"
// or "+hh:mm" (or with "-"); nothing when the text does not read so or names an impossible date.
std::optional<int64_t> blbExpirationFromGMTText(const std::string& text);

}  // namespace doridoraz
