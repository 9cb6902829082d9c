/*
 * Holds one storage request's fields, checks them before an attempt and writes them as text for
 * logs. Validation runs every check and keeps one problem text, so a later failure overwrites an
 * earlier one, and it builds an already completed task from that text. The header check goes
 * through standardHeaders, the list the request builder also reads, and then the further headers.
 * The description and blbHeadersDescription share one dictionary writer that masks the
 * Authorization and security-token values in any letter case.
 */
#include "storage/BLBAllRequestNeededMessage.h"

#include <strings.h>

#include <cstdio>

#include "storage/BLBError.h"
#include "storage/BLBUtil.h"

namespace doridoraz {

namespace {

// The comparison ignores case, so "authorization" or "X-BLB-Security-Token" is masked as well.
bool isSecretHeader(const std::string& name) {
  return strcasecmp(name.c_str(), "Authorization") == 0 || strcasecmp(name.c_str(), "x-blb-security-token") == 0;
}

// Writes each entry as an indented "name = value;" line in the map's own order; a query {"acl",
// ""} gives "{\n    acl = ;\n}".
template <typename Map>
std::string dictionaryDescription(const Map& map, bool maskSecrets) {
  std::string text = "{\n";
  for (const auto& [name, value] : map) {
    text += "    " + name + " = " + (maskSecrets && isSecretHeader(name) ? kBLBMaskedHeaderValue : value) + ";\n";
  }
  return text + "}";
}

std::string orNull(const std::optional<std::string>& text) { return text.value_or("(null)"); }

// The explicit length of 3 keeps the zero byte in the set; a set built from the plain C string
// would end before it.
bool hasLineBreakOrZero(const std::string& text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// name with its line breaks and zero bytes written as escapes, so that the error text holds none.
std::string printableName(const std::string& name) {
  std::string text;
  for (char c : name) {
    text += c == '\r'   ? std::string("\\r")
            : c == '\n' ? std::string("\\n")
            : c == '\0' ? std::string("\\0")
                        : std::string(1, c);
  }
  return text;
}

// The name of the first header that the message would send with a line break or a zero byte in it.
std::optional<std::string> headerWithLineBreak(const BLBAllRequestNeededMessage& message) {
  // Standard header names are fixed texts, so only their values are checked; a field that is not
  // set is skipped.
  for (const auto& [name, value] : message.standardHeaders()) {
    if (*value && hasLineBreakOrZero(**value)) {
      return name;
    }
  }
  // Further header names come from callers, so both name and value are checked, and the name is
  // escaped before it goes into the error text.
  for (const auto& [name, value] : message.headerParams) {
    if (hasLineBreakOrZero(name) || hasLineBreakOrZero(value)) {
      return printableName(name);
    }
  }
  return std::nullopt;
}

// This rests on the order of the operation types: every type from kHeadObject on needs a key,
// except the multiple delete and the upload listing.
bool needsObjectKey(BLBOperationType operType) {
  return operType >= BLBOperationTypes::kHeadObject && operType != BLBOperationTypes::kDeleteMultipleObjects &&
         operType != BLBOperationTypes::kListMultipartUploads;
}

}  // namespace

BLBAllRequestNeededMessage::BLBAllRequestNeededMessage(
    std::optional<std::string> endpoint, std::optional<std::string> httpMethod, std::optional<std::string> bucketName,
    std::optional<std::string> objectKey, std::optional<std::string> type, std::optional<std::string> md5,
    std::optional<std::string> range, std::optional<std::string> date, HttpHeaders headerParams, BLBQueryParams querys,
    std::optional<std::string> sha1)
    : endpoint(std::move(endpoint)),
      httpMethod(std::move(httpMethod)),
      bucketName(std::move(bucketName)),
      objectKey(std::move(objectKey)),
      contentType(std::move(type)),
      contentMd5(std::move(md5)),
      range(std::move(range)),
      date(std::move(date)),
      headerParams(std::move(headerParams)),
      querys(std::move(querys)),
      contentSHA1(std::move(sha1)) {}

std::array<BLBAllRequestNeededMessage::StandardHeader, 5> BLBAllRequestNeededMessage::standardHeaders() const {
  return {{{"Content-Type", &contentType},
           {"Content-MD5", &contentMd5},
           {"Date", &date},
           {"Range", &range},
           {"x-blb-hash-sha1", &contentSHA1}}};
}

AsyncTask<> BLBAllRequestNeededMessage::validateRequestParamsInOperationType(BLBOperationType operType) const {
  std::optional<std::string> problem;
  // There is no early return, so each later check may replace the problem; with no endpoint and no
  // bucket, the bucket message is reported.
  if (!endpoint) {
    problem = BLBErrorMessage::kNoEndpoint;
  }
  if (operType != BLBOperationTypes::kGetService && !bucketName) {
    problem = BLBErrorMessage::kNoBucketName;
  }
  if (bucketName && !BLBUtil::validateBucketName(bucketName)) {
    problem = BLBErrorMessage::kInvalidBucketName;
  }
  if (!objectKey && needsObjectKey(operType)) {
    problem = BLBErrorMessage::kNoObjectKey;
  }
  if (objectKey && !BLBUtil::validateObjectKey(objectKey)) {
    problem = BLBErrorMessage::kInvalidObjectKey;
  }
  // A line break would end the header early and let the rest pass for headers of its own.
  if (std::optional<std::string> header = headerWithLineBreak(*this)) {
    problem = "Header " + *header + " holds a line break";
  }
  if (problem) {
    return AsyncTask<>::fromError(blbClientError(BLBClientErrorCode::kInvalidArgument, *problem));
  }
  return AsyncTask<>::fromResult(NoResult{});
}

std::string BLBAllRequestNeededMessage::description() const {
  // Room for the object's address as %p writes it; snprintf never writes past the buffer.
  char address[32];
  std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(this));
  return std::string("<BLBAllRequestNeededMessage: ") + address + ">{endpoint: " + orNull(endpoint) +
         "\nhttpMethod: " + orNull(httpMethod) + "\nbucketName: " + orNull(bucketName) +
         "\nobjectKey: " + orNull(objectKey) + "\ncontentType: " + orNull(contentType) +
         "\ncontentMd5: " + orNull(contentMd5) + "\nrange: " + orNull(range) + "\ndate: " + orNull(date) +
         "\nheaderParams: " + blbHeadersDescription(headerParams) +
         "\nquerys: " + dictionaryDescription(querys, false) + "\ncontentSHA1: " + orNull(contentSHA1) +
         "\nisHostInCnameExcludeList: " + (isHostInCnameExcludeList ? "1" : "0") + "\n}";
}

// description uses this for headerParams, so header logs and message descriptions mask the same
// way.
std::string blbHeadersDescription(const HttpHeaders& headers) { return dictionaryDescription(headers, true); }

}  // namespace doridoraz
