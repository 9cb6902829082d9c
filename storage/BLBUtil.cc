/*
 * Holds the storage utilities' text and check helpers. They cover percent-encoding, bucket-name
 * and object-key checks, the sub-resource and query texts of presigned URLs, the service-host
 * check, the removal of the home folder from paths, and CRC-64 wrappers. A process-wide settings
 * object sits behind a mutex. settings() hands out a copy, so a caller works on a consistent
 * snapshot without holding the lock.
 */
#include "storage/BLBUtil.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "platform/text_values.h"
#include "storage/NSString_BLB.h"
#include "storage/crc64ecma.h"

namespace doridoraz {

namespace {

// The sub-resource names of presigned URLs, in their order.
constexpr std::array<const char*, 39> kSubresources = {
    "acl", "uploads", "location", "cors", "logging", "website", "referer", "lifecycle", "delete", "append",
    "tagging", "objectMeta", "uploadId", "partNumber", "security-token", "position", "img", "style", "styleName",
    "replication", "replicationProgress", "replicationLocation", "cname", "bucketInfo", "comp", "qos", "live",
    "status", "vod", "startTime", "endTime", "symlink", "x-blb-process", "response-content-type",
    "response-content-language", "response-expires", "response-cache-control", "response-content-disposition",
    "response-content-encoding"};

// The limit is counted in UTF-16 code units, not bytes: a character outside the Basic Multilingual
// Plane counts as 2.
constexpr size_t kMaxObjectKeyUtf16Length = 1023;

// The characters allowed after the first one of a bucket name.
bool isBucketNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// The settings are allocated once and never deleted, so they outlive other static objects. Every
// read and write goes through settingsMu.
std::mutex settingsMu;
// Guarded by settingsMu.
BLBUtilSettings& currentSettings() {
  static auto* settings = new BLBUtilSettings();
  return *settings;
}

}  // namespace

std::string BLBUtil::encodeURL(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    // Encoding ends at the first zero byte: "a\0b" gives "a".
    if (c == '\0') {
      break;
    }
    const auto byte = static_cast<unsigned char>(c);
    // "/" is kept, so path separators in object keys survive. Bytes of 0x80 and above are encoded:
    // UTF-8 "é" (C3 A9) becomes "%C3%A9".
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      encoded += c;
    } else if (c == ' ') {
      encoded += "%20";
    } else {
      // The high nibble comes first, then the low one: "+" (0x2B) becomes "%2B".
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

bool BLBUtil::validateBucketName(const std::optional<std::string>& bucketName) {
  if (!bucketName || bucketName->size() < 3 || bucketName->size() > 63) {
    return false;
  }
  const std::string& name = *bucketName;
  // The first character must be a letter or digit, so "-abc" is refused while "a-bc" passes.
  if (std::isalnum(static_cast<unsigned char>(name[0])) == 0) {
    return false;
  }
  return std::all_of(name.begin() + 1, name.end(), isBucketNameCharacter);
}

bool BLBUtil::validateObjectKey(const std::optional<std::string>& objectKey) {
  // An empty key and a leading "/" or "\" are refused before the length is measured.
  if (!objectKey || objectKey->empty() || objectKey->front() == '/' || objectKey->front() == '\\') {
    return false;
  }
  // utf16Length gives nothing for invalid UTF-8, which fails the check. A key of 1023 code units
  // passes and one of 1024 fails.
  const std::optional<size_t> length = utf16Length(*objectKey);
  return length && *length <= kMaxObjectKeyUtf16Length;
}

bool BLBUtil::isSubresource(const std::string& name) {
  // An exact, case-sensitive match against the 39 names; "ACL" is not a sub-resource.
  return std::any_of(kSubresources.begin(), kSubresources.end(), [&](const char* s) { return name == s; });
}

std::string BLBUtil::populateSubresourceStringFromParameter(const std::map<std::string, std::string>& parameters) {
  std::vector<std::string> pieces;
  for (const auto& [rawName, rawValue] : parameters) {
    // Trimming happens before the lookup, so " acl " counts as "acl".
    const std::string name = blb_trim(rawName);
    if (!isSubresource(name)) {
      continue;
    }
    const std::string value = blb_trim(rawValue);
    // For example, {"uploadId":"u1","partNumber":"2","x":"y"} gives the pieces "uploadId=u1" and
    // "partNumber=2". "x" is skipped.
    pieces.push_back(value.empty() ? name : name + "=" + value);
  }
  // The map orders the raw names, but trimming can change that order, so the finished pieces are
  // sorted again by character code. The example above becomes "partNumber=2&uploadId=u1".
  std::sort(pieces.begin(), pieces.end());
  std::string joined;
  for (const std::string& piece : pieces) {
    joined += (joined.empty() ? "" : "&") + piece;
  }
  return joined;
}

std::string BLBUtil::populateQueryStringFromParameter(const std::map<std::string, std::string>& parameters) {
  std::string joined;
  bool first = true;
  for (const auto& [rawName, rawValue] : parameters) {
    // Trimming comes before encoding, so surrounding blanks never turn into "%20".
    const std::string name = encodeURL(blb_trim(rawName));
    const std::string value = encodeURL(blb_trim(rawValue));
    joined += first ? "" : "&";
    // For example, {"a b":"1","x":""} gives "a%20b=1&x".
    joined += value.empty() ? name : name + "=" + value;
    first = false;
  }
  return joined;
}

bool BLBUtil::isBlbOriginBucketHost(const std::string& host) {
  // Only the host is lower-cased, so the suffixes must be stored in lower case to match. An empty
  // suffix is skipped, since every host ends with "".
  const std::string lower = asciiLowerCased(host);
  // A copy taken under the lock, read afterwards without it.
  const BLBUtilSettings current = settings();
  return (!current.publicDomainSuffix.empty() && lower.ends_with(current.publicDomainSuffix)) ||
         (!current.internalDomainSuffix.empty() && lower.ends_with(current.internalDomainSuffix));
}

std::string BLBUtil::getRelativePath(const std::string& path) {
  // With no home folder the path is returned as it is. This also keeps find("") from matching at
  // every position.
  const std::string home = hostProbes()->homeDirectory();
  if (home.empty()) {
    return path;
  }
  std::string relative;
  // Each pass finds the next occurrence from at, appends the text before it and skips past it.
  // With home "/h", the path "/h/a/h/b" gives "/a/b".
  for (size_t at = 0;;) {
    const size_t found = path.find(home, at);
    relative.append(path, at, found == std::string::npos ? std::string::npos : found - at);
    if (found == std::string::npos) {
      return relative;
    }
    at = found + home.size();
  }
}

uint64_t BLBUtil::crc64ecma_buffer_length(uint64_t crc64, const void* buffer, size_t length) {
  return ezo_crc64(crc64, buffer, length);
}

uint64_t BLBUtil::crc64ForCombineCRC1_CRC2_length(uint64_t crc1, uint64_t crc2, size_t length2) {
  // This gives the CRC-64 of the first data followed by the second, from the two CRCs and the
  // second data's length.
  return ezo_crc64_combine(crc1, crc2, length2);
}

void BLBUtil::setSettings(BLBUtilSettings settings) {
  std::lock_guard<std::mutex> lock(settingsMu);
  // The whole settings object is replaced at once; fields are not merged.
  currentSettings() = std::move(settings);
}

BLBUtilSettings BLBUtil::settings() {
  std::lock_guard<std::mutex> lock(settingsMu);
  return currentSettings();
}

}  // namespace doridoraz
