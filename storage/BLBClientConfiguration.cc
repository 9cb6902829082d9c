/*
 * Holds the client's settings behind one mutex: every getter and setter locks mu_ only for the one
 * field it touches. Getters return by value, so a caller keeps its copy after a later setter
 * replaces the field. Only setCnameExcludeList changes what it is given: it passes each entry
 * through canonicalCnameEntry before storing it. Each call locks on its own, so a reader that
 * fetches proxyHost and then proxyPort can see a setter run between the two reads.
 */
#include "storage/BLBClientConfiguration.h"

#include "storage/NSString_BLB.h"

namespace doridoraz {

namespace {

// Lower case, and everything up to and including the first "://" cut off.
std::string canonicalCnameEntry(std::string entry) {
  // The whole entry is lower-cased, including any port or path, not just the host.
  entry = asciiLowerCased(std::move(entry));
  if (size_t scheme = entry.find("://"); scheme != std::string::npos) {
    entry.erase(0, scheme + 3);
  }
  // An entry without "://", including the empty one, comes back only lower-cased.
  return entry;
}

}  // namespace

uint32_t BLBClientConfiguration::maxRetryCount() const {
  // The lock is taken even for a plain integer, so a read that overlaps a setter on another thread
  // is not a data race.
  std::lock_guard<std::mutex> lock(mu_);
  return maxRetryCount_;
}

void BLBClientConfiguration::setMaxRetryCount(uint32_t count) {
  std::lock_guard<std::mutex> lock(mu_);
  maxRetryCount_ = count;
}

uint32_t BLBClientConfiguration::maxConcurrentRequestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return maxConcurrentRequestCount_;
}

void BLBClientConfiguration::setMaxConcurrentRequestCount(uint32_t count) {
  std::lock_guard<std::mutex> lock(mu_);
  maxConcurrentRequestCount_ = count;
}

bool BLBClientConfiguration::enableBackgroundTransmitService() const {
  std::lock_guard<std::mutex> lock(mu_);
  return enableBackgroundTransmitService_;
}

void BLBClientConfiguration::setEnableBackgroundTransmitService(bool enable) {
  std::lock_guard<std::mutex> lock(mu_);
  enableBackgroundTransmitService_ = enable;
}

bool BLBClientConfiguration::isHttpdnsEnable() const {
  std::lock_guard<std::mutex> lock(mu_);
  return isHttpdnsEnable_;
}

void BLBClientConfiguration::setIsHttpdnsEnable(bool enable) {
  std::lock_guard<std::mutex> lock(mu_);
  isHttpdnsEnable_ = enable;
}

std::string BLBClientConfiguration::backgroundSesseionIdentifier() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Copies the string while the lock is held, so the copy stays valid when a setter replaces the
  // field afterwards.
  return backgroundSesseionIdentifier_;
}

void BLBClientConfiguration::setBackgroundSesseionIdentifier(std::string identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  backgroundSesseionIdentifier_ = std::move(identifier);
}

double BLBClientConfiguration::timeoutIntervalForRequest() const {
  std::lock_guard<std::mutex> lock(mu_);
  return timeoutIntervalForRequest_;
}

void BLBClientConfiguration::setTimeoutIntervalForRequest(double seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  timeoutIntervalForRequest_ = seconds;
}

double BLBClientConfiguration::timeoutIntervalForResource() const {
  std::lock_guard<std::mutex> lock(mu_);
  return timeoutIntervalForResource_;
}

void BLBClientConfiguration::setTimeoutIntervalForResource(double seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  timeoutIntervalForResource_ = seconds;
}

std::optional<std::string> BLBClientConfiguration::proxyHost() const {
  std::lock_guard<std::mutex> lock(mu_);
  return proxyHost_;
}

void BLBClientConfiguration::setProxyHost(std::optional<std::string> host) {
  std::lock_guard<std::mutex> lock(mu_);
  proxyHost_ = std::move(host);
}

std::optional<int64_t> BLBClientConfiguration::proxyPort() const {
  std::lock_guard<std::mutex> lock(mu_);
  return proxyPort_;
}

void BLBClientConfiguration::setProxyPort(std::optional<int64_t> port) {
  std::lock_guard<std::mutex> lock(mu_);
  proxyPort_ = port;
}

std::optional<std::string> BLBClientConfiguration::userAgentMark() const {
  std::lock_guard<std::mutex> lock(mu_);
  return userAgentMark_;
}

void BLBClientConfiguration::setUserAgentMark(std::optional<std::string> mark) {
  std::lock_guard<std::mutex> lock(mu_);
  userAgentMark_ = std::move(mark);
}

std::optional<std::vector<std::string>> BLBClientConfiguration::cnameExcludeList() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Copies the whole list under the lock, so a request reading it works on a snapshot that a
  // concurrent setCnameExcludeList cannot change.
  return cnameExcludeList_;
}

void BLBClientConfiguration::setCnameExcludeList(std::optional<std::vector<std::string>> list) {
  // std::nullopt skips canonicalization and, once stored below, clears the list.
  if (list) {
    for (std::string& entry : *list) {
      // Entries are rewritten in place before the lock is taken, so mu_ is held only for the
      // assignment below.
      entry = canonicalCnameEntry(std::move(entry));
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  cnameExcludeList_ = std::move(list);
}

bool BLBClientConfiguration::crc64Verifiable() const {
  std::lock_guard<std::mutex> lock(mu_);
  return crc64Verifiable_;
}

void BLBClientConfiguration::setCrc64Verifiable(bool verifiable) {
  std::lock_guard<std::mutex> lock(mu_);
  crc64Verifiable_ = verifiable;
}

}  // namespace doridoraz
