#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace doridoraz {

// How log lines show the reply of a cellular number lookup, which holds the user's phone number: by its length
// alone, since the engine log is uploaded. The reply itself goes to the server unchanged. Stateless; any thread.

// The reply as a log line gives it, as other engine messages are shortened in logs: "<11 bytes>".
std::string vexoPhoneNumberReplyForLog(std::string_view reply);

// For a message that carries a lookup's reply ("reportMsisdn"), the styled text of a copy whose "responseData" is
// replaced as vexoPhoneNumberReplyForLog gives it, for the log line of the sent message; nothing for any other api
// or a message without a text "responseData", which the line then shows as it is.
std::optional<std::string> vexoPhoneNumberHiddenForLog(std::string_view api, const Json::Value& message);

}  // namespace doridoraz
