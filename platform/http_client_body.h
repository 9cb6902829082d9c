#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/result.h"

namespace doridoraz {

// The failure of an answer whose body passes maxBytes: HttpErrorCode::kResponseTooLarge, "response body larger than
// <maxBytes> bytes".
Result responseTooLargeFailure(size_t maxBytes);

// Appends chunk to an answer's body collected in memory, unless the body would then pass maxBytes: then the body is
// left as it was and the failure is responseTooLargeFailure(maxBytes). The body's capacity grows to maxBytes at most,
// so that the body and the copy a growth makes stay within twice maxBytes. Any thread; the body is the caller's.
Result appendBoundedBody(std::string& body, std::string_view chunk, size_t maxBytes);

// Refuses, before a byte of the body is read, an answer whose head declares a body past maxBytes: its Content-Length
// is a decimal number above maxBytes. The failure is responseTooLargeFailure(maxBytes); a head without a length, or
// with one that is not a plain number, passes (its body is counted as it comes instead).
Result checkDeclaredBodyLength(const HttpHeaders& headers, size_t maxBytes);

}  // namespace doridoraz
