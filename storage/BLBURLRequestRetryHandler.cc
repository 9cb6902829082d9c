/*
 * Decides, after each failed attempt of a storage request, whether it is tried again, and works
 * out how long to wait first. The decision checks its rules in a fixed order and the first that
 * applies wins. The caller passes the number of retries already made, and that same number drives
 * the wait, so the delay grows with each attempt. A clock-skew decision skips the wait altogether.
 */
#include "storage/BLBURLRequestRetryHandler.h"

#include <algorithm>
#include <cmath>

#include "storage/BLBError.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBNetworkingRequestDelegate.h"

namespace doridoraz {

namespace {

// Wait before the first retry; each later retry doubles it.
constexpr double kFirstRetryWaitSeconds = 0.2;

}  // namespace

BLBRetryDecision BLBURLRequestRetryHandler::shouldRetry_requestDelegate_response_error(
    uint32_t currentRetryCount, const BLBNetworkingRequestDelegate& delegate, const HttpResponse* response,
    const Error& error) const {
  // The count is the number of retries already made. With the default maximum of 3, counts 0, 1
  // and 2 may retry and 3 stops. The check comes first, so even a clock-skew refusal is not
  // retried once the maximum is reached.
  if (currentRetryCount >= maxRetryCount) {
    return BLBRetryDecision::kShouldNotRetry;
  }
  if (delegate.onRecieveData) {
    // The application has had part of the body: a second attempt would give it the start again.
    return BLBRetryDecision::kShouldNotRetry;
  }
  // The parser's state decides here, not the error. The same cancelled transfer error is retried
  // when the parser refused nothing.
  if (delegate.responseParser && delegate.responseParser->bodyRefusedForItsSize()) {
    return BLBRetryDecision::kShouldNotRetry;
  }
  // Client-domain errors (transfer failures, status zero) are settled before any look at the
  // status: all are retried except cancellation.
  if (error.domain == kBLBClientErrorDomain) {
    return error.code == BLBClientErrorCode::kCancelled ? BLBRetryDecision::kShouldNotRetry
                                                        : BLBRetryDecision::kShouldRetry;
  }
  // A missing or non-object userInfo gives null, which is not a string, so such an error falls
  // through to no retry.
  const Json::Value& code = error.userInfo.isObject() ? error.userInfo["Code"] : Json::Value::nullSingleton();
  // Both must match: the skew code with status 400, or a 403 with another code, is not retried.
  if (response != nullptr && response->statusCode == 403 && code.isString() &&
      code.asString() == "RequestTimeTooSkewed") {
    return BLBRetryDecision::kShouldCorrectClockSkewAndRetry;
  }
  return BLBRetryDecision::kShouldNotRetry;
}

double BLBURLRequestRetryHandler::timeIntervalForRetry_retryType(uint32_t currentRetryCount,
                                                                 BLBRetryDecision retryType) const {
  if (retryType == BLBRetryDecision::kShouldCorrectClockSkewAndRetry) {
    // No wait, because the retry goes out at once with the corrected clock.
    return 0;
  }
  // The result is 0.2 · 2^n: n=0 gives 0.2 s and n=2 gives 0.8 s. The exponent is capped at 30 so
  // the cast to int stays in range for huge counts.
  return std::ldexp(kFirstRetryWaitSeconds, static_cast<int>(std::min<uint32_t>(currentRetryCount, 30)));
}

}  // namespace doridoraz
