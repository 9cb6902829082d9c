#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/BLBClientConfiguration.h"
#include "storage/BLBURLRequestRetryHandler.h"

namespace doridoraz {

// The networking layer's settings, copied by the client from its configuration when the client is made; without a
// configuration these defaults, the configuration's own, stay. A value.
struct BLBNetworkingConfiguration {
  // Most retries of one request.
  uint32_t maxRetryCount = BLBURLRequestRetryHandler::kDefaultMaxRetryCount;
  // Most requests prepared at the same time; 0 leaves the platform's own limit.
  uint32_t maxConcurrentRequestCount = BLBClientConfiguration::kDefaultMaxConcurrentRequestCount;
  // Uploads from a file run on the session named by backgroundSessionIdentifier.
  bool enableBackgroundTransmitService = false;
  std::string backgroundSessionIdentifier = BLBClientConfiguration::kDefaultBackgroundSessionIdentifier;
  // Seconds; 0 or less leaves the platform's default (60 s without traffic, 7 days in all).
  double timeoutIntervalForRequest = BLBClientConfiguration::kDefaultTimeoutIntervalForRequest;
  double timeoutIntervalForResource = BLBClientConfiguration::kDefaultTimeoutIntervalForResource;
  // The HTTP and HTTPS proxy, used only when both are set.
  std::optional<std::string> proxyHost;
  std::optional<int64_t> proxyPort;
};

}  // namespace doridoraz
