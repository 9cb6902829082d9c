/*
 * Builds the HTTP request for one storage request and tracks whether that request has been
 * cancelled. buildInternalHttpRequest first runs validateRequestParams and stops there on failure.
 * Otherwise addressOf works out the URL and Host header, the encoded key and the query are
 * appended, and the headers are copied. reset, cancel, beginAttempt and attachTransfer share a
 * cancel flag, an attempt counter and the running transfer, all under taskMu_. Comparing the
 * attempt count recorded at cancel time with the current count decides whether reset may clear a
 * cancel.
 */
#include "storage/BLBNetworkingRequestDelegate.h"

#include "storage/BLBAllRequestNeededMessage.h"
#include "storage/BLBError.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBLog.h"
#include "storage/BLBRequestInterceptor.h"
#include "storage/BLBResult.h"
#include "storage/BLBUtil.h"
#include "storage/NSString_BLB.h"
#include "storage/blb_file_reader.h"
#include "storage/blb_url.h"

namespace doridoraz {

namespace {

using Types = BLBOperationTypes;

// These are the three operations whose request carries a body; validateRequestParams refuses them
// when neither uploadingData nor uploadingFileURL is set.
bool needsBody(BLBOperationType type) {
  return type == Types::kPutObject || type == Types::kAppendObject || type == Types::kUploadPart;
}

// The URL text and the Host header value of a message.
struct Addressing {
  std::string url;
  std::optional<std::string> host;
};

// Bucket-first host on the service's own domains, then the HTTP DNS address unless a proxy is in use. The
// endpoint's port stays in every form, so that the request reaches the server the endpoint names.
Addressing addressOf(const BLBAllRequestNeededMessage& message, bool isAccessViaProxy, bool isHttpdnsEnable) {
  // When the endpoint does not parse, the raw endpoint text is returned as the URL with no Host,
  // so no Host header is set.
  Addressing addressing{message.endpoint.value_or(""), std::nullopt};
  const std::optional<BLBUrlParts> endpoint = parseBlbUrl(addressing.url);
  if (!endpoint) {
    return addressing;
  }
  // The endpoint with the host the request is for.
  BLBUrlParts logical = *endpoint;
  if (BLBUtil::isBlbOriginBucketHost(endpoint->host) && message.bucketName) {
    logical.host = *message.bucketName + "." + endpoint->host;
    addressing.url = logical.scheme + "://" + logical.authority();
  }
  // Checked again on the logical host, so a service-domain endpoint without a bucket still counts
  // for HTTP DNS and the CNAME rule.
  const bool onServiceDomain = BLBUtil::isBlbOriginBucketHost(logical.host);
  if (!isAccessViaProxy && onServiceDomain && isHttpdnsEnable) {
    BLBUrlParts resolved = logical;
    // Only the URL gets the looked-up address; the Host header set below keeps the name, so the
    // server still sees which host is meant.
    resolved.host = BLBUtil::getIpByHost(logical.host);
    addressing.url = resolved.scheme + "://" + resolved.authority();
  }
  addressing.host = logical.authority();
  if (!onServiceDomain && message.isHostInCnameExcludeList && message.bucketName) {
    addressing.host = *message.bucketName + "." + *addressing.host;
  }
  return addressing;
}

// Joins the pairs with "&" in the container's own order. Both name and value are encoded, and an
// empty value writes the name alone, so {"acl",""} gives "acl". An empty container gives "", and
// then no "?" is appended.
std::string queryText(const BLBQueryParams& querys) {
  std::string text;
  for (const auto& [name, value] : querys) {
    if (!text.empty()) {
      text += "&";
    }
    text += BLBUtil::encodeURL(name);
    if (!value.empty()) {
      text += '=';
      text += BLBUtil::encodeURL(value);
    }
  }
  return text;
}

}  // namespace

BLBNetworkingRequestDelegate::BLBNetworkingRequestDelegate() = default;

BLBNetworkingRequestDelegate::~BLBNetworkingRequestDelegate() = default;

void BLBNetworkingRequestDelegate::reset() {
  isHttpRequestNotSuccessResponse = false;
  error.reset();
  payloadTotalBytesWritten = 0;
  {
    std::lock_guard<std::mutex> lock(taskMu_);
    // Clearing every cancel here would let a cancel that came while a retry waited start that retry anyway.
    if (isRequestCancelled_ && attemptsBegunAtCancel_ < attemptsBegun_) {
      isRequestCancelled_ = false;
    }
  }
  // The parser is optional, so it is reset only when one is set.
  if (responseParser) {
    responseParser->reset();
  }
}

void BLBNetworkingRequestDelegate::cancel() {
  std::shared_ptr<HttpTransfer> task;
  {
    std::lock_guard<std::mutex> lock(taskMu_);
    // Only the first cancel records the attempt count; a repeated cancel keeps the earlier count
    // that reset compares against.
    if (!isRequestCancelled_) {
      isRequestCancelled_ = true;
      attemptsBegunAtCancel_ = attemptsBegun_;
    }
    task = currentSessionTask_;
  }
  // The transfer is cancelled after the lock is released, so taskMu_ is never held while calling
  // into the transfer.
  if (task) {
    blbLogDebug("this task is cancelled now!");
    task->cancel();
  }
}

bool BLBNetworkingRequestDelegate::isRequestCancelled() const {
  std::lock_guard<std::mutex> lock(taskMu_);
  return isRequestCancelled_;
}

bool BLBNetworkingRequestDelegate::beginAttempt() {
  std::lock_guard<std::mutex> lock(taskMu_);
  // Refused attempts are counted too. For example, a cancel made at count 0 followed by a refused
  // attempt gives 1 > 0, which lets reset clear that cancel.
  ++attemptsBegun_;
  return !isRequestCancelled_;
}

bool BLBNetworkingRequestDelegate::attachTransfer(std::shared_ptr<HttpTransfer> transfer) {
  std::lock_guard<std::mutex> lock(taskMu_);
  // The transfer is stored even when a cancel is pending, so a later currentSessionTask() call
  // still finds it.
  currentSessionTask_ = std::move(transfer);
  return !isRequestCancelled_;
}

std::shared_ptr<HttpTransfer> BLBNetworkingRequestDelegate::currentSessionTask() const {
  std::lock_guard<std::mutex> lock(taskMu_);
  return currentSessionTask_;
}

void BLBNetworkingRequestDelegate::setCurrentSessionTask(std::shared_ptr<HttpTransfer> task) {
  std::lock_guard<std::mutex> lock(taskMu_);
  currentSessionTask_ = std::move(task);
}

AsyncTask<> BLBNetworkingRequestDelegate::validateRequestParams() const {
  std::optional<std::string> problem;
  if (needsBody(operType) && !uploadingData && !uploadingFileURL) {
    problem = BLBErrorMessage::kNoUploadSource;
  }
  // A missing file replaces the missing-body message. The endpoint check below runs only when
  // neither check has failed.
  if (uploadingFileURL && !isRegularFile(pathOfFileUrl(*uploadingFileURL))) {
    problem = BLBErrorMessage::kFileMissing;
  }
  if (!problem && !allNeededMessage) {
    problem = BLBErrorMessage::kNoEndpoint;
  }
  if (problem) {
    return AsyncTask<>::fromError(blbClientError(BLBClientErrorCode::kInvalidArgument, *problem));
  }
  return allNeededMessage->validateRequestParamsInOperationType(operType);
}

AsyncTask<> BLBNetworkingRequestDelegate::buildInternalHttpRequest() {
  AsyncTask<> validation = validateRequestParams();
  if (!validation.isSucceeded()) {
    // The failed task is returned before internalRequest is touched, so a rejected request leaves
    // the previous request in place.
    return validation;
  }
  blbLogDebug("start to build request");
  const BLBAllRequestNeededMessage& message = *allNeededMessage;
  Addressing addressing = addressOf(message, isAccessViaProxy, isHttpdnsEnable);
  if (message.objectKey) {
    // The key is encoded as one path component; the tests expect "a/b c" to become "/a/b%20c",
    // keeping the slash.
    addressing.url = blb_stringByAppendingPathComponentForURL(addressing.url, BLBUtil::encodeURL(*message.objectKey));
  }
  if (const std::string query = queryText(message.querys); !query.empty()) {
    addressing.url += '?';
    addressing.url += query;
  }
  blbLogDebug("built full url: %s", addressing.url);

  // Starts from an empty request, so headers from an earlier attempt do not carry over.
  internalRequest = HttpRequest();
  internalRequest.url = std::move(addressing.url);
  if (addressing.host) {
    internalRequest.headers["Host"] = *addressing.host;
  }
  if (message.httpMethod) {
    internalRequest.method = *message.httpMethod;
  }
  for (const auto& [name, value] : message.standardHeaders()) {
    // Standard headers without a value are left out, not sent empty.
    if (*value) {
      internalRequest.headers[name] = **value;
    }
  }
  // A further header of a standard header's name, in any case, replaces its value.
  for (const auto& [name, value] : message.headerParams) {
    internalRequest.headers.insert_or_assign(name, value);
  }
  // The header description is built only when logging is enabled.
  if (BLBLog::isLogEnable()) {
    blbLogVerbose("buidlInternalHttpRequest -\nmethod: %s\nurl: %s\nheader: %s", internalRequest.method,
                  internalRequest.url, blbHeadersDescription(internalRequest.headers));
  }
  return AsyncTask<>::fromResult(NoResult{});
}

}  // namespace doridoraz
