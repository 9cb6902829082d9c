#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/export.h"

namespace doridoraz {

// The settings an application hands to the storage client when it creates it. Some are copied once by the client
// (retries, time-outs, background session, proxy, concurrency); the others are read at every request (CNAME
// exclusion list, HTTP DNS switch, CRC-64 switch, User-Agent mark), so changing them takes effect with the next
// request. Shared by the client and its interceptors. Any thread, guarded by mu_.
class DORIDORAZ_EXPORT BLBClientConfiguration {
 public:
  static constexpr uint32_t kDefaultMaxRetryCount = 3;
  static constexpr uint32_t kDefaultMaxConcurrentRequestCount = 5;
  static constexpr const char* kDefaultBackgroundSessionIdentifier = "com.corvan.blb.backgroundsession";
  static constexpr double kDefaultTimeoutIntervalForRequest = 15.0;
  static constexpr double kDefaultTimeoutIntervalForResource = 604800.0;  // 7 days

  BLBClientConfiguration() = default;
  BLBClientConfiguration(const BLBClientConfiguration&) = delete;
  BLBClientConfiguration& operator=(const BLBClientConfiguration&) = delete;

  // Most retries after a failed attempt of one request.
  uint32_t maxRetryCount() const;
  void setMaxRetryCount(uint32_t count);
  // Most requests prepared at the same time; 0 leaves the platform's own limit.
  uint32_t maxConcurrentRequestCount() const;
  void setMaxConcurrentRequestCount(uint32_t count);
  // Uploads from a file run in a background session named by backgroundSesseionIdentifier().
  bool enableBackgroundTransmitService() const;
  void setEnableBackgroundTransmitService(bool enable);
  // Resolve request hosts through HTTP DNS.
  bool isHttpdnsEnable() const;
  void setIsHttpdnsEnable(bool enable);
  std::string backgroundSesseionIdentifier() const;
  void setBackgroundSesseionIdentifier(std::string identifier);
  // Seconds; applied only when greater than 0.
  double timeoutIntervalForRequest() const;
  void setTimeoutIntervalForRequest(double seconds);
  double timeoutIntervalForResource() const;
  void setTimeoutIntervalForResource(double seconds);
  // The HTTP and HTTPS proxy, used only when both host and port are set.
  std::optional<std::string> proxyHost() const;
  void setProxyHost(std::optional<std::string> host);
  std::optional<int64_t> proxyPort() const;
  void setProxyPort(std::optional<int64_t> port);
  // Appended to the User-Agent header.
  std::optional<std::string> userAgentMark() const;
  void setUserAgentMark(std::optional<std::string> mark);
  // Endpoints addressed bucket-first although they are not the service's own domains (which always are): when the
  // client's endpoint, as the client holds it, ends with an entry, a request for a bucket still goes to the
  // endpoint's address but names the host "<bucket>.<endpoint host>" (with the endpoint's port) in its Host header.
  // Any other endpoint outside the service's domains is taken for a domain bound to one bucket and named as it is.
  // Stored in canonical form: each entry lower-cased, with everything up to its first "://" removed when it has one;
  // nothing else is removed (paths, ports, blanks and duplicates stay).
  std::optional<std::vector<std::string>> cnameExcludeList() const;
  void setCnameExcludeList(std::optional<std::vector<std::string>> list);
  // Client-wide default of the CRC-64 check of transferred data.
  bool crc64Verifiable() const;
  void setCrc64Verifiable(bool verifiable);

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  uint32_t maxRetryCount_ = kDefaultMaxRetryCount;
  uint32_t maxConcurrentRequestCount_ = kDefaultMaxConcurrentRequestCount;
  bool enableBackgroundTransmitService_ = false;
  bool isHttpdnsEnable_ = true;
  std::string backgroundSesseionIdentifier_ = kDefaultBackgroundSessionIdentifier;
  double timeoutIntervalForRequest_ = kDefaultTimeoutIntervalForRequest;
  double timeoutIntervalForResource_ = kDefaultTimeoutIntervalForResource;
  std::optional<std::string> proxyHost_;
  std::optional<int64_t> proxyPort_;
  std::optional<std::string> userAgentMark_;
  std::optional<std::vector<std::string>> cnameExcludeList_;
  bool crc64Verifiable_ = false;
};

}  // namespace doridoraz
