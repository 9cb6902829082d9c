/*
 * Serves temporary credentials from one cached token and calls the application's getter when there
 * is none or it is close to expiry. getToken checks and refreshes under mu_. isAboutToExpireLocked
 * first turns an expiry text into milliseconds on the token itself and clears the text, so each
 * token's text is parsed once.
 */
#include "storage/BLBFederationCredentialProvider.h"

#include "storage/BLBError.h"
#include "storage/BLBLog.h"
#include "storage/NSDate_BLB.h"

namespace doridoraz {

BLBFederationCredentialProvider::BLBFederationCredentialProvider(BLBFederationTokenGetterBlock federationTokenGetter)
    : federationTokenGetter_(std::move(federationTokenGetter)) {}

std::shared_ptr<BLBFederationToken> BLBFederationCredentialProvider::cachedToken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cachedToken_;
}

bool BLBFederationCredentialProvider::isAboutToExpireLocked(BLBFederationToken& token) {
  if (std::optional<std::string> text = token.expirationTimeInGMTFormat()) {
    // An unreadable text becomes 0 ms, which leaves the token far in the past, so it is fetched
    // again at once.
    const int64_t ms = blbExpirationFromGMTText(*text).value_or(0);
    token.setExpirationTimeInMilliSecond(ms);
    token.setExpirationTimeInGMTFormat(std::nullopt);
    blbLogVerbose("Transform GMT date to expirationTimeInMilliSecond: %lld", static_cast<long long>(ms));
  }
  // Whole seconds: the milliseconds of the expiry are dropped before the comparison.
  const int64_t expirySeconds = token.expirationTimeInMilliSecond() / 1000;
  // Example: expiry 1,700,000,400,500 ms gives 1,700,000,400 s. With the clock at
  // 1,700,000,200,000 ms, 200 s remain, which is below 300, so the token is refreshed.
  const double remaining = static_cast<double>(expirySeconds) - static_cast<double>(blb_clockSkewFixedDate()) / 1000.0;
  if (remaining < kRefreshMarginSeconds) {
    blbLogDebug("get federation token, but after %lf second it would be expired", remaining);
    return true;
  }
  return false;
}

std::shared_ptr<BLBFederationToken> BLBFederationCredentialProvider::getToken(std::optional<Error>& error) {
  std::shared_ptr<BLBFederationToken> token;
  {
    // Held across the getter, so that concurrent requests wait for one fetch.
    std::lock_guard<std::mutex> lock(mu_);
    if (!cachedToken_ || isAboutToExpireLocked(*cachedToken_)) {
      // A missing getter, or a getter that gives nothing, empties the cache, so the next call
      // tries again.
      cachedToken_ = federationTokenGetter_ ? federationTokenGetter_() : nullptr;
    }
    token = cachedToken_;
  }
  // The error is set after the lock is released, from the local copy of the token.
  if (!token) {
    error = blbClientError(BLBClientErrorCode::kSigningFailed, BLBErrorMessage::kNoFederationToken);
  }
  return token;
}

}  // namespace doridoraz
