#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/http_client.h"
#include "storage/BLBNetworkingRequestDelegate.h"
#include "storage/BLBPartInfo.h"
#include "storage/BLBRequest.h"
#include "storage/BLBResult.h"

namespace doridoraz {

// Models of the multipart operations and of the whole-file uploads. Plain value holders, as the bucket models.

struct DORIDORAZ_EXPORT BLBInitMultipartUploadRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::optional<std::string> objectKey;
  std::optional<std::string> contentType;
  std::optional<std::string> contentDisposition;
  std::optional<std::string> contentEncoding;
  std::optional<std::string> cacheControl;
  std::optional<std::string> expires;
  HttpHeaders objectMeta;
  bool sequential = false;
};

struct DORIDORAZ_EXPORT BLBInitMultipartUploadResult : BLBResult {
  std::optional<std::string> uploadId;
};

struct DORIDORAZ_EXPORT BLBUploadPartRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::optional<std::string> objectkey;  // the name is the service's, with a lower-case k
  std::optional<std::string> uploadId;
  int32_t partNumber = 0;  // from 1
  std::optional<std::string> contentMd5;
  BLBData uploadPartData;
  std::optional<std::string> uploadPartFileURL;
  BLBNetworkingProgressBlock uploadPartProgress;
  std::optional<std::string> contentSHA1;
};

struct DORIDORAZ_EXPORT BLBUploadPartResult : BLBResult {
  std::optional<std::string> eTag;
};

struct DORIDORAZ_EXPORT BLBCompleteMultipartUploadRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::optional<std::string> objectKey;
  std::optional<std::string> uploadId;
  std::optional<std::string> contentMd5;
  std::optional<std::vector<BLBPartInfo>> partInfos;  // the parts in order; the body is built from them
  Json::Value callbackParam;
  Json::Value callbackVar;
  HttpHeaders completeMetaHeader;  // further headers of the completion request
  std::optional<std::string> contentSHA1;
};

struct DORIDORAZ_EXPORT BLBCompleteMultipartUploadResult : BLBResult {
  std::optional<std::string> location;
  std::optional<std::string> eTag;
  std::optional<std::string> serverReturnJsonString;  // the callback server's answer
};

struct DORIDORAZ_EXPORT BLBAbortMultipartUploadRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::optional<std::string> objectKey;
  std::optional<std::string> uploadId;
};

struct DORIDORAZ_EXPORT BLBAbortMultipartUploadResult : BLBResult {};

struct DORIDORAZ_EXPORT BLBListPartsRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::optional<std::string> objectKey;
  std::optional<std::string> uploadId;
  int32_t maxParts = 0;
  int32_t partNumberMarker = 0;
};

struct DORIDORAZ_EXPORT BLBListPartsResult : BLBResult {
  int32_t nextPartNumberMarker = 0;
  int32_t maxParts = 0;
  bool isTruncated = false;
  Json::Value parts;  // one dictionary per part
};

// A whole local file uploaded as a multipart upload.
struct DORIDORAZ_EXPORT BLBMultipartUploadRequest : BLBRequest {
  static constexpr uint64_t kDefaultPartSize = 262144;

  std::optional<std::string> uploadId;  // set by the upload once known
  std::optional<std::string> bucketName;
  std::optional<std::string> objectKey;
  std::optional<std::string> uploadingFileURL;
  uint64_t partSize = kDefaultPartSize;
  BLBNetworkingProgressBlock uploadProgress;
  Json::Value callbackParam;
  Json::Value callbackVar;
  std::optional<std::string> contentType;
  HttpHeaders completeMetaHeader;
  std::optional<std::string> contentSHA1;
  std::optional<std::string> md5String;  // MD5 text of the file, filled by the upload
};

// A whole-file upload that keeps a record so that a later call can continue it.
struct DORIDORAZ_EXPORT BLBResumableUploadRequest : BLBMultipartUploadRequest {
  // Cancels the request itself, then the request registered as running on its behalf, if it still exists.
  // Any thread.
  void cancel() override;

  // A request running on behalf of this upload; held weakly. Any thread.
  std::shared_ptr<BLBRequest> runningChildrenRequest() const;
  void setRunningChildrenRequest(const std::shared_ptr<BLBRequest>& request);

  std::optional<std::string> recordDirectoryPath;
  // On cancellation, abort the upload on the service and delete its record.
  bool deleteUploadIdOnCancelling = true;

 private:
  mutable std::mutex childMu_;
  // Guarded by childMu_.
  std::weak_ptr<BLBRequest> runningChildrenRequest_;
};

struct DORIDORAZ_EXPORT BLBResumableUploadResult : BLBResult {
  std::optional<std::string> serverReturnJsonString;
};

}  // namespace doridoraz
