/*
 * Keeps one NMOLimitConfig behind a single mutex. setLimitConfig applies a limit answer to it.
 * checkRequestLimit asks it for a verdict and passes the callback that verdict, a count flag and
 * an info dictionary, all under one lock. It then counts the request if the flag survived the
 * callback.
 */
#include "monitor/NMOUploadProtect.h"

#include <cinttypes>
#include <cstdio>

namespace doridoraz {

NMOUploadProtect::NMOUploadProtect(UserDefaults& defaults, const Clock* clock) : zelkLimitConfig_(defaults, clock) {}

void NMOUploadProtect::setLimitConfig(const Json::Value& config) {
  if (!config.isObject() || config.empty()) {
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // The user defaults write themselves a moment after each change, so nothing is left to flush.
  zelkLimitConfig_.dictionaryToUpdateConfig(config);
}

void NMOUploadProtect::checkRequestLimit(const CheckCallback& callback) {
  std::lock_guard<std::mutex> lock(mu_);
  const bool limited = zelkLimitConfig_.checkRequestIsLimit();
  // Set only when the request passes and limiting is on, so a refused or unlimited check never
  // counts; the callback may still clear it.
  bool countFlag = !limited && zelkLimitConfig_.isLimited();
  if (callback) {
    callback(limited, countFlag, buildProtectInfoIsLimit_limitConfig(limited, zelkLimitConfig_));
  }
  // Counting happens under the same lock as the check, so two concurrent callers cannot both take
  // the last allowed request.
  if (!limited && zelkLimitConfig_.isLimited() && countFlag) {
    zelkLimitConfig_.setReqCount(zelkLimitConfig_.reqCount() + 1);
  }
}

Json::Value NMOUploadProtect::buildProtectInfoIsLimit_limitConfig(bool isLimited, NMOLimitConfig& limitConfig) {
  Json::Value info(Json::objectValue);
  std::string message;
  if (isLimited) {
    char text[256];
    // With a 6-hour window, 2 allowed and 2 already made, the text carries 6, 2 and 2 in that
    // order; anything past 256 bytes is cut off.
    std::snprintf(text, sizeof(text),
                  "该接口被限流, %" PRId64 "小时区间内只允许被请求%" PRId64 "次, 当前已经请求了%" PRId64 "次",
                  limitConfig.limitTimeHour(), limitConfig.limitCount(), limitConfig.reqCount());
    message = text;
  }
  info[NMO_INFO_MESSAGE_KEY] = message;
  info[NMO_INFO_DETAIL_KEY] = limitConfig.configToDictionary();
  return info;
}

}  // namespace doridoraz
