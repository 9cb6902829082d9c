#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async_task.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "storage/BLBOperationType.h"
#include "storage/BLBURLRequestRetryHandler.h"

namespace doridoraz {

struct BLBAllRequestNeededMessage;
class BLBHttpResponseParser;
class BLBRequestInterceptor;
struct BLBResult;

// Bytes shared without copying between a request model, its state and the transfer.
using BLBData = std::shared_ptr<const std::string>;
// Bytes moved by this step, bytes moved so far, bytes expected in all.
using BLBNetworkingProgressBlock = std::function<void(int64_t bytes, int64_t totalBytes, int64_t totalBytesExpected)>;
using BLBNetworkingRetryBlock = std::function<void()>;
using BLBNetworkingOnRecieveDataBlock = std::function<void(std::string_view data)>;
// Called once per request: with the result, or with the error.
using BLBNetworkingCompletionHandlerBlock =
    std::function<void(std::shared_ptr<BLBResult> result, std::optional<Error> error)>;

// The state of one storage request while it runs: its message, interceptors, body, callbacks, response parser,
// retry count and the error of the current attempt. Filled by the client, then worked on by the networking layer
// one step after another (executor, transfer callbacks, completion), so its fields take no lock; cancel() may come
// from any thread, which is why the cancel flag, the attempt count and the running transfer are the only fields
// guarded. Shared by its request model and the networking layer.
struct BLBNetworkingRequestDelegate {
  BLBNetworkingRequestDelegate();
  ~BLBNetworkingRequestDelegate();
  BLBNetworkingRequestDelegate(const BLBNetworkingRequestDelegate&) = delete;
  BLBNetworkingRequestDelegate& operator=(const BLBNetworkingRequestDelegate&) = delete;

  // Prepares the next attempt (and tidies after completion): clears the failure flag, the error and the received
  // byte count, and resets the response parser. Everything else stays. A cancel is cleared only once an attempt has
  // been refused because of it: a cancel that came after the last attempt started (during its transfer, or while a
  // retry waits) stays, so that the next attempt is refused instead of sent.
  void reset();
  // Sets the cancel flag; when a transfer is running, writes "this task is cancelled now!" (debug) and cancels it.
  // Any thread.
  void cancel();
  bool isRequestCancelled() const;

  // Starts an attempt; false, when a cancel is pending, and the attempt must not start. Any thread.
  bool beginAttempt();
  // Makes transfer the running one; false when a cancel came since the attempt began (the caller then cancels it).
  bool attachTransfer(std::shared_ptr<HttpTransfer> transfer);

  // A completed task: no result when the request can be sent, else client error 3 with "ErrorMessage": an upload
  // with neither data nor file ("This operation need data or file to upload but none is set"), a file that does not
  // exist ("File doesn't exist"), then the message's own checks for operType.
  AsyncTask<> validateRequestParams() const;
  // Validates, then builds internalRequest: URL (bucket-first host on the service's own domains, the HTTP DNS
  // address unless a proxy is in use, the encoded key as path, the query), the Host header and every header of the
  // message. An explicit port of the endpoint is kept in the URL and the Host header. Returns the validation's
  // failed task, and builds nothing, when the request cannot be sent.
  AsyncTask<> buildInternalHttpRequest();

  // The running transfer, if any. Any thread.
  std::shared_ptr<HttpTransfer> currentSessionTask() const;
  void setCurrentSessionTask(std::shared_ptr<HttpTransfer> task);

  // Run in order before every attempt; the client appends the user-agent setter and the signer.
  std::vector<std::shared_ptr<BLBRequestInterceptor>> interceptors;
  // Built anew for every attempt by buildInternalHttpRequest.
  HttpRequest internalRequest;
  BLBOperationType operType = BLBOperationTypes::kGetService;
  // Decides on the retries; its maximum is set from the networking configuration when the request is sent.
  BLBURLRequestRetryHandler retryHandler = BLBURLRequestRetryHandler::defaultRetryHandler();
  // The networking layer's configuration has a proxy host and port: no HTTP DNS address in the URL.
  bool isAccessViaProxy = false;
  std::shared_ptr<BLBAllRequestNeededMessage> allNeededMessage;
  std::shared_ptr<BLBHttpResponseParser> responseParser;
  BLBData uploadingData;                        // body from memory
  std::optional<std::string> uploadingFileURL;  // body from a file ("file://" URL or path)
  int64_t payloadTotalBytesWritten = 0;         // response bytes of this attempt
  bool isBackgroundUploadFileTask = false;
  bool isHttpdnsEnable = true;
  uint32_t currentRetryCount = 0;
  std::optional<Error> error;  // the first error of this attempt
  bool isHttpRequestNotSuccessResponse = false;
  std::string httpRequestNotSuccessResponseBody;
  BLBNetworkingProgressBlock uploadProgress;
  BLBNetworkingProgressBlock downloadProgress;
  BLBNetworkingRetryBlock retryCallback;
  BLBNetworkingCompletionHandlerBlock completionHandler;
  // When set, the chunks of a successful body go here instead of being collected or written; the parser still counts
  // them for the CRC-64 check.
  BLBNetworkingOnRecieveDataBlock onRecieveData;
  std::optional<std::string> contentCRC;  // CRC-64 of uploadingData, unsigned decimal text
  std::optional<std::string> lastCRC;     // CRC-64 of the object before an append, as the application gives it
  bool crc64Verifiable = false;

 private:
  mutable std::mutex taskMu_;
  // Guarded by taskMu_.
  bool isRequestCancelled_ = false;
  uint64_t attemptsBegun_ = 0;
  uint64_t attemptsBegunAtCancel_ = 0;  // attemptsBegun_ when the pending cancel came
  std::shared_ptr<HttpTransfer> currentSessionTask_;
};

}  // namespace doridoraz
