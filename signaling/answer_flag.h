#pragma once

#include <json/value.h>

#include "engine/safe_json.h"

namespace doridoraz {

// Whether a message is an answer ("response": true).
inline bool isAnswer(const Json::Value& message) {
  const Json::Value* response = jsonMember(message, "response");
  return response != nullptr && response->isBool() && response->asBool();
}

}  // namespace doridoraz
