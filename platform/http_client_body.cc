#include "platform/http_client_body.h"

#include <algorithm>

#include "platform/http_client.h"

namespace doridoraz {

Result appendBoundedBody(std::string& body, std::string_view chunk, size_t maxBytes) {
  if (chunk.size() > maxBytes - std::min(body.size(), maxBytes)) {
    return Result::failure(HttpErrorCode::kResponseTooLarge,
                           "response body larger than " + std::to_string(maxBytes) + " bytes");
  }
  if (chunk.size() > body.capacity() - body.size()) {
    // Into a new string: reserve on the body itself may double its room past the maximum.
    std::string grown;
    grown.reserve(std::min(maxBytes, std::max(body.capacity() * 2, body.size() + chunk.size())));
    grown.append(body).append(chunk);
    body.swap(grown);
    return Result::success();
  }
  body.append(chunk);
  return Result::success();
}

}  // namespace doridoraz
