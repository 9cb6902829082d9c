#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "platform/export.h"

namespace doridoraz {

// A failure as the platform's error objects describe it: a domain text that names who raised it, a signed code whose
// meaning belongs to that domain, and a dictionary of further details (null when there are none).
// A value; copies are independent. Tasks of platform/async_task.h fail with one.
struct DORIDORAZ_EXPORT Error {
  std::string domain;
  int64_t code = 0;
  Json::Value userInfo;

  // "Error Domain=<domain> Code=<code> UserInfo=<details as compact JSON>", the last part left out without details.
  std::string description() const;

  bool operator==(const Error&) const = default;
};

}  // namespace doridoraz
