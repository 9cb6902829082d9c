#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace doridoraz {

// Appends chunk to an answer's body collected in memory, unless the body would then pass maxBytes: then the body is
// left as it was and the failure is HttpErrorCode::kResponseTooLarge, "response body larger than <maxBytes> bytes".
// The body's capacity grows to maxBytes at most, so that the body and the copy a growth makes stay within twice
// maxBytes. Any thread; the body is the caller's.
Result appendBoundedBody(std::string& body, std::string_view chunk, size_t maxBytes);

}  // namespace doridoraz
