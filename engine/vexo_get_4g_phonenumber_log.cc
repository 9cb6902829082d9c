/*
 * Keeps a cellular lookup's reply, which holds a phone number, out of log text by writing its byte
 * count in its place. A "reportMsisdn" message is logged through a styled copy whose
 * "responseData" holds that count.
 */
#include "engine/vexo_get_4g_phonenumber_log.h"

#include "engine/safe_json.h"
#include "engine/styled_json.h"

namespace doridoraz {

std::string vexoPhoneNumberReplyForLog(std::string_view reply) {
  // Appended piece by piece: GCC 12 warns falsely of overlapping copies in "<" + std::to_string(...) at -O2.
  std::string text = "<";
  text += std::to_string(reply.size());
  text += " bytes>";
  return text;
}

std::optional<std::string> vexoPhoneNumberHiddenForLog(std::string_view api, const Json::Value& message) {
  if (api != "reportMsisdn") {
    return std::nullopt;
  }
  const Json::Value* reply = jsonMember(jsonObjectMember(message, "data"), "responseData");
  if (reply == nullptr || !reply->isString()) {
    return std::nullopt;
  }
  // Only the copy is edited; the caller's message keeps the real reply.
  Json::Value copy = message;
  copy["data"]["responseData"] = vexoPhoneNumberReplyForLog(reply->asString());
  return styledJsonText(copy);
}

}  // namespace doridoraz
