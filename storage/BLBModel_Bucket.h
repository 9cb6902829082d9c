#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/export.h"
#include "storage/BLBAllRequestNeededMessage.h"
#include "storage/BLBRequest.h"
#include "storage/BLBResult.h"

namespace doridoraz {

// Models of the service and bucket operations. Plain value holders: the client reads a request's fields when it
// builds the request's message; the response parser fills a result. Text fields are absent until set; list fields
// are null until filled with an array.

struct DORIDORAZ_EXPORT BLBGetServiceRequest : BLBRequest {
  // "prefix", "marker" and "max-keys", each only when set (a text, even empty; a number other than 0).
  BLBQueryParams getQueryDict() const;

  std::optional<std::string> prefix;
  std::optional<std::string> marker;
  int32_t maxKeys = 0;
};

struct DORIDORAZ_EXPORT BLBGetServiceResult : BLBResult {
  std::optional<std::string> ownerId;
  std::optional<std::string> ownerDispName;
  std::optional<std::string> prefix;
  std::optional<std::string> marker;
  int32_t maxKeys = 0;
  bool isTruncated = false;
  std::optional<std::string> nextMarker;
  Json::Value buckets;  // one dictionary per bucket
};

struct DORIDORAZ_EXPORT BLBCreateBucketRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::optional<std::string> location;  // sent in the body
  std::optional<std::string> xBlbACL;   // sent as a header
};

struct DORIDORAZ_EXPORT BLBCreateBucketResult : BLBResult {
  std::optional<std::string> location;
};

struct DORIDORAZ_EXPORT BLBDeleteBucketRequest : BLBRequest {
  std::optional<std::string> bucketName;
};

struct DORIDORAZ_EXPORT BLBDeleteBucketResult : BLBResult {};

struct DORIDORAZ_EXPORT BLBGetBucketRequest : BLBRequest {
  // "delimiter", "prefix", "marker" and "max-keys", each only when set.
  BLBQueryParams getQueryDict() const;

  std::optional<std::string> bucketName;
  std::optional<std::string> delimiter;
  std::optional<std::string> marker;
  int32_t maxKeys = 0;
  std::optional<std::string> prefix;
};

struct DORIDORAZ_EXPORT BLBGetBucketResult : BLBResult {
  std::optional<std::string> bucketName;
  std::optional<std::string> prefix;
  std::optional<std::string> marker;
  int32_t maxKeys = 0;
  std::optional<std::string> delimiter;
  std::optional<std::string> nextMarker;
  bool isTruncated = false;
  Json::Value contents;         // one dictionary per object
  Json::Value commentPrefixes;  // the common prefixes, as texts (the name is the service's)
};

struct DORIDORAZ_EXPORT BLBListMultipartUploadsRequest : BLBRequest {
  // "delimiter", "prefix", "key-marker", "max-uploads", "upload-id-marker" and "encoding-type", each only when set.
  BLBQueryParams getQueryDict() const;

  std::optional<std::string> bucketName;
  std::optional<std::string> delimiter;
  std::optional<std::string> prefix;
  int32_t maxUploads = 0;
  std::optional<std::string> keyMarker;
  std::optional<std::string> uploadIdMarker;
  std::optional<std::string> encodingType;
};

struct DORIDORAZ_EXPORT BLBListMultipartUploadsResult : BLBResult {
  std::optional<std::string> bucketName;
  std::optional<std::string> keyMarker;
  std::optional<std::string> delimiter;
  std::optional<std::string> prefix;
  std::optional<std::string> uploadIdMarker;
  int32_t maxUploads = 0;
  std::optional<std::string> nextKeyMarker;
  std::optional<std::string> nextUploadIdMarker;
  bool isTruncated = false;
  Json::Value uploads;         // one dictionary per upload
  Json::Value commonPrefixes;  // the common prefixes, as texts
};

struct DORIDORAZ_EXPORT BLBGetBucketACLRequest : BLBRequest {
  std::optional<std::string> bucketName;
};

struct DORIDORAZ_EXPORT BLBGetBucketACLResult : BLBResult {
  std::optional<std::string> aclGranted;
};

}  // namespace doridoraz
