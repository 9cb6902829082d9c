#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/error.h"
#include "platform/export.h"
#include "storage/BLBCredentialProvider.h"
#include "storage/BLBFederationToken.h"

namespace doridoraz {

// Fetches new temporary credentials; nothing when there are none.
using BLBFederationTokenGetterBlock = std::function<std::shared_ptr<BLBFederationToken>()>;

// Temporary credentials from the application's getter, cached and fetched again when fewer than 300 s of validity
// remain (measured against the skew-corrected clock). getToken holds the provider's lock for its whole run, the
// getter included, so that concurrent requests wait for one fetch instead of fetching in parallel. Any thread.
class DORIDORAZ_EXPORT BLBFederationCredentialProvider : public BLBCredentialProvider {
 public:
  // The least validity a cached token must have left to be used without a fetch.
  static constexpr double kRefreshMarginSeconds = 300.0;

  // initWithFederationTokenGetter: no token is fetched yet.
  explicit BLBFederationCredentialProvider(BLBFederationTokenGetterBlock federationTokenGetter);

  // The cached token, fetched first when there is none or when it is about to expire; nothing, with error set to
  // client error 1 "Can't get a federation token", when the getter gives none.
  std::shared_ptr<BLBFederationToken> getToken(std::optional<Error>& error);

  std::shared_ptr<BLBFederationToken> cachedToken() const;

 private:
  // Whether the token has fewer than kRefreshMarginSeconds left; turns an expiry text into milliseconds first.
  static bool isAboutToExpireLocked(BLBFederationToken& token);

  const BLBFederationTokenGetterBlock federationTokenGetter_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::shared_ptr<BLBFederationToken> cachedToken_;
};

}  // namespace doridoraz
