#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/http_client.h"

namespace doridoraz {

struct BLBNetworkingRequestDelegate;

// The retry handler's answer; log lines print its number.
enum class BLBRetryDecision : int {
  kShouldRetry = 1,
  kShouldNotRetry = 2,
  kShouldCorrectClockSkewAndRetry = 4,
};

// Decides whether a failed attempt of a storage request is tried again, and after how long. A value, copied into
// each request's state.
class BLBURLRequestRetryHandler {
 public:
  static constexpr uint32_t kDefaultMaxRetryCount = 3;

  // A handler with at most 3 retries.
  static BLBURLRequestRetryHandler defaultRetryHandler() { return BLBURLRequestRetryHandler(); }

  // The first rule that applies: no retry once currentRetryCount has reached the maximum, nor for a request whose
  // body goes to the application's receive callback, nor for one whose answer's body was refused for its size (the
  // service would send it again as it is); a client error is retried unless it is the cancellation (5); a 403 whose
  // error body names "RequestTimeTooSkewed" is retried at once with the clock skew corrected; nothing else (server
  // errors, 5xx included) is retried. response is null when no answer arrived.
  BLBRetryDecision shouldRetry_requestDelegate_response_error(uint32_t currentRetryCount,
                                                              const BLBNetworkingRequestDelegate& delegate,
                                                              const HttpResponse* response, const Error& error) const;
  // Seconds to wait before the retry: 0 after a clock-skew refusal, else 0.2 s doubled per retry made so far
  // (0.2, 0.4, 0.8 s).
  double timeIntervalForRetry_retryType(uint32_t currentRetryCount, BLBRetryDecision retryType) const;

  uint32_t maxRetryCount = kDefaultMaxRetryCount;
};

}  // namespace doridoraz
