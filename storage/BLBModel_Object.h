#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/http_client.h"
#include "storage/BLBNetworkingRequestDelegate.h"
#include "storage/BLBRange.h"
#include "storage/BLBRequest.h"
#include "storage/BLBResult.h"

namespace doridoraz {

// Models of the operations on one object. Plain value holders, as the bucket models. File URLs are "file://" URLs
// or paths; data buffers are shared, not copied.

struct DORIDORAZ_EXPORT BLBHeadObjectRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::optional<std::string> objectKey;
};

struct DORIDORAZ_EXPORT BLBHeadObjectResult : BLBResult {
  HttpHeaders objectMeta;  // the object's response headers
};

struct DORIDORAZ_EXPORT BLBGetObjectRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::optional<std::string> objectKey;
  std::optional<BLBRange> range;                 // none: the whole object
  std::optional<std::string> downloadToFileURL;  // write the body there instead of to memory
  std::optional<std::string> xBlbProcess;        // image-processing instruction (a query parameter)
  BLBNetworkingProgressBlock downloadProgress;
  // Receives each chunk of the body; when set the body is neither collected nor written to downloadToFileURL. With
  // the CRC-64 check on, the download is checked against the bytes given here.
  BLBNetworkingOnRecieveDataBlock onRecieveData;
};

struct DORIDORAZ_EXPORT BLBGetObjectResult : BLBResult {
  BLBData downloadedData;  // the body, when downloaded to memory
  HttpHeaders objectMeta;
};

struct DORIDORAZ_EXPORT BLBGetObjectACLRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::optional<std::string> objectName;
};

struct DORIDORAZ_EXPORT BLBGetObjectACLResult : BLBResult {
  // "<BLBGetObjectACLResult: %p>: {\n\tcode: %zd;\n\tgrant:%@ \n}" with the HTTP status and the grant.
  std::string description() const override;

  std::optional<std::string> grant;
};

struct DORIDORAZ_EXPORT BLBPutObjectRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::optional<std::string> objectKey;
  BLBData uploadingData;
  std::optional<std::string> uploadingFileURL;
  Json::Value callbackParam;               // upload-callback parameters (a dictionary), null when not set
  Json::Value callbackVar;                 // upload-callback variables (a dictionary), null when not set
  std::optional<std::string> contentType;  // derived from the names when empty
  std::optional<std::string> contentMd5;   // Base64 MD5 of the body
  std::optional<std::string> contentDisposition;
  std::optional<std::string> contentEncoding;
  std::optional<std::string> cacheControl;
  std::optional<std::string> expires;
  HttpHeaders objectMeta;  // further headers: user metadata
  BLBNetworkingProgressBlock uploadProgress;
  BLBNetworkingRetryBlock uploadRetryCallback;  // called before each retry, after the back-off wait
  std::optional<std::string> contentSHA1;
};

// Of the inherited fields the operation reads bucketName, objectKey and uploadRetryCallback.
struct DORIDORAZ_EXPORT BLBPutObjectACLRequest : BLBPutObjectRequest {
  std::optional<std::string> acl;  // "default" is sent when it is not set
};

struct DORIDORAZ_EXPORT BLBPutObjectResult : BLBResult {
  std::optional<std::string> eTag;
  std::optional<std::string> serverReturnJsonString;  // the answer body, the callback server's with a callback
};

struct DORIDORAZ_EXPORT BLBPutObjectACLResult : BLBResult {};

struct DORIDORAZ_EXPORT BLBAppendObjectRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::optional<std::string> objectKey;
  int64_t appendPosition = 0;
  BLBData uploadingData;
  std::optional<std::string> uploadingFileURL;
  std::optional<std::string> contentType;
  std::optional<std::string> contentMd5;
  std::optional<std::string> contentDisposition;
  std::optional<std::string> contentEncoding;
  std::optional<std::string> cacheControl;
  std::optional<std::string> expires;
  HttpHeaders objectMeta;
  BLBNetworkingProgressBlock uploadProgress;
  std::optional<std::string> contentSHA1;
};

struct DORIDORAZ_EXPORT BLBAppendObjectResult : BLBResult {
  std::optional<std::string> eTag;
  int64_t xBlbNextAppendPosition = 0;
};

struct DORIDORAZ_EXPORT BLBDeleteObjectRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::optional<std::string> objectKey;
};

struct DORIDORAZ_EXPORT BLBDeleteObjectResult : BLBResult {};

struct DORIDORAZ_EXPORT BLBDeleteMultipleObjectsRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::vector<std::string> keys;
  std::optional<std::string> encodingType;  // "url" asks for URL-encoded keys
  bool quiet = true;
};

struct DORIDORAZ_EXPORT BLBDeleteMultipleObjectsResult : BLBResult {
  Json::Value deletedObjects;  // one dictionary per deleted entry
  std::optional<std::string> encodingType;
};

struct DORIDORAZ_EXPORT BLBCopyObjectRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::optional<std::string> objectKey;
  std::optional<std::string> sourceCopyFrom;  // sent as the copy-source header
  std::optional<std::string> contentType;
  std::optional<std::string> contentMd5;
  HttpHeaders objectMeta;
  std::optional<std::string> contentSHA1;
};

struct DORIDORAZ_EXPORT BLBCopyObjectResult : BLBResult {
  std::optional<std::string> lastModifed;  // as the service wrote it (the name is the service's)
  std::optional<std::string> eTag;
};

}  // namespace doridoraz
