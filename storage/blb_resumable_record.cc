/*
 * Keeps the local state of resumable uploads. A process-wide set of held record paths lets only
 * one run use a record at a time. Record names come from an MD5 of the upload's identity, and
 * part-info file names from the upload id, which is hashed when unsafe. Part infos are
 * property-list dictionaries keyed by decimal part number. They are read, updated and written back
 * whole, and list-parts results from the service are turned into part records, each with the
 * CRC-64 stored locally for it.
 */
#include "storage/blb_resumable_record.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/plist_json.h"
#include "platform/property_list.h"
#include "storage/BLBError.h"
#include "storage/BLBLog.h"
#include "storage/BLBUtil.h"
#include "storage/NSString_BLB.h"
#include "storage/blb_file_reader.h"

namespace doridoraz {

namespace {

constexpr const char* kPartInfosFolderName = "blb_partInfos_storage_name";
// Longer upload ids are hashed instead of used as names.
constexpr size_t kLongestSafeFileName = 200;
constexpr size_t kMd5HexLength = 32;

// Only ASCII letters, digits, '-', '_' and '.' pass, so no path separator can appear, and "." and
// ".." are refused outright.
bool isSafeFileName(std::string_view name) {
  if (name.empty() || name.size() > kLongestSafeFileName || name == "." || name == "..") {
    return false;
  }
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.';
    if (!allowed) {
      return false;
    }
  }
  return true;
}

// A missing or non-string member gives empty text, which blb_unsignedLongLongValue reads as 0.
std::string textAt(const Json::Value& entry, const char* name) {
  const Json::Value& value = entry[name];
  return value.isString() ? value.asString() : "";
}

// The record paths that runs hold. Never destroyed: an upload's thread may still let its record go while the process
// exits.
std::mutex& heldRecordsMu = *new std::mutex();
std::set<std::string>& heldRecords = *new std::set<std::string>();  // guarded by heldRecordsMu

}  // namespace

// A failed insert means the path is already held, so the caller gets null. The private constructor
// makes take the only way to get a hold.
std::unique_ptr<BLBRecordHold> BLBRecordHold::take(std::string path) {
  std::lock_guard<std::mutex> lock(heldRecordsMu);
  if (!heldRecords.insert(path).second) {
    return nullptr;
  }
  return std::unique_ptr<BLBRecordHold>(new BLBRecordHold(std::move(path)));
}

// Erasing under the same mutex lets a later take of this path succeed.
BLBRecordHold::~BLBRecordHold() {
  std::lock_guard<std::mutex> lock(heldRecordsMu);
  heldRecords.erase(path_);
}

// Trace: "  +42abc" gives 42. "-5" gives 0, because '-' is not a digit. "18446744073709551616"
// gives the largest value. The check tests value*10+digit against the limit without ever computing
// it.
uint64_t blb_unsignedLongLongValue(const std::string& text) {
  size_t i = text.find_first_not_of(" \t\n\r");
  if (i == std::string::npos) {
    return 0;
  }
  if (text[i] == '+') {
    ++i;
  }
  uint64_t value = 0;
  constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (kMost - digit) / 10) {
      return kMost;
    }
    value = value * 10 + digit;
  }
  return value;
}

std::string blb_recordFileName(const std::string& md5String, const std::string& bucketName,
                               const std::string& objectKey, uint64_t partSize, bool sequential, bool crc64) {
  const std::string named = md5String + bucketName + objectKey + std::to_string(partSize);
  std::string name = BLBUtil::dataMD5String(named).value_or("");
  if (sequential) {
    name += "-sequential";
  }
  if (crc64) {
    name += "-crc64";
  }
  return name;
}

// partSize is changed in place. Example: fileSize 25000001 and partSize 1000 give 25001 parts,
// which is over 5000, so partSize becomes 5000 and the count 5000; 5000 parts of 5000 bytes cover
// 25000000, leaving 1 byte. At 5000 parts or fewer, partSize is kept.
uint64_t blb_judgePartSize(uint64_t& partSize, uint64_t fileSize) {
  constexpr uint64_t kMostParts = 5000;
  uint64_t count = fileSize / partSize + (fileSize % partSize != 0 ? 1 : 0);
  if (count > kMostParts) {
    partSize = fileSize / kMostParts;
    count = kMostParts;
  }
  return count;
}

std::string blb_partInfosFolder() {
  return blb_stringByAppendingPathComponentForURL(blb_documentDirectory(), kPartInfosFolderName);
}

// '~' never passes isSafeFileName, so a hashed name cannot collide with an id used as it stands.
std::string blb_partInfosFileName(const std::string& uploadId) {
  if (isSafeFileName(uploadId)) {
    return uploadId;
  }
  std::string name = "~";
  name += BLBUtil::dataMD5String(uploadId).value_or("");
  return name;
}

std::string blb_partInfosFilePath(const std::string& uploadId) {
  return blb_stringByAppendingPathComponentForURL(blb_partInfosFolder(), blb_partInfosFileName(uploadId));
}

