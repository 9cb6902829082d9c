// The service, bucket, object and multipart operations of the storage client.
#include "storage/BLBClient.h"
#include "storage/BLBError.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBNetworkingRequestDelegate.h"
#include "storage/BLBUtil.h"
#include "storage/NSDictionary_BLB.h"
#include "storage/NSMutableData_BLB_CRC.h"
#include "storage/NSString_BLB.h"
#include "storage/blb_client_internal.h"

namespace doridoraz {

namespace {

using Types = BLBOperationTypes;
using blb_client_internal::putHeader;
using blb_client_internal::putHeaderWhenSet;
using blb_client_internal::typed;

// Content-Disposition, Content-Encoding, Expires and Cache-Control, each only when set.
template <typename Request>
void putStandardHeaders(HttpHeaders& headers, const Request& request) {
  // Works for any request type with these four optional fields. putHeaderWhenSet leaves out each
  // unset one, so a request with none of them adds no header here.
  putHeaderWhenSet(headers, "Content-Disposition", request.contentDisposition);
  putHeaderWhenSet(headers, "Content-Encoding", request.contentEncoding);
  putHeaderWhenSet(headers, "Expires", request.expires);
  putHeaderWhenSet(headers, "Cache-Control", request.cacheControl);
}

// The upload-callback headers, each only when its dictionary is set.
void putCallbackHeaders(HttpHeaders& headers, const Json::Value& callbackParam, const Json::Value& callbackVar) {
  // Each dictionary is sent as base64 of its JSON text. A null Json::Value adds no header, so
  // either header can be sent without the other.
  if (!callbackParam.isNull()) {
    putHeader(headers, "x-blb-callback", base64JsonString(callbackParam));
  }
  if (!callbackVar.isNull()) {
    putHeader(headers, "x-blb-callback-var", base64JsonString(callbackVar));
  }
}

// The body of an upload from memory or from a file; the CRC-64 of data in memory when the check is on.
void setUploadBody(BLBNetworkingRequestDelegate& delegate, const BLBData& data,
                   const std::optional<std::string>& fileUrl) {
  // Data in memory takes precedence: when both data and a file URL are set, the file URL is
  // ignored. The CRC-64 is computed only for in-memory data, and only when crc64Verifiable is
  // already set on the delegate, so a file upload leaves contentCRC untouched here.
  if (data) {
    delegate.uploadingData = data;
    if (delegate.crc64Verifiable) {
      delegate.contentCRC = std::to_string(blb_crc64(*data));
    }
  } else if (fileUrl) {
    delegate.uploadingFileURL = fileUrl;
  }
}

}  // namespace

AsyncTask<std::shared_ptr<BLBGetServiceResult>> BLBClient::getService(const BLBGetServiceRequest& request) {
  // Every operation below follows the same order: attachParser for its operation type, then
  // MessageParts and any delegate fields, then send. typed turns the sent task into a task of the
  // concrete result type.
  attachParser(request, Types::kGetService, false);
  MessageParts parts{.method = "GET", .query = request.getQueryDict()};
  return typed<BLBGetServiceResult>(send(request, Types::kGetService, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBCreateBucketResult>> BLBClient::createBucket(const BLBCreateBucketRequest& request) {
  attachParser(request, Types::kCreateBucket, false);
  MessageParts parts{.method = "PUT", .bucketName = request.bucketName};
  // The ACL header is added only when xBlbACL is set.
  putHeaderWhenSet(parts.headers, "x-blb-acl", request.xBlbACL);
  // Without a location, no body is attached to the request.
  if (request.location) {
    request.requestDelegate->uploadingData =
        std::make_shared<const std::string>(BLBUtil::constructHttpBodyForCreateBucketWithLocation(*request.location));
  }
  return typed<BLBCreateBucketResult>(send(request, Types::kCreateBucket, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBDeleteBucketResult>> BLBClient::deleteBucket(const BLBDeleteBucketRequest& request) {
  attachParser(request, Types::kDeleteBucket, false);
  MessageParts parts{.method = "DELETE", .bucketName = request.bucketName};
  return typed<BLBDeleteBucketResult>(send(request, Types::kDeleteBucket, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBGetBucketResult>> BLBClient::getBucket(const BLBGetBucketRequest& request) {
  attachParser(request, Types::kGetBucket, false);
  MessageParts parts{.method = "GET", .bucketName = request.bucketName, .query = request.getQueryDict()};
  return typed<BLBGetBucketResult>(send(request, Types::kGetBucket, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBGetBucketACLResult>> BLBClient::getBucketACL(const BLBGetBucketACLRequest& request) {
  attachParser(request, Types::kGetBucketACL, false);
  MessageParts parts{.method = "GET", .bucketName = request.bucketName, .query = {{"acl", ""}}};
  return typed<BLBGetBucketACLResult>(send(request, Types::kGetBucketACL, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBListMultipartUploadsResult>> BLBClient::listMultipartUploads(
    const BLBListMultipartUploadsRequest& request) {
  attachParser(request, Types::kListMultipartUploads, false);
  MessageParts parts{.method = "GET", .bucketName = request.bucketName, .query = request.getQueryDict()};
  // Assigned after the request's own query dictionary, so the uploads parameter is present
  // whatever getQueryDict returns, and it replaces any uploads entry already there.
  parts.query["uploads"] = "";
  return typed<BLBListMultipartUploadsResult>(send(request, Types::kListMultipartUploads, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBHeadObjectResult>> BLBClient::headObject(const BLBHeadObjectRequest& request) {
  attachParser(request, Types::kHeadObject, false);
  MessageParts parts{.method = "HEAD", .bucketName = request.bucketName, .objectKey = request.objectKey};
  return typed<BLBHeadObjectResult>(send(request, Types::kHeadObject, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBGetObjectResult>> BLBClient::getObject(const BLBGetObjectRequest& request) {
  // Only this operation keeps the parser it attaches, because the download destination is set on
  // it further down.
  std::shared_ptr<BLBHttpResponseParser> parser = attachParser(request, Types::kGetObject, true);
  BLBNetworkingRequestDelegate& delegate = *request.requestDelegate;
  MessageParts parts{.method = "GET", .bucketName = request.bucketName, .objectKey = request.objectKey};
  if (request.xBlbProcess) {
    parts.query["x-blb-process"] = *request.xBlbProcess;
  }
  if (request.range) {
    // The range goes in the dedicated range field of MessageParts, formatted by toHeaderString,
    // not in the headers map.
    parts.range = request.range->toHeaderString();
  }
  // Both callbacks are copied only when set, so a delegate that already carries one keeps it.
  // putObject, by contrast, assigns uploadProgress unconditionally.
  if (request.downloadProgress) {
    delegate.downloadProgress = request.downloadProgress;
  }
  if (request.onRecieveData) {
    delegate.onRecieveData = request.onRecieveData;
  }
  // A body that goes to the received-data callback is not written: a file named as well keeps what it holds, instead
  // of taking the place of an empty one.
  parser->setDownloadingFileURL(request.onRecieveData ? std::nullopt : request.downloadToFileURL);
  return typed<BLBGetObjectResult>(send(request, Types::kGetObject, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBGetObjectACLResult>> BLBClient::getObjectACL(const BLBGetObjectACLRequest& request) {
  // The object key comes from the request's objectName field, not objectKey as in the other object
  // operations.
  attachParser(request, Types::kGetObjectACL, false);
  MessageParts parts{
      .method = "GET", .bucketName = request.bucketName, .objectKey = request.objectName, .query = {{"acl", ""}}};
  return typed<BLBGetObjectACLResult>(send(request, Types::kGetObjectACL, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBPutObjectResult>> BLBClient::putObject(const BLBPutObjectRequest& request) {
  attachParser(request, Types::kPutObject, true);
  BLBNetworkingRequestDelegate& delegate = *request.requestDelegate;
  MessageParts parts{.method = "PUT",
                     .bucketName = request.bucketName,
                     .objectKey = request.objectKey,
                     .contentType = request.contentType,
                     .contentMd5 = request.contentMd5,
                     .headers = request.objectMeta,
                     .contentSHA1 = request.contentSHA1};
  putCallbackHeaders(parts.headers, request.callbackParam, request.callbackVar);
  putStandardHeaders(parts.headers, request);
  setUploadBody(delegate, request.uploadingData, request.uploadingFileURL);
  // Assigned even when the request leaves them empty, so whatever the delegate held before is
  // replaced.
  delegate.uploadProgress = request.uploadProgress;
  delegate.retryCallback = request.uploadRetryCallback;
  return typed<BLBPutObjectResult>(send(request, Types::kPutObject, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBPutObjectACLResult>> BLBClient::putObjectACL(const BLBPutObjectACLRequest& request) {
  attachParser(request, Types::kPutObjectACL, false);
  MessageParts parts{
      .method = "PUT", .bucketName = request.bucketName, .objectKey = request.objectKey, .query = {{"acl", ""}}};
  // An unset or empty acl falls back to the value default, so the header is always present.
  putHeader(parts.headers, "x-blb-object-acl", blb_isNotEmpty(request.acl) ? *request.acl : "default");
  // Only the retry callback is copied; this request gets no body and no progress callback.
  request.requestDelegate->retryCallback = request.uploadRetryCallback;
  return typed<BLBPutObjectACLResult>(send(request, Types::kPutObjectACL, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBAppendObjectResult>> BLBClient::appendObject(const BLBAppendObjectRequest& request) {
  // Same as appendObject_withCrc64ecma with std::nullopt, which clears delegate.lastCRC.
  return appendObject_withCrc64ecma(request, std::nullopt);
}

AsyncTask<std::shared_ptr<BLBAppendObjectResult>> BLBClient::appendObject_withCrc64ecma(
    const BLBAppendObjectRequest& request, std::optional<std::string> crc64ecma) {
  attachParser(request, Types::kAppendObject, true);
  BLBNetworkingRequestDelegate& delegate = *request.requestDelegate;
  // The position parameter is the decimal text of appendPosition, for example 1024 gives
  // position=1024, and append is sent with an empty value.
  MessageParts parts{.method = "POST",
                     .bucketName = request.bucketName,
                     .objectKey = request.objectKey,
                     .contentType = request.contentType,
                     .contentMd5 = request.contentMd5,
                     .headers = request.objectMeta,
                     .query = {{"append", ""}, {"position", std::to_string(request.appendPosition)}},
                     .contentSHA1 = request.contentSHA1};
  putStandardHeaders(parts.headers, request);
  setUploadBody(delegate, request.uploadingData, request.uploadingFileURL);
  delegate.uploadProgress = request.uploadProgress;
  // Stored as delegate.lastCRC whether set or not; the caller supplies it, and appendObject passes
  // none.
  delegate.lastCRC = std::move(crc64ecma);
  return typed<BLBAppendObjectResult>(send(request, Types::kAppendObject, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBDeleteObjectResult>> BLBClient::deleteObject(const BLBDeleteObjectRequest& request) {
  attachParser(request, Types::kDeleteObject, false);
  MessageParts parts{.method = "DELETE", .bucketName = request.bucketName, .objectKey = request.objectKey};
  return typed<BLBDeleteObjectResult>(send(request, Types::kDeleteObject, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBDeleteMultipleObjectsResult>> BLBClient::deleteMultipleObjects(
    const BLBDeleteMultipleObjectsRequest& request) {
  using Result = std::shared_ptr<BLBDeleteMultipleObjectsResult>;
  // Both checks run before attachParser, so an invalid request fails at once as a task error and
  // leaves the delegate untouched.
  if (!blb_isNotEmpty(request.bucketName)) {
    return AsyncTask<Result>::fromError(
        blbClientError(BLBClientErrorCode::kInvalidArgument, BLBErrorMessage::kEmptyBucketName));
  }
  if (request.keys.empty()) {
    return AsyncTask<Result>::fromError(
        blbClientError(BLBClientErrorCode::kInvalidArgument, BLBErrorMessage::kEmptyKeys));
  }
  attachParser(request, Types::kDeleteMultipleObjects, false);
  auto body = std::make_shared<const std::string>(
      BLBUtil::constructHttpBodyForDeleteMultipleObjects_quiet(request.keys, request.quiet));
  // The MD5 is taken from the exact body bytes before body is moved into the delegate. Moving it
  // first would leave the shared pointer empty and *body unusable.
  MessageParts parts{.method = "POST",
                     .bucketName = request.bucketName,
                     .contentMd5 = BLBUtil::base64Md5ForData(*body),
                     .query = {{"delete", ""}}};
  // Only the exact string url adds the encoding-type parameter; any other value is dropped.
  if (request.encodingType == "url") {
    parts.query["encoding-type"] = "url";
  }
  request.requestDelegate->uploadingData = std::move(body);
  return typed<BLBDeleteMultipleObjectsResult>(send(request, Types::kDeleteMultipleObjects, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBCopyObjectResult>> BLBClient::copyObject(const BLBCopyObjectRequest& request) {
  attachParser(request, Types::kCopyObject, false);
  MessageParts parts{.method = "PUT",
                     .bucketName = request.bucketName,
                     .objectKey = request.objectKey,
                     .contentType = request.contentType,
                     .contentMd5 = request.contentMd5,
                     .headers = request.objectMeta,
                     .contentSHA1 = request.contentSHA1};
  // The copy source header is sent only when set, and no body is attached to this request.
  putHeaderWhenSet(parts.headers, "x-blb-copy-source", request.sourceCopyFrom);
  return typed<BLBCopyObjectResult>(send(request, Types::kCopyObject, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBInitMultipartUploadResult>> BLBClient::multipartUploadInit(
    const BLBInitMultipartUploadRequest& request) {
  attachParser(request, Types::kMultipartUploadInit, false);
  MessageParts parts{.method = "POST",
                     .bucketName = request.bucketName,
                     .objectKey = request.objectKey,
                     .contentType = request.contentType,
                     .headers = request.objectMeta,
                     .query = {{"uploads", ""}}};
  // The empty sequential parameter is added only when the flag is true.
  if (request.sequential) {
    parts.query["sequential"] = "";
  }
  putStandardHeaders(parts.headers, request);
  return typed<BLBInitMultipartUploadResult>(send(request, Types::kMultipartUploadInit, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBUploadPartResult>> BLBClient::uploadPart(const BLBUploadPartRequest& request) {
  attachParser(request, Types::kUploadPart, true);
  BLBNetworkingRequestDelegate& delegate = *request.requestDelegate;
  // An unset uploadId is sent as an empty uploadId parameter rather than left out. partNumber is
  // its decimal text, for example 3 gives partNumber=3.
  MessageParts parts{
      .method = "PUT",
      .bucketName = request.bucketName,
      .objectKey = request.objectkey,
      .contentMd5 = request.contentMd5,
      .query = {{"partNumber", std::to_string(request.partNumber)}, {"uploadId", request.uploadId.value_or("")}},
      .contentSHA1 = request.contentSHA1};
  // Part data uses its own request fields but the same body rule as putObject: memory before file,
  // CRC-64 only for data in memory.
  setUploadBody(delegate, request.uploadPartData, request.uploadPartFileURL);
  delegate.uploadProgress = request.uploadPartProgress;
  return typed<BLBUploadPartResult>(send(request, Types::kUploadPart, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBCompleteMultipartUploadResult>> BLBClient::completeMultipartUpload(
    const BLBCompleteMultipartUploadRequest& request) {
  attachParser(request, Types::kCompleteMultipartUpload, false);
  MessageParts parts{.method = "POST",
                     .bucketName = request.bucketName,
                     .objectKey = request.objectKey,
                     .contentMd5 = request.contentMd5,
                     .query = {{"uploadId", request.uploadId.value_or("")}},
                     .contentSHA1 = request.contentSHA1};
  putCallbackHeaders(parts.headers, request.callbackParam, request.callbackVar);
  // Extra headers go in after the callback headers, with one putHeader call per entry of
  // completeMetaHeader.
  for (const auto& [name, value] : request.completeMetaHeader) {
    putHeader(parts.headers, name, value);
  }
  // The part list body is built only when partInfos is set; without it, no body is attached.
  if (request.partInfos) {
    request.requestDelegate->uploadingData =
        std::make_shared<const std::string>(BLBUtil::constructHttpBodyFromPartInfos(*request.partInfos));
  }
  return typed<BLBCompleteMultipartUploadResult>(send(request, Types::kCompleteMultipartUpload, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBListPartsResult>> BLBClient::listParts(const BLBListPartsRequest& request) {
  attachParser(request, Types::kListParts, false);
  // partNumberMarker is always sent, even at 0, which gives part-number-marker=0. An unset
  // uploadId is sent as an empty value.
  MessageParts parts{.method = "GET",
                     .bucketName = request.bucketName,
                     .objectKey = request.objectKey,
                     .query = {{"uploadId", request.uploadId.value_or("")},
                               {"part-number-marker", std::to_string(request.partNumberMarker)}}};
  return typed<BLBListPartsResult>(send(request, Types::kListParts, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBAbortMultipartUploadResult>> BLBClient::abortMultipartUpload(
    const BLBAbortMultipartUploadRequest& request) {
  attachParser(request, Types::kAbortMultipartUpload, false);
  MessageParts parts{.method = "DELETE",
                     .bucketName = request.bucketName,
                     .objectKey = request.objectKey,
                     .query = {{"uploadId", request.uploadId.value_or("")}}};
  return typed<BLBAbortMultipartUploadResult>(send(request, Types::kAbortMultipartUpload, std::move(parts)));
}

}  // namespace doridoraz
