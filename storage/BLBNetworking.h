#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/async_task.h"
#include "platform/http_client.h"
#include "platform/operation_queue.h"
#include "platform/task_queue.h"
#include "storage/BLBNetworkingConfiguration.h"
#include "storage/BLBSyncMutableDictionary.h"

namespace doridoraz {

struct BLBNetworkingRequestDelegate;
struct BLBResult;

// What the networking layer works through besides its configuration. Tests put their own in.
struct BLBNetworkingSeams {
  std::shared_ptr<HttpClient> httpClient;  // null: the process's shared client
  std::shared_ptr<TaskQueue> retryQueue;   // where a retry waits; null: the global queue
};

// The storage client's transport. Runs each request as attempts: interceptors and the building of the HTTP request
// on its preparation executor (at most maxConcurrentRequestCount at once), then the transfer. Every callback of a
// transfer (the answer's head, body chunks, progress both ways, the application's receive callback) runs on the
// callback queue, one at a time and in order for that transfer, never on the HTTP client's thread: an application
// callback that blocks, or waits for another request, holds up its own transfer only. When a transfer has
// finished, the outcome is decided there too, after its last chunk: the clock skew is set from the Date
// the answer carried when its head arrived, failures become storage errors, the retry rules apply (0.2, 0.4 and
// 0.8 s apart; at once, with the date corrected, after a clock-skew refusal), and a successful transfer is checked
// against the service's CRC-64, a download to a file before it takes its target's place. An application callback
// that throws ends its transfer with client error 9, unretried. Each request's task completes once.
//
// Trust: when a request's Host header names another host than its URL (an HTTP DNS address, or the bucket-first
// name of an excluded CNAME), the transfer is made for the Host header's name and connected to the URL's host, so
// that the server's certificate is checked against the name in the Host header.
//
// Made by the client and shared with the callbacks of its transfers, which hold it weakly: once it is gone (or
// invalidateAndCancel() has run) its transfers end as cancelled and no callback touches it. Any thread.
class BLBNetworking : public std::enable_shared_from_this<BLBNetworking> {
 public:
  // Seconds of the platform's own time-outs, used when the configuration gives 0 or less.
  static constexpr double kPlatformTimeoutIntervalForRequest = 60.0;
  static constexpr double kPlatformTimeoutIntervalForResource = 604800.0;

  // initWithConfiguration:
  static std::shared_ptr<BLBNetworking> initWithConfiguration(BLBNetworkingConfiguration configuration,
                                                              BLBNetworkingSeams seams = {});
  // Cancels what is still running.
  ~BLBNetworking();
  BLBNetworking(const BLBNetworking&) = delete;
  BLBNetworking& operator=(const BLBNetworking&) = delete;

  // Sends the request of delegate: a task that completes with the operation's result, or with the storage error
  // that ended it.
  AsyncTask<std::shared_ptr<BLBResult>> sendRequest(const std::shared_ptr<BLBNetworkingRequestDelegate>& delegate);
  // Starts one attempt of delegate's request on the preparation executor.
  void dataTaskWithDelegate(const std::shared_ptr<BLBNetworkingRequestDelegate>& delegate);
  // Ends every running transfer as cancelled; requests sent later end as cancelled without a transfer.
  void invalidateAndCancel();

  const BLBNetworkingConfiguration& configuration() const { return configuration_; }
  bool isUsingBackgroundSession() const { return isUsingBackgroundSession_; }
  // The running transfers: (session, transfer number) to the request's state.
  using TransferKey = std::pair<int, uint64_t>;
  const BLBSyncMutableDictionary<TransferKey, std::shared_ptr<BLBNetworkingRequestDelegate>>& sessionDelagateManager()
      const {
    return sessionDelagateManager_;
  }

  // The two sessions of the registry's keys.
  static constexpr int kDataSession = 0;
  static constexpr int kUploadFileSession = 1;

  struct SessionTask;

 private:
  BLBNetworking(BLBNetworkingConfiguration configuration, BLBNetworkingSeams seams);

  // The preparation chain of one attempt, on the executor.
  void prepareAttempt(const std::shared_ptr<BLBNetworkingRequestDelegate>& delegate);
  void startTransfer(const std::shared_ptr<BLBNetworkingRequestDelegate>& delegate);
  // How a request ends: with its result or its error.
  struct Ending {
    std::shared_ptr<BLBResult> result;
    std::optional<Error> error;
  };
  // Decides the outcome of a finished transfer, on the callback queue: how the request ends, or nothing when it is
  // retried (or was not known). The caller ends the request once it no longer holds this object, so that whoever
  // the ending wakes may drop the last reference to it on a thread of their own.
  std::optional<Ending> didCompleteWithError(SessionTask& task, Expected<HttpResponse> outcome);
  void retry(const std::shared_ptr<BLBNetworkingRequestDelegate>& delegate, double waitSeconds);

  const BLBNetworkingConfiguration configuration_;
  const bool isUsingBackgroundSession_;
  const std::shared_ptr<HttpClient> httpClient_;
  const std::shared_ptr<TaskQueue> retryQueue_;  // null: the global queue
  const Duration requestTimeout_;
  const Duration resourceTimeout_;
  const std::optional<HttpProxy> proxy_;
  // Runs every callback of the transfers; shared with them, as they run on it without holding this object.
  const std::shared_ptr<OperationQueue> callbackQueue_;
  // Its operations refer to this object without owning it: the destructor ends the queue first, waiting for the
  // running ones (so the threads that sign requests are joined, never left behind).
  std::unique_ptr<OperationQueue> taskExecutor_;
  BLBSyncMutableDictionary<TransferKey, std::shared_ptr<BLBNetworkingRequestDelegate>> sessionDelagateManager_;
  std::atomic<uint64_t> nextTransferNumber_{0};
  std::atomic<bool> invalidated_{false};
};

}  // namespace doridoraz
