/*
 * Turns the JSON extension texts of the engine's answered and caller-cancelled events into a
 * callee id and a cancel outcome. Both are read through RTCTool's JSON parsing, and any parse
 * failure or wrong type falls back to none or to the default cancel outcome, never to an error.
 */
#include "calls/CallPeerExtension.h"

#include <json/value.h>

#include "platform/text_values.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

namespace {

constexpr int64_t kPeerCancelledCode = 2000107;
constexpr char kPeerCancelled[] = "对方已取消呼叫!";

// A number or a numeric text as an integer; none for any other type (booleans included).
std::optional<int64_t> integerEntry(const Json::Value& value) {
  switch (value.type()) {
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::stringValue:
      // jsonLongLongValue also reads a real or a numeric text; the tests show 12.9 giving 12 and
      // "2000133" giving 2000133.
      return jsonLongLongValue(value);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> answeredCalleeRtcId(std::string_view extension) {
  const std::optional<Json::Value> object = RTCTool::dictionaryWithJsonString(extension);
  if (!object) {
    return std::nullopt;
  }
  const Json::Value& rtcId = (*object)["rtcId"];
  if (!rtcId.isString()) {
    return std::nullopt;
  }
  return rtcId.asString();
}

CanceledCallCause canceledCallCause(std::string_view extension) {
  const std::optional<Json::Value> object = RTCTool::dictionaryWithJsonString(extension);
  // An empty object gives the default, while {"cause": "gone"} gives code 0 with its text.
  if (!object || object->empty()) {
    return {kPeerCancelledCode, kPeerCancelled};
  }
  const int64_t code = integerEntry((*object)["causeCode"]).value_or(0);
  // This check comes before the cause is read, so a negative code also drops any cause text: -5
  // with "x" gives the default.
  if (code < 0) {
    return {kPeerCancelledCode, kPeerCancelled};
  }
  const Json::Value& cause = (*object)["cause"];
  return {code, cause.isString() ? cause.asString() : ""};
}

}  // namespace doridoraz
