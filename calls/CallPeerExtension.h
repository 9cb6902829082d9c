#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace doridoraz {

// Readings of the extension texts that peers put into the engine's call events. The texts come from the network:
// each is read with type checks, and an entry that is absent or of another type counts as missing. Any thread.

// The user id of the callee that answered, from the extension of the engine's answered event: the "rtcId" text of
// the JSON object the extension holds. None when the extension is not a JSON object, or its "rtcId" is absent or
// not a text.
std::optional<std::string> answeredCalleeRtcId(std::string_view extension);

// How the caller's cancel ended the call.
struct CanceledCallCause {
  int64_t code = 0;
  std::string message;

  bool operator==(const CanceledCallCause&) const = default;
};

// The outcome of the engine's caller-cancelled event. When the extension holds a JSON object with at least one
// entry: the code is its "causeCode" read as an integer (a number, or a text of digits; 0 when absent or of another
// type) and the message its "cause" ("" when absent or not a text); a negative code gives 2000107 "对方已取消呼叫!".
// Any other extension gives 2000107 "对方已取消呼叫!".
CanceledCallCause canceledCallCause(std::string_view extension);

}  // namespace doridoraz
