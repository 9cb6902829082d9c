#pragma once

#include <json/value.h>

#include <functional>
#include <mutex>

#include "monitor/NMOLimitConfig.h"

namespace doridoraz {

// Keys of the info dictionary handed to a check's callback.
inline constexpr char NMO_INFO_MESSAGE_KEY[] = "NMO_Message";
inline constexpr char NMO_INFO_DETAIL_KEY[] = "NMO_Detail";

// The upload limiter: at most limitCount upload requests in each window of limitTimeHour hours while limiting is
// on. The upload manager asks it before and during monitor uploads; it counts the requests it lets through.
// Any thread: a check with its counting, setLimitConfig and every change of the state are one step under mu_, so two
// concurrent checks never both take the last allowed request.
class NMOUploadProtect {
 public:
  // defaults must outlive the object; clock gives "now" (null: the process clock).
  explicit NMOUploadProtect(UserDefaults& defaults, const Clock* clock = nullptr);
  NMOUploadProtect(const NMOUploadProtect&) = delete;
  NMOUploadProtect& operator=(const NMOUploadProtect&) = delete;

  // Applies a limit answer that is an object with at least one member; anything else changes nothing.
  void setLimitConfig(const Json::Value& config);

  // Receives whether the request is refused, a count flag that it may clear so that the request is not counted,
  // and the info dictionary. It runs inside the limiter's step and must not use the limiter.
  using CheckCallback = std::function<void(bool isLimited, bool& countFlag, const Json::Value& info)>;
  // One check: when the request is let through while limiting is on and the callback left the count flag set, it
  // counts as one request (the first one opens the window).
  void checkRequestLimit(const CheckCallback& callback);

  // "NMO_Message": the refusal text when limited, else the empty text; "NMO_Detail": the state's detail dictionary.
  static Json::Value buildProtectInfoIsLimit_limitConfig(bool isLimited, NMOLimitConfig& limitConfig);

  // The state, for a caller that runs no check at the same time (tests, diagnostics).
  NMOLimitConfig& zelkLimitConfig() { return zelkLimitConfig_; }

 private:
  std::mutex mu_;
  // Guarded by mu_.
  NMOLimitConfig zelkLimitConfig_;
};

}  // namespace doridoraz
