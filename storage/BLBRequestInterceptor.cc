/*
 * Implements two request interceptors: one writes the User-Agent header and one rewrites the
 * message date from the skew-corrected clock. Both change only the message they are given and
 * return an already completed task, so they never fail and add no waiting to the interceptor
 * chain. The User-Agent text joins a base part, built once per process from the host probes, with
 * the client configuration's optional mark. The mark is read again on each call through a weak
 * reference.
 */
#include "storage/BLBRequestInterceptor.h"

#include <mutex>

#include "storage/BLBAllRequestNeededMessage.h"
#include "storage/BLBClientConfiguration.h"
#include "storage/BLBUtil.h"
#include "storage/NSDate_BLB.h"

namespace doridoraz {

namespace {

constexpr const char* kSdkName = "corvan-sdk-ios";
constexpr const char* kSdkVersion = "2.10.4";

// Built once per process: a change of locale or system version while the process runs does not reach it. Never
// destroyed: transfers may still send requests while the process exits.
const std::string& userAgentBase() {
  static std::once_flag once;
  static std::string& base = *new std::string();
  // call_once makes concurrent first calls from several requests build the text exactly once, and
  // later calls return it without locking.
  std::call_once(once, [] {
    const std::shared_ptr<BLBHostProbes> probes = BLBUtil::hostProbes();
    std::string system = probes->systemName();
    // Blanks in the system name become '-', e.g. "Mac OS X" gives "Mac-OS-X".
    for (char& c : system) {
      if (c == ' ') {
        c = '-';
      }
    }
    base = std::string(kSdkName) + "/" + kSdkVersion + "(/" + system + "/" + probes->systemVersion() + "/" +
           probes->localeIdentifier() + ")";
  });
  return base;
}

}  // namespace

BLBUASettingInterceptor::BLBUASettingInterceptor(std::weak_ptr<BLBClientConfiguration> clientConfiguration)
    : clientConfiguration_(std::move(clientConfiguration)) {}

AsyncTask<> BLBUASettingInterceptor::interceptRequestMessage(BLBAllRequestNeededMessage& message) {
  std::optional<std::string> mark;
  // Once the configuration is gone, lock() gives null, mark stays empty and only the base is sent.
  if (std::shared_ptr<BLBClientConfiguration> configuration = clientConfiguration_.lock()) {
    mark = configuration->userAgentMark();
  }
  message.headerParams["User-Agent"] = getUserAgent(mark);
  return AsyncTask<>::fromResult(NoResult{});
}

std::string BLBUASettingInterceptor::getUserAgent(const std::optional<std::string>& mark) const {
  // Only a missing mark leaves the base alone; an empty mark still adds "/", e.g. "" gives the
  // base followed by "/".
  return mark ? userAgentBase() + "/" + *mark : userAgentBase();
}

AsyncTask<> BLBTimeSkewedFixingInterceptor::interceptRequestMessage(BLBAllRequestNeededMessage& message) {
  // Only message.date changes here. The signer reads it when it builds the string to sign, so this
  // step must come before the signer in the list.
  message.date = blb_asStringValue(blb_clockSkewFixedDate());
  return AsyncTask<>::fromResult(NoResult{});
}

}  // namespace doridoraz
