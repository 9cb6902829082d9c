#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/export.h"
#include "platform/http_client.h"

namespace doridoraz {

// The base of every result model: the answer's status and headers, its request id and the two CRC-64 texts.
// Filled by the response parser (the local CRC-64 of uploads by the networking layer); a value once delivered.
struct DORIDORAZ_EXPORT BLBResult {
  virtual ~BLBResult() = default;

  // "BLBResult<%p> : {httpResponseCode: %ld, requestId: %@, httpResponseHeaderFields: %@, local_crc64ecma: %@}".
  virtual std::string description() const;

  int64_t httpResponseCode = 0;
  HttpHeaders httpResponseHeaderFields;
  std::optional<std::string> requestId;        // header "x-blb-request-id"
  std::optional<std::string> remoteCRC64ecma;  // header "x-blb-hash-crc64ecma", unsigned decimal text
  std::optional<std::string> localCRC64ecma;   // computed on this side, unsigned decimal text
};

}  // namespace doridoraz
