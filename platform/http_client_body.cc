/*
 * Keeps a collected answer body within a maximum. appendBoundedBody refuses a chunk before copying
 * it, and grows the string into a new buffer whose capacity is capped at the maximum.
 * checkDeclaredBodyLength refuses a head early, before any body arrives, when its Content-Length
 * is a plain decimal number above that maximum.
 */
#include "platform/http_client_body.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

namespace doridoraz {

Result responseTooLargeFailure(size_t maxBytes) {
  return Result::failure(HttpErrorCode::kResponseTooLarge,
                         "response body larger than " + std::to_string(maxBytes) + " bytes");
}

Result appendBoundedBody(std::string& body, std::string_view chunk, size_t maxBytes) {
  // min keeps the subtraction from wrapping when the body already holds maxBytes or more. Example:
  // maxBytes 10, body 7 and chunk 4 give 4 > 3, so the chunk is refused.
  if (chunk.size() > maxBytes - std::min(body.size(), maxBytes)) {
    return responseTooLargeFailure(maxBytes);
  }
  if (chunk.size() > body.capacity() - body.size()) {
    // Into a new string: reserve on the body itself may double its room past the maximum.
    std::string grown;
    // Doubles the capacity without passing maxBytes, and never gives less than the append needs,
    // which the first check keeps within maxBytes. Example: capacity 16, size 10, chunk 10 and
    // maxBytes 25 give min(25, max(32, 20)) = 25.
    grown.reserve(std::min(maxBytes, std::max(body.capacity() * 2, body.size() + chunk.size())));
    grown.append(body).append(chunk);
    body.swap(grown);
    return Result::success();
  }
  body.append(chunk);
  return Result::success();
}

Result checkDeclaredBodyLength(const HttpHeaders& headers, size_t maxBytes) {
  // find compares with HeaderNameLess, so the name matches in any case.
  const auto found = headers.find("Content-Length");
  if (found == headers.end()) {
    return Result::success();
  }
  const std::string& text = found->second;
  // Signs, spaces, lists and exponents fail this test and so pass the check; leading zeros are
  // allowed.
  const bool digitsOnly =
      !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digitsOnly) {
    return Result::success();
  }
  uint64_t declared = 0;
  // Only digits reach from_chars, so out_of_range is the only failure left to it.
  const std::errc parsed = std::from_chars(text.data(), text.data() + text.size(), declared).ec;
  // Digits past what 64 bits hold declare more than any maximum.
  if (parsed == std::errc::result_out_of_range || (parsed == std::errc() && declared > maxBytes)) {
    return responseTooLargeFailure(maxBytes);
  }
  return Result::success();
}

}  // namespace doridoraz
