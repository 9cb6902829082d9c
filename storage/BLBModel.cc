/*
 * Builds the query parameters of the listing requests, formats result descriptions, and keeps the
 * request a resumable upload runs on its behalf so that cancelling the upload cancels it too. The
 * query builders add a field only when it is set, under fixed parameter names; the child request
 * is held weakly under childMu_.
 */
#include "storage/BLBModel.h"

#include <cstdio>

namespace doridoraz {

namespace {

// An optional holding an empty text is still added, as the name with an empty value.
void addText(BLBQueryParams& query, const char* name, const std::optional<std::string>& value) {
  if (value) {
    query[name] = *value;
  }
}

// 0 means unset, so 0 itself is never sent; any other value, negative included, is sent in
// decimal, e.g. 100 as "100".
void addNumber(BLBQueryParams& query, const char* name, int32_t value) {
  if (value != 0) {
    query[name] = std::to_string(value);
  }
}

}  // namespace

BLBQueryParams BLBGetServiceRequest::getQueryDict() const {
  BLBQueryParams query;
  addText(query, "prefix", prefix);
  addText(query, "marker", marker);
  addNumber(query, "max-keys", maxKeys);
  return query;
}

BLBQueryParams BLBGetBucketRequest::getQueryDict() const {
  BLBQueryParams query;
  addText(query, "delimiter", delimiter);
  addText(query, "prefix", prefix);
  addText(query, "marker", marker);
  addNumber(query, "max-keys", maxKeys);
  return query;
}

BLBQueryParams BLBListMultipartUploadsRequest::getQueryDict() const {
  BLBQueryParams query;
  addText(query, "delimiter", delimiter);
  addText(query, "prefix", prefix);
  addText(query, "key-marker", keyMarker);
  addNumber(query, "max-uploads", maxUploads);
  addText(query, "upload-id-marker", uploadIdMarker);
  addText(query, "encoding-type", encodingType);
  return query;
}

// An absent requestId or localCRC64ecma prints as "(null)"; the header fields come from
// blbHeadersDescription.
std::string BLBResult::description() const {
  char head[64];
  std::snprintf(head, sizeof(head),
                "BLBResult<%p> : {httpResponseCode: %lld, requestId: ", static_cast<const void*>(this),
                static_cast<long long>(httpResponseCode));
  return head + requestId.value_or("(null)") +
         ", httpResponseHeaderFields: " + blbHeadersDescription(httpResponseHeaderFields) +
         ", local_crc64ecma: " + localCRC64ecma.value_or("(null)") + "}";
}

std::string BLBGetObjectACLResult::description() const {
  char head[96];
  std::snprintf(head, sizeof(head),
                "<BLBGetObjectACLResult: %p>: {\n\tcode: %lld;\n\tgrant:", static_cast<const void*>(this),
                static_cast<long long>(httpResponseCode));
  return head + grant.value_or("(null)") + " \n}";
}

void BLBResumableUploadRequest::cancel() {
  BLBMultipartUploadRequest::cancel();
  // The child is taken under childMu_ and cancelled with the lock already released; a child that
  // no longer exists gives null and is skipped.
  if (std::shared_ptr<BLBRequest> child = runningChildrenRequest()) {
    child->cancel();
  }
}

std::shared_ptr<BLBRequest> BLBResumableUploadRequest::runningChildrenRequest() const {
  std::lock_guard<std::mutex> lock(childMu_);
  // lock() gives null once the child has been destroyed; the weak hold never keeps it alive.
  return runningChildrenRequest_.lock();
}

void BLBResumableUploadRequest::setRunningChildrenRequest(const std::shared_ptr<BLBRequest>& request) {
  std::lock_guard<std::mutex> lock(childMu_);
  runningChildrenRequest_ = request;
}

}  // namespace doridoraz
