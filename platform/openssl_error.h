#pragma once

#include "platform/result.h"

namespace doridoraz {

// The failure of an OpenSSL call that returned 0 (or no object): "call: " and OpenSSL's text of its most recent
// error, or "call failed" when it queued none. Empties the thread's error queue, so that an old error never shows up
// in a later failure.
Result openSslFailure(const char* call);

}  // namespace doridoraz