// Accepts exactly the two forms blb_partInfosFileName gives: '~' and 32 upper-case hex digits, or
// a safe name. blb_localPartInfosDictoryWithUploadId passes it when clearing leftovers from the
// folder.
bool blb_isPartInfosFileName(std::string_view name) {
  if (name.starts_with('~')) {
    const std::string_view digest = name.substr(1);
    return digest.size() == kMd5HexLength && std::all_of(digest.begin(), digest.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
  }
  return isSafeFileName(name);
}

// A parse failure or a root that is not a dictionary gives nothing; otherwise the dictionary is
// moved out of the parsed value.
std::optional<PlistValue::Dictionary> blb_partInfosFromText(std::string_view text) {
  Expected<PlistValue> value = parsePropertyList(text);
  if (!value.ok() || value->asDictionary() == nullptr) {
    return std::nullopt;
  }
  return std::move(*value->asDictionary());
}

std::optional<PlistValue::Dictionary> blb_readPartInfosFile(const std::string& path) {
  Expected<std::string> text = readWholeFile(path);
  return text.ok() ? blb_partInfosFromText(*text) : std::nullopt;
}

// The steps run in this order whatever fails before them; a failure is only logged, and the final
// read then reports nothing. A file created here is empty and also reads as nothing.
std::optional<PlistValue::Dictionary> blb_localPartInfosDictoryWithUploadId(const std::string& uploadId) {
  const std::string folder = blb_partInfosFolder();
  if (!createFolderIfMissing(folder).ok()) {
    blbLogError("create Directory(%s) failed!", folder);
  }
  removeLeftoverTemporaryFilesIn(folder, blb_isPartInfosFileName);
  const std::string path = blb_partInfosFilePath(uploadId);
  if (!createEmptyFileIfMissing(path).ok()) {
    blbLogError("create local partInfo file failed!");
  }
  return blb_readPartInfosFile(path);
}

// Keying by the decimal part number makes a later record of the same part replace the earlier one.
// A record that plistFromJson cannot convert leaves the dictionary unchanged.
void blb_processForLocalPartInfos(PlistValue::Dictionary& partInfos, const BLBPartInfo& partInfo) {
  Expected<PlistValue> entry = plistFromJson(partInfo.entityToDictionary());
  if (entry.ok()) {
    partInfos[std::to_string(partInfo.partNum)] = std::move(*entry);
  }
}

// The whole dictionary is written each time, so the file always holds every part recorded so far.
std::optional<Error> blb_persistencePartInfos(const PlistValue::Dictionary& partInfos, const std::string& uploadId) {
  if (!writePropertyListFile(blb_partInfosFilePath(uploadId), PlistValue(partInfos)).ok()) {
    blbLogDebug("%s", BLBErrorMessage::kCannotStoreUploadId);
    return blbClientError(BLBClientErrorCode::kFileWriteFailed, BLBErrorMessage::kCannotStoreUploadId);
  }
  return std::nullopt;
}

// Looks up the decimal key as blb_processForLocalPartInfos stores it; asUnsigned decides whether
// the "crc64" value counts.
std::optional<uint64_t> blb_storedPartCrc64(const PlistValue::Dictionary& partInfos, int32_t partNumber) {
  auto entry = partInfos.find(std::to_string(partNumber));
  if (entry == partInfos.end()) {
    return std::nullopt;
  }
  const PlistValue* crc = entry->second.find("crc64");
  return crc != nullptr ? crc->asUnsigned() : std::nullopt;
}

uint64_t blb_partInfoCrc64(const PlistValue::Dictionary& partInfos, int32_t partNumber) {
  return blb_storedPartCrc64(partInfos, partNumber).value_or(0);
}

// Quotes are dropped only when both ends have one. Each ETag character is upper-cased before
// comparing, since the digest's hex is upper-case. A length mismatch fails before any character is
// compared.
bool blb_eTagShowsContent(const std::string& eTag, std::string_view content) {
  std::string_view digest = eTag;
  if (digest.size() >= 2 && digest.front() == '"' && digest.back() == '"') {
    digest = digest.substr(1, digest.size() - 2);
  }
  const std::optional<std::string> md5 = BLBUtil::dataMD5String(content);
  if (!md5 || digest.size() != md5->size()) {
    return false;
  }
  for (size_t i = 0; i < digest.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(digest[i])) != static_cast<unsigned char>((*md5)[i])) {
      return false;
    }
  }
  return true;
}

// A non-array input gives no parts and non-object entries are skipped. Example: PartNumber
// "3000000000" is clamped to the largest int32_t. Without partInfos, every crc64 stays 0.
std::vector<BLBPartInfo> blb_partInfosOfListedParts(const Json::Value& listedParts,
                                                    const PlistValue::Dictionary* partInfos) {
  std::vector<BLBPartInfo> parts;
  if (!listedParts.isArray()) {
    return parts;
  }
  for (const Json::Value& entry : listedParts) {
    if (!entry.isObject()) {
      continue;
    }
    const uint64_t number = blb_unsignedLongLongValue(textAt(entry, "PartNumber"));
    const uint64_t size = blb_unsignedLongLongValue(textAt(entry, "Size"));
    // Part numbers and sizes kept in the part record's signed fields: larger values cannot be a real part.
    const auto partNum = static_cast<int32_t>(std::min<uint64_t>(number, std::numeric_limits<int32_t>::max()));
    const auto partSize = static_cast<int64_t>(std::min<uint64_t>(size, std::numeric_limits<int64_t>::max()));
    BLBPartInfo part =
        BLBPartInfo::partInfoWithPartNum_eTag_size_crc64(partNum, textAt(entry, "ETag"), partSize, 0);
    if (partInfos != nullptr) {
      part.crc64 = blb_partInfoCrc64(*partInfos, partNum);
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace doridoraz
