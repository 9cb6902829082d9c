#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/export.h"
#include "platform/http_client.h"
#include "storage/BLBFederationCredentialProvider.h"

namespace doridoraz {

// Turns the authorisation server's answer into the JSON text to read; nothing when it cannot.
using BLBResponseDecoderBlock = std::function<std::optional<std::string>(const std::string& data)>;

// A federation provider whose getter fetches temporary credentials from an authorisation server: a plain GET of
// authServerUrl (read afresh at every fetch) with the HTTP client's default time-out of 60 s, decoded by the
// decoder given at construction, read as JSON. The answer counts when its "StatusCode" reads as 200, whatever the
// HTTP status; "AccessKeyId", "AccessKeySecret", "SecurityToken" and "Expiration" fill the token. Any other answer,
// a transfer failure or a time-out gives no token. The fetch blocks the thread that asks for a token (never call
// it on the HTTP client's own thread). Any thread.
class DORIDORAZ_EXPORT BLBAuthCredentialProvider final : public BLBFederationCredentialProvider {
 public:
  // initWithAuthServerUrl: and initWithAuthServerUrl:responseDecoder:; the process's HTTP client unless one is
  // given.
  explicit BLBAuthCredentialProvider(std::string authServerUrl, BLBResponseDecoderBlock responseDecoder = {},
                                     std::shared_ptr<HttpClient> httpClient = nullptr);

  std::string authServerUrl() const;
  void setAuthServerUrl(std::string url);
  // Kept for the application; the fetch keeps using the decoder given at construction.
  BLBResponseDecoderBlock responseDecoder() const;
  void setResponseDecoder(BLBResponseDecoderBlock decoder);

 private:
  std::shared_ptr<BLBFederationToken> fetchToken(const BLBResponseDecoderBlock& decoder) const;

  const std::shared_ptr<HttpClient> httpClient_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string authServerUrl_;
  BLBResponseDecoderBlock responseDecoder_;
};

}  // namespace doridoraz
