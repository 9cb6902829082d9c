#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "platform/export.h"

namespace doridoraz {

// One uploaded part of a multipart upload: its number (from 1), the ETag the service gave it, its size and the
// CRC-64 of its bytes (0 when not computed). A value.
struct DORIDORAZ_EXPORT BLBPartInfo {
  int32_t partNum = 0;
  std::string eTag;  // empty when the service gave none
  int64_t size = 0;
  uint64_t crc64 = 0;

  static BLBPartInfo partInfoWithPartNum_eTag_size_crc64(int32_t partNum, std::string eTag, int64_t size,
                                                          uint64_t crc64);
  static BLBPartInfo partInfoWithPartNum_eTag_size(int32_t partNum, std::string eTag, int64_t size);

  // The part's form in the part-info file: "partNum", "eTag" (only when set), "size" and "crc64".
  Json::Value entityToDictionary() const;
  // "BLBPartInfo<%p>:{partNum: %d,eTag: %s,partSize: %lld,crc64: %llu}".
  std::string description() const;

  bool operator==(const BLBPartInfo&) const = default;
};

}  // namespace doridoraz
