/*
 * Builds part records and gives them two outside forms: the JSON dictionary written to the
 * part-info file and a one-line text for logs. The factories only pack their arguments. The
 * shorter factory sets crc64 to 0, the value for a checksum that was not computed.
 */
#include "storage/BLBPartInfo.h"

#include <cstdio>

namespace doridoraz {

BLBPartInfo BLBPartInfo::partInfoWithPartNum_eTag_size_crc64(int32_t partNum, std::string eTag, int64_t size,
                                                             uint64_t crc64) {
  return BLBPartInfo{partNum, std::move(eTag), size, crc64};
}

BLBPartInfo BLBPartInfo::partInfoWithPartNum_eTag_size(int32_t partNum, std::string eTag, int64_t size) {
  return partInfoWithPartNum_eTag_size_crc64(partNum, std::move(eTag), size, 0);
}

Json::Value BLBPartInfo::entityToDictionary() const {
  Json::Value dictionary(Json::objectValue);
  dictionary["partNum"] = partNum;
  // An empty eTag is left out rather than written as "", so a reader finds the key only when the
  // service gave one. The other three keys are always written.
  if (!eTag.empty()) {
    dictionary["eTag"] = eTag;
  }
  // size and crc64 go in through Json::Int64 and Json::UInt64 so that the full 64-bit range
  // survives; for example, a crc64 of all ones stays unsigned.
  dictionary["size"] = Json::Int64(size);
  dictionary["crc64"] = Json::UInt64(crc64);
  return dictionary;
}

std::string BLBPartInfo::description() const {
  char text[128];
  // The eTag is joined as a std::string between the two formatted halves, not passed through %s.
  // Its length is therefore not bounded by either buffer, and any '%' in it is kept literally.
  std::snprintf(text, sizeof(text), "BLBPartInfo<%p>:{partNum: %d,eTag: ", static_cast<const void*>(this), partNum);
  char tail[96];
  std::snprintf(tail, sizeof(tail), ",partSize: %lld,crc64: %llu}", static_cast<long long>(size),
                static_cast<unsigned long long>(crc64));
  return text + eTag + tail;
}

}  // namespace doridoraz
