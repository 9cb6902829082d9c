// What the networking layer does with a running transfer and its outcome: the answer's head and body, the error
// mapping, the retry decision and the CRC-64 check.
#include <algorithm>
#include <cstdlib>

#include "platform/clock.h"
#include "storage/BLBAllRequestNeededMessage.h"
#include "storage/BLBError.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBInputStreamHelper.h"
#include "storage/BLBLog.h"
#include "storage/BLBNetworking.h"
#include "storage/BLBNetworkingRequestDelegate.h"
#include "storage/BLBRequestInterceptor.h"
#include "storage/BLBResult.h"
#include "storage/BLBUtil.h"
#include "storage/NSDate_BLB.h"
#include "storage/NSString_BLB.h"
#include "storage/blb_host_callback.h"
#include "storage/blb_log_masking.h"
#include "storage/blb_networking_internal.h"
#include "storage/blb_task_error.h"
#include "storage/blb_xml_dictionary.h"

namespace doridoraz {

namespace {

using Delegate = BLBNetworkingRequestDelegate;

// The domain of a failed transfer as the HTTP client reports it; its code is one of HttpErrorCode's.
constexpr const char* kUrlLoadingErrorDomain = "HttpClient";
// The most of a failure answer's body that is kept for its error: enough for any error document of the service.
constexpr size_t kMostFailureBodyBytes = 1 << 20;

Error urlLoadingError(const Result& failure) {
  Json::Value userInfo(Json::objectValue);
  userInfo[kBLBErrorMessageKey] = failure.message();
  return Error{kUrlLoadingErrorDomain, failure.code(), std::move(userInfo)};
}

std::string responseDescription(const HttpResponse* response) {
  if (response == nullptr) {
    return "(null)";
  }
  return "{status: " + std::to_string(response->statusCode) + ", headers: " + blbHeadersDescription(response->headers) +
         "}";
}

std::optional<std::string> headerOf(const HttpHeaders& headers, const char* name) {
  auto found = headers.find(name);
  return found != headers.end() ? std::optional<std::string>(found->second) : std::nullopt;
}

bool isSuccessStatus(int64_t status) { return status >= 200 && status < 300 && status != 203; }

// A failure status raises the failure flag; a success hands the head to the parser (and, for a background file
// upload classified late, clears the flag).
void classify(Delegate& delegate, const HttpResponse& head, bool clearOnSuccess) {
  if (!isSuccessStatus(head.statusCode)) {
    delegate.isHttpRequestNotSuccessResponse = true;
    return;
  }
  if (clearOnSuccess) {
    delegate.isHttpRequestNotSuccessResponse = false;
  }
  if (delegate.responseParser) {
    delegate.responseParser->consumeHttpResponse(head);
  }
}

std::string messageOf(const Error& error) {
  const Json::Value& message =
      error.userInfo.isObject() ? error.userInfo[kBLBErrorMessageKey] : Json::Value::nullSingleton();
  return message.isString() ? message.asString() : error.description();
}

// Stores why the parser refused the body as the attempt's error and ends the transfer: as a cancelled one, whose
// error keeps the parser's words.
Result refuseBody(Delegate& delegate, Error error) {
  if (BLBLog::isLogEnable()) {
    blbLogError("consume data error: %s", error.description());
  }
  Result ending = Result::failure(HttpErrorCode::kCancelled, messageOf(error));
  delegate.error = std::move(error);
  return ending;
}

// Keeps what an application callback threw as the transfer's ending, and ends the transfer: as a cancelled one, whose
// error the completion then sets aside for this one.
Result endByHostCallback(BLBNetworking::SessionTask& task, Error thrown) {
  Result ending = Result::failure(HttpErrorCode::kCancelled, messageOf(thrown));
  task.hostCallbackFailure = std::move(thrown);
  return ending;
}

}  // namespace

namespace blb_networking_internal {

void didSendBodyData(BLBNetworking::SessionTask& task, int64_t sent, int64_t totalSent, int64_t totalExpected) {
  Delegate& delegate = *task.delegate;
  if (!delegate.uploadProgress || task.hostCallbackFailure) {
    return;
  }
  if (std::optional<Error> thrown = blbCallHost(delegate.uploadProgress, sent, totalSent, totalExpected)) {
    task.hostCallbackFailure = std::move(thrown);
    // Ends the transfer now, also when its handle has not reached the state yet (the state then refuses it).
    delegate.cancel();
  }
}

Result didReceiveResponse(BLBNetworking::SessionTask& task, const HttpResponse& head) {
  if (BLBLog::isLogEnable()) {
    blbLogVerbose("did receive response: %s", responseDescription(&head));
  }
  task.response = head;
  // The skew is measured now, when the server's Date is fresh; a long body would make it stale by the end.
  if (std::optional<std::string> date = headerOf(head.headers, "Date"); date && !date->empty()) {
    task.hasDateHeader = true;
    if (std::optional<int64_t> serverMs = blb_dateFromString(*date)) {
      task.clockSkew = static_cast<double>(processClock().nowMs() - *serverMs) / 1000.0;
    }
  }
  if (std::optional<std::string> length = headerOf(head.headers, "Content-Length")) {
    task.expectedContentLength = blb_longLongValue(*length);
  }
  Delegate& delegate = *task.delegate;
  classify(delegate, head, false);
  // A body the parser would collect past its maximum is refused before it is read. A HEAD answer has none, whatever
  // length it names.
  if (!delegate.isHttpRequestNotSuccessResponse && !delegate.onRecieveData && delegate.responseParser &&
      delegate.internalRequest.method != "HEAD") {
    if (std::optional<Error> refused = delegate.responseParser->refusalOfDeclaredLength(head)) {
      return refuseBody(delegate, std::move(*refused));
    }
  }
  return Result::success();
}

Result didReceiveData(BLBNetworking::SessionTask& task, std::string_view chunk) {
  Delegate& delegate = *task.delegate;
  if (delegate.isBackgroundUploadFileTask && task.response) {
    classify(delegate, *task.response, true);
  }
  if (delegate.isHttpRequestNotSuccessResponse) {
    std::string& body = delegate.httpRequestNotSuccessResponseBody;
    body.append(chunk.substr(0, kMostFailureBodyBytes - std::min(body.size(), kMostFailureBodyBytes)));
    return Result::success();
  }
  if (delegate.onRecieveData) {
    if (std::optional<Error> thrown = blbCallHost(delegate.onRecieveData, chunk)) {
      return endByHostCallback(task, std::move(*thrown));
    }
    // The CRC-64 check compares the bytes that the callback got.
    if (delegate.responseParser) {
      delegate.responseParser->consumeHttpResponseBodyPassedOn(chunk);
    }
  } else if (delegate.responseParser) {
    AsyncTask<> stored = delegate.responseParser->consumeHttpResponseBody(chunk);
    if (!stored.isSucceeded()) {
      return refuseBody(delegate, blbErrorOfFailedTask(stored));
    }
  }
  if (delegate.downloadProgress) {
    const auto length = static_cast<int64_t>(chunk.size());
    delegate.payloadTotalBytesWritten += length;
    if (std::optional<Error> thrown = blbCallHost(delegate.downloadProgress, length, delegate.payloadTotalBytesWritten,
                                                  task.expectedContentLength)) {
      return endByHostCallback(task, std::move(*thrown));
    }
  }
  return Result::success();
}

}  // namespace blb_networking_internal

using namespace blb_networking_internal;

std::optional<BLBNetworking::Ending> BLBNetworking::didCompleteWithError(SessionTask& task,
                                                                         Expected<HttpResponse> outcome) {
  if (!sessionDelagateManager_.objectForKey(task.key)) {
    blbLogVerbose("delegate: %s", "(null)");
    return std::nullopt;
  }
  sessionDelagateManager_.removeObjectForKey(task.key);
  Delegate& delegate = *task.delegate;
  if (!task.hasDateHeader) {
    blbLogError("date header does not exist, unable to adjust the time skew");
  } else if (task.clockSkew) {
    blb_setClockSkew(*task.clockSkew);
  }
  if (task.hostCallbackFailure) {
    // The application's own callback ended the transfer: whatever else befell it, that is how it ends, unretried.
    if (BLBLog::isLogEnable()) {
      blbLogDebug("networking request completed with error: %s", task.hostCallbackFailure->description());
    }
    return Ending{nullptr, std::move(task.hostCallbackFailure)};
  }
  const HttpResponse* response = outcome.ok() ? &*outcome : (task.response ? &*task.response : nullptr);
  if (delegate.isBackgroundUploadFileTask) {
    if (BLBLog::isLogEnable()) {
      blbLogVerbose("backgroud upload task did recieve response: %s", responseDescription(response));
    }
    if (response != nullptr) {
      classify(delegate, *response, true);
    }
  }

  const std::optional<Error> sessionError =
      outcome.ok() ? std::nullopt : std::optional<Error>(urlLoadingError(outcome.result()));
  if (!delegate.error && sessionError) {
    delegate.error = sessionError;
  }
  std::optional<Error> error;
  if (delegate.error) {
    if (BLBLog::isLogEnable()) {
      blbLogDebug("networking request completed with error: %s",
                  sessionError ? sessionError->description() : std::string("(null)"));
    }
    if (delegate.error->domain == kUrlLoadingErrorDomain && delegate.error->code == HttpErrorCode::kCancelled) {
      error = blbTransferError(*delegate.error, true);
    } else {
      error = blbTransferError(sessionError ? *sessionError : *delegate.error, false);
    }
  } else if (delegate.isHttpRequestNotSuccessResponse) {
    const int64_t status = response != nullptr ? response->statusCode : 0;
    if (status != 0) {
      const std::string& body = delegate.httpRequestNotSuccessResponseBody;
      if (BLBLog::isLogEnable()) {  // the logged copy, without what the request was signed with
        blbLogError("http error response: %s", blbMaskedErrorBody(body));
      }
      std::optional<Json::Value> details = blbXmlDictionary(body);
      error = blbServerError(status, details ? std::move(*details) : Json::Value());
    } else {
      error = blbClientError(BLBClientErrorCode::kFailedWithStatusZero, BLBErrorMessage::kResponseCodeZero);
    }
  }

  if (error) {
    const BLBRetryDecision decision = delegate.retryHandler.shouldRetry_requestDelegate_response_error(
        delegate.currentRetryCount, delegate, response, *error);
    blbLogVerbose("current retry count: %u, retry type: %d", delegate.currentRetryCount, static_cast<int>(decision));
    if (decision == BLBRetryDecision::kShouldNotRetry) {
      return Ending{nullptr, std::move(error)};
    }
    if (decision == BLBRetryDecision::kShouldCorrectClockSkewAndRetry) {
      delegate.interceptors.insert(delegate.interceptors.begin(), std::make_shared<BLBTimeSkewedFixingInterceptor>());
    }
    retry(task.delegate, delegate.retryHandler.timeIntervalForRetry_retryType(delegate.currentRetryCount, decision));
    return std::nullopt;
  }
  AsyncTask<std::shared_ptr<BLBResult>> built = delegate.responseParser
                                                    ? delegate.responseParser->constructResultObject()
                                                    : AsyncTask<std::shared_ptr<BLBResult>>::fromResult(nullptr);
  if (!built.isSucceeded()) {
    return Ending{nullptr, blbErrorOfFailedTask(built)};
  }
  std::shared_ptr<BLBResult> result = built.result();
  // The CRC-64 is compared before a download takes its target's place: one whose bytes fail the check is dropped
  // with the request's state, and the target keeps what it held.
  if (std::optional<Error> mismatch = crc64FailureOf(result.get(), delegate)) {
    return Ending{nullptr, std::move(mismatch)};
  }
  if (delegate.responseParser) {
    if (std::optional<Error> failed = delegate.responseParser->commitDownload()) {
      return Ending{nullptr, std::move(failed)};
    }
  }
  return Ending{std::move(result), std::nullopt};
}

std::optional<Error> blb_networking_internal::crc64FailureOf(BLBResult* result,
                                                             const BLBNetworkingRequestDelegate& delegate) {
  const HttpRequest& request = delegate.internalRequest;
  const size_t question = request.url.find('?');
  const std::string query = question == std::string::npos ? "" : request.url.substr(question + 1);
  const bool applies = query.find("x-blb-process") == std::string::npos && !request.headers.contains("Range") &&
                       delegate.crc64Verifiable;
  if (!applies || result == nullptr) {
    return std::nullopt;
  }
  blbLogVerbose("--- checkForCrc64WithResult --- ");
  blbLogVerbose("result.remoteCRC64ecma : %s", result->remoteCRC64ecma.value_or("(null)"));
  blbLogVerbose("if result.localCRC64ecma : %s", result->localCRC64ecma.value_or("(null)"));
  if (!blb_isNotEmpty(result->remoteCRC64ecma)) {
    return std::nullopt;
  }
  if (!blb_isNotEmpty(result->localCRC64ecma)) {
    blbLogVerbose("delegate.uploadingFileURL : %s", delegate.uploadingFileURL.value_or("(null)"));
    if (delegate.uploadingFileURL) {
      BLBInputStreamHelper helper = BLBInputStreamHelper::initWithURL(*delegate.uploadingFileURL);
      helper.syncReadBuffers();
      if (helper.crc64() != 0) {
        result->localCRC64ecma = std::to_string(helper.crc64());
      }
    } else if (delegate.uploadingData) {
      result->localCRC64ecma = delegate.contentCRC;
    }
    blbLogVerbose("finally result.localCRC64ecma : %s", result->localCRC64ecma.value_or("(null)"));
  }
  if (blb_isNotEmpty(delegate.lastCRC) && blb_isNotEmpty(result->localCRC64ecma)) {
    // An append: the service's CRC is of the whole object, so the appended bytes' CRC is combined with the CRC the
    // object had before.
    const uint64_t lastCrc = std::strtoull(delegate.lastCRC->c_str(), nullptr, 10);
    const uint64_t appendedCrc = std::strtoull(result->localCRC64ecma->c_str(), nullptr, 10);
    int64_t position = 0;
    for (size_t start = 0; start <= query.size();) {
      const size_t end = std::min(query.find('&', start), query.size());
      if (const std::string_view item(query.data() + start, end - start); item.starts_with("position=")) {
        position = blb_longLongValue(item.substr(9));
        break;
      }
      start = end + 1;
    }
    const int64_t nextPosition =
        blb_longLongValue(headerOf(result->httpResponseHeaderFields, "x-blb-next-append-position").value_or(""));
    const int64_t length = std::max<int64_t>(nextPosition - position, 0);
    const uint64_t combined =
        BLBUtil::crc64ForCombineCRC1_CRC2_length(lastCrc, appendedCrc, static_cast<size_t>(length));
    result->localCRC64ecma = std::to_string(combined);
    blbLogVerbose("crc_local: %llu, crc_remote: %s,last_position: %llu,nextAppendPosition: %llu,length:  %llu",
                  static_cast<unsigned long long>(combined), *result->remoteCRC64ecma,
                  static_cast<unsigned long long>(position), static_cast<unsigned long long>(nextPosition),
                  static_cast<unsigned long long>(length));
  }
  if (blb_isNotEmpty(result->localCRC64ecma) && *result->localCRC64ecma != *result->remoteCRC64ecma) {
    return blbClientError(BLBClientErrorCode::kCrc64Mismatch,
                          "crc validation fails(local_crc64ecma: " + *result->localCRC64ecma +
                              ",remote_crc64ecma: " + *result->remoteCRC64ecma + ")");
  }
  return std::nullopt;
}

}  // namespace doridoraz
