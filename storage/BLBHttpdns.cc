/*
 * Resolves host names through an HTTP DNS service and caches one address per host with an expiry
 * time. asynGetIpByHost reads the cache under mu_ and calls resolveHost when the entry is missing,
 * past its grace or near expiry. resolveHost marks the host pending, builds the service URL from a
 * copy of the settings and sends it without holding the lock. The client's completion reaches
 * handleAnswer through a weak pointer; it parses the body with blb_parseHttpdnsAnswer, stores any
 * new entry and clears the pending mark, so the host can be looked up again.
 */
#include "storage/BLBHttpdns.h"

#include <json/value.h>

#include "platform/curl_http_client.h"
#include "storage/BLBLog.h"
#include "storage/NSDictionary_BLB.h"
#include "storage/ipv6/BLBIPv6Adapter.h"

namespace doridoraz {

namespace {

constexpr int64_t kOkStatus = 200;
// A cached address is still returned up to this long after it expired.
constexpr double kGraceSeconds = 60;
// A refresh starts once less than this is left before expiry.
constexpr double kRefreshAheadSeconds = 10;

}  // namespace

BLBHttpdnsAnswer blb_parseHttpdnsAnswer(std::string_view body) {
  BLBHttpdnsAnswer answer;
  const std::optional<Json::Value> object = blb_jsonObjectOf(body);
  if (!object) {
    return answer;
  }
  // The ttl is read before the address list is checked, so a body whose "ips" is unusable still
  // reports its ttl.
  answer.ttl = blb_longLongValueOf((*object)["ttl"]);
  const Json::Value& ips = (*object)["ips"];
  if (!ips.isArray() || ips.empty()) {
    return answer;
  }
  // The address goes into request URLs as their host: anything but an address literal is refused.
  const Json::Value& first = ips[Json::ArrayIndex{0}];
  if (first.isString() &&
      (BLBIPv6Adapter::isIPv4Address(first.asString()) || BLBIPv6Adapter::isIPv6Address(first.asString()))) {
    answer.ip = first.asString();
  }
  return answer;
}

std::shared_ptr<BLBHttpdns> BLBHttpdns::sharedInstance() {
  // Kept for the life of the process: answers may arrive while statics are destroyed.
  static auto* const instance = new std::shared_ptr<BLBHttpdns>(create({}));
  return *instance;
}

std::shared_ptr<BLBHttpdns> BLBHttpdns::create(Dependencies dependencies) {
  return std::shared_ptr<BLBHttpdns>(new BLBHttpdns(std::move(dependencies)));
}

BLBHttpdns::BLBHttpdns(Dependencies dependencies)
    : httpClient_(dependencies.httpClient ? std::move(dependencies.httpClient) : sharedHttpClient()),
      clock_(dependencies.clock),
      addressAdapter_(dependencies.addressAdapter ? std::move(dependencies.addressAdapter)
                                                  : BLBIPv6Adapter::getInstance()),
      settings_(std::move(dependencies.settings)) {}

BLBHttpdnsSettings BLBHttpdns::settings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return settings_;
}

void BLBHttpdns::setSettings(BLBHttpdnsSettings settings) {
  std::lock_guard<std::mutex> lock(mu_);
  settings_ = std::move(settings);
}

double BLBHttpdns::nowSeconds() const {
  // Milliseconds become fractional seconds, e.g. 1500 ms gives 1.5, so expiry checks work below
  // one second.
  return static_cast<double>((clock_ != nullptr ? *clock_ : processClock()).nowMs()) / 1000.0;
}

std::optional<std::string> BLBHttpdns::asynGetIpByHost(const std::string& host) {
  std::optional<std::string> ip;
  bool refresh = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto found = gHostIpMap_.find(host);
    // With an entry expiring at t=100, a call at 160 still returns it (60 <= 60) but a call at 161
    // does not (61 > 60).
    if (found != gHostIpMap_.end() && nowSeconds() - found->second.expiredTime <= kGraceSeconds) {
      ip = found->second.ip;
      // At t=90 exactly 10 s remain, which is not under 10, so there is no refresh; at 90.1 only
      // 9.9 remain and a refresh starts. A missing or over-age entry keeps refresh true.
      refresh = found->second.expiredTime - nowSeconds() < kRefreshAheadSeconds;
    }
  }
  if (refresh) {
    // Called after the lock is released because resolveHost locks mu_ itself, and std::mutex is
    // not recursive.
    resolveHost(host);
  }
  return ip;
}

void BLBHttpdns::resolveHost(const std::string& host) {
  BLBHttpdnsSettings settings;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // When insert finds the host already pending, a lookup is in flight and nothing is sent, which
    // keeps it to one lookup per host.
    if (!penddingSet_.insert(host).second) {
      return;
    }
    // The settings are copied under the lock so that a concurrent setSettings cannot change this
    // request halfway through.
    settings = settings_;
  }
  // On an IPv6-only network the service is reached at its synthesised IPv6 address.
  const std::optional<std::string> address = addressAdapter_->handleIpv4Address(settings.serviceAddress);
  if (!address) {
    // The failure goes through handleAnswer so that the host leaves the pending set and the error
    // is logged as status 0.
    handleAnswer(host, Result::failure(HttpErrorCode::kBadUrl, "the service address cannot be put in a URL"));
    return;
  }
  HttpRequest request;
  request.url = "https://" + *address + "/" + std::to_string(settings.accountId) + "/d?host=" + host;
  request.timeout = settings.fetchTimeout;
  // The lambda holds only a weak pointer, so an answer arriving after the resolver is gone is
  // dropped; host is captured by value because the caller's string may not outlive the request.
  httpClient_->send(std::move(request), [weak = weak_from_this(), host](Expected<HttpResponse> outcome) {
    if (auto self = weak.lock()) {
      self->handleAnswer(host, outcome);
    }
  });
}

void BLBHttpdns::handleAnswer(const std::string& host, const Expected<HttpResponse>& outcome) {
  // A transfer that failed counts as status 0.
  const int64_t status = outcome.ok() ? outcome->statusCode : 0;
  std::optional<IpObject> entry;
  if (status != kOkStatus) {
    blbLogError("Httpdns resolve host: %s failed, responseCode: %lu", host, static_cast<unsigned long>(status));
  } else {
    const BLBHttpdnsAnswer answer = blb_parseHttpdnsAnswer(outcome->body);
    if (!answer.ip) {
      blbLogError("Httpdns resolve host: %s failed, ip list empty.", host);
    } else {
      // Expiry counts from when the answer is handled, not from when it was sent; a negative ttl
      // gives an entry that is already past expiry.
      entry = IpObject{*answer.ip, nowSeconds() + static_cast<double>(answer.ttl)};
      blbLogDebug("Httpdns resolve host: %s success, ip: %s, expiredTime: %lf", host, entry->ip, entry->expiredTime);
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (entry) {
    // With no new entry, the older one, if any, stays in place.
    gHostIpMap_[host] = std::move(*entry);
  }
  // The pending mark is cleared on every outcome, so the next use of the host can try again.
  penddingSet_.erase(host);
}

}  // namespace doridoraz
