// The part-info file of a resumable upload as read back when the upload resumes (any bytes: a cut write, a file
// from an older build, another program's file), parsed from memory by the reader the resume uses: every lookup the
// resume makes answers, the listed parts carry the stored CRC-64 of their number, and the dictionary written again
// with one more part reads back with that part.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/plist_value.h"
#include "platform/property_list.h"
#include "storage/BLBPartInfo.h"
#include "storage/blb_resumable_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::optional<PlistValue::Dictionary> partInfos = blb_partInfosFromText(text);
  if (size == 0) {
    fuzzCheck(!partInfos.has_value(), "an empty part-info file holds no parts");
  }
  if (!partInfos) {
    return 0;
  }

  // The resume lists the service's parts and takes the stored CRC-64 of each by its number.
  Json::Value listed(Json::arrayValue);
  for (const auto& [key, value] : *partInfos) {
    Json::Value part(Json::objectValue);
    part["PartNumber"] = key;
    part["Size"] = "1";
    part["ETag"] = "\"e\"";
    listed.append(part);
  }
  for (const BLBPartInfo& part : blb_partInfosOfListedParts(listed, &*partInfos)) {
    fuzzCheck(part.crc64 == blb_partInfoCrc64(*partInfos, part.partNum), "a listed part has its stored CRC-64");
    const std::optional<uint64_t> stored = blb_storedPartCrc64(*partInfos, part.partNum);
    fuzzCheck(!stored || *stored == part.crc64, "a stored CRC-64 is the one the listed part carries");
  }

  // Each part sent is added and the whole dictionary written again (the text the file is written with); it must
  // read back with that part.
  const BLBPartInfo sent = BLBPartInfo::partInfoWithPartNum_eTag_size_crc64(10001, "\"sent\"", 5, 0xC0FFEEu);
  blb_processForLocalPartInfos(*partInfos, sent);
  const Expected<std::string> again = propertyListText(PlistValue(*partInfos));
  if (!again.ok()) {
    return 0;  // A text with a NUL character, which XML cannot carry.
  }
  const std::optional<PlistValue::Dictionary> reread = blb_partInfosFromText(*again);
  fuzzCheck(reread.has_value(), "a written part-info file reads back");
  fuzzCheck(blb_storedPartCrc64(*reread, 10001) == std::optional<uint64_t>(0xC0FFEEu),
            "the part added reads back with its CRC-64");
  fuzzCheck(reread->size() == partInfos->size(), "no part is lost or gained in a write");
  return 0;
}
