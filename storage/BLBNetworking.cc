/*
 * Runs each storage request as a chain of attempts. sendRequest installs a completion handler that
 * settles the request's task at most once. dataTaskWithDelegate queues the preparation (the
 * interceptors, then the building of the HTTP request) on the preparation executor, and
 * startTransfer registers the attempt and streams it through the HTTP client, with its callbacks
 * on the callback queue. The outcome of a finished transfer comes from didCompleteWithError, and
 * retry waits before it starts a fresh attempt. EndUnlessRun makes sure that a request whose
 * queued work is dropped unrun still ends, as cancelled.
 */
#include "storage/BLBNetworking.h"

#include <cmath>

#include "platform/clock.h"
#include "platform/curl_http_client.h"
#include "platform/dispatch.h"
#include "storage/BLBAllRequestNeededMessage.h"
#include "storage/BLBError.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBLog.h"
#include "storage/BLBNetworkingRequestDelegate.h"
#include "storage/BLBRequestInterceptor.h"
#include "storage/BLBResult.h"
#include "storage/BLBUtil.h"
#include "storage/NSDate_BLB.h"
#include "storage/NSString_BLB.h"
#include "storage/blb_file_reader.h"
#include "storage/blb_host_callback.h"
#include "storage/blb_networking_internal.h"
#include "storage/blb_task_error.h"
#include "storage/blb_url.h"

namespace doridoraz {

namespace {

using Delegate = BLBNetworkingRequestDelegate;

// Converts seconds to a count of milliseconds, rounded to nearest. Zero or less takes the
// fallback, so a timeout of 0 gives 60 s, which is 60000; 1.2345 s gives 1235.
Duration secondsOrDefault(double seconds, double fallback) {
  const double chosen = seconds > 0 ? seconds : fallback;
  return Duration(static_cast<int64_t>(std::llround(chosen * 1000.0)));
}

// A proxy is used only with both a host and a port in 1..65535. A port of 0 or 70000 means a
// direct connection. The range check keeps the cast to uint16_t lossless.
std::optional<HttpProxy> proxyOf(const BLBNetworkingConfiguration& configuration) {
  if (!configuration.proxyHost || !configuration.proxyPort || *configuration.proxyPort <= 0 ||
      *configuration.proxyPort > 65535) {
    return std::nullopt;
  }
  return HttpProxy{*configuration.proxyHost, static_cast<uint16_t>(*configuration.proxyPort)};
}

// Ends the request as cancelled when the operation that carries it is dropped unrun (its queue stopped with the
// networking layer).
class EndUnlessRun {
 public:
  explicit EndUnlessRun(std::shared_ptr<Delegate> delegate) : delegate_(std::move(delegate)) {}
  // Still holding the delegate means the operation never ran; markRun clears it, so a run
  // operation leaves the ending to the code it ran.
  ~EndUnlessRun() {
    if (delegate_) {
      blb_networking_internal::endRequest(*delegate_, nullptr,
                                          blbClientErrorWithUserInfo(BLBClientErrorCode::kCancelled, Json::Value()));
    }
  }
  // Not copyable: a copy would hold the delegate too and end the request a second time.
  EndUnlessRun(const EndUnlessRun&) = delete;
  EndUnlessRun& operator=(const EndUnlessRun&) = delete;

  void markRun() { delegate_.reset(); }

 private:
  std::shared_ptr<Delegate> delegate_;
};

// Makes the transfer for the name in the Host header when it differs from the URL's host, connecting to the URL's
// host instead: the certificate is then checked against the Host header's name.
void addressByHostHeader(HttpRequest& request) {
  auto host = request.headers.find("Host");
  if (host == request.headers.end()) {
    return;
  }
  const std::optional<BLBUrlParts> url = parseBlbUrl(request.url);
  // The Host value has no scheme, so it is parsed under the URL's scheme (http when the URL does
  // not parse) and may carry its own port.
  const std::optional<BLBUrlParts> named =
      parseBlbUrl((url ? url->scheme : std::string("http")) + "://" + host->second);
  // Hosts are compared lower-cased, so Host: Example.COM against a URL to example.com needs no
  // redirection.
  if (!url || !named || asciiLowerCased(url->host) == asciiLowerCased(named->host)) {
    return;
  }
  const std::string portText = named->port ? *named->port : url->port.value_or("");
  // The port comes from the Host header, else from the URL, else from the scheme: https with no
  // port anywhere gives 443, anything else 80.
  const int port =
      portText.empty() ? (asciiLowerCased(url->scheme) == "https" ? 443 : 80) : std::atoi(portText.c_str());
  request.connectTo = HttpConnectTo{named->host, static_cast<uint16_t>(port), url->host};
  request.url = url->scheme + "://" + named->authority() + url->rest;
}

}  // namespace

namespace blb_networking_internal {

void endRequest(Delegate& delegate, std::shared_ptr<BLBResult> result, std::optional<Error> error) {
  // The handler is taken by value first, so it stays alive for the call even if the delegate's
  // field changes while it runs; with no handler the request ends silently.
  BLBNetworkingCompletionHandlerBlock handler = delegate.completionHandler;
  if (handler) {
    handler(std::move(result), std::move(error));
  }
}

}  // namespace blb_networking_internal

using blb_networking_internal::endRequest;

std::shared_ptr<BLBNetworking> BLBNetworking::initWithConfiguration(BLBNetworkingConfiguration configuration,
                                                                    BLBNetworkingSeams seams) {
  // Uses new because the constructor is private, which make_shared cannot reach.
  return std::shared_ptr<BLBNetworking>(new BLBNetworking(std::move(configuration), std::move(seams)));
}

BLBNetworking::BLBNetworking(BLBNetworkingConfiguration configuration, BLBNetworkingSeams seams)
    : configuration_(std::move(configuration)),
      isUsingBackgroundSession_(configuration_.enableBackgroundTransmitService),
      httpClient_(seams.httpClient ? std::move(seams.httpClient) : sharedHttpClient()),
      retryQueue_(std::move(seams.retryQueue)),
      requestTimeout_(secondsOrDefault(configuration_.timeoutIntervalForRequest, kPlatformTimeoutIntervalForRequest)),
      resourceTimeout_(
          secondsOrDefault(configuration_.timeoutIntervalForResource, kPlatformTimeoutIntervalForResource)),
      proxy_(proxyOf(configuration_)),
      callbackQueue_(std::make_shared<OperationQueue>("blb.callbacks", 0)),
      taskExecutor_(std::make_unique<OperationQueue>("blb.prepare", configuration_.maxConcurrentRequestCount)) {}

BLBNetworking::~BLBNetworking() {
  // invalidated_ is set before the executor is ended, so an attempt still being prepared is
  // refused in startTransfer and ends as cancelled.
  invalidateAndCancel();
  taskExecutor_.reset();  // waits for the attempts being prepared; the waiting ones end as cancelled
}

void BLBNetworking::invalidateAndCancel() {
  invalidated_.store(true);
  for (const TransferKey& key : sessionDelagateManager_.allKeys()) {
    if (std::optional<std::shared_ptr<Delegate>> delegate = sessionDelagateManager_.objectForKey(key)) {
      if (std::shared_ptr<HttpTransfer> transfer = (*delegate)->currentSessionTask()) {
        transfer->cancel();
      }
    }
  }
}

AsyncTask<std::shared_ptr<BLBResult>> BLBNetworking::sendRequest(const std::shared_ptr<Delegate>& delegate) {
  if (BLBLog::isLogEnable()) {
    // Network and operator details are gathered off the caller's thread, and only with logging on.
    globalQueue().async([] {
      blbLogVerbose("NetWorkConnectedMsg : %s", BLBUtil::buildNetWorkConnectedMsg());
      if (const std::string operatorMsg = BLBUtil::buildOperatorMsg(); !operatorMsg.empty()) {
        blbLogVerbose("Operator : %s", operatorMsg);
      }
    });
  }
  blbLogVerbose("send request --------");
  if (proxy_) {
    delegate->isAccessViaProxy = true;
  }
  delegate->retryHandler.maxRetryCount = configuration_.maxRetryCount;
  TaskCompletionSource<std::shared_ptr<BLBResult>> source;
  // Shared by every copy of the handler, so only the first ending settles the task, for instance
  // when a cancel ending and a transfer ending race.
  auto completed = std::make_shared<std::atomic<bool>>(false);
  // Refers to the state without owning it: the state owns this handler.
  delegate->completionHandler = [weakDelegate = std::weak_ptr<Delegate>(delegate), source, completed](
                                    std::shared_ptr<BLBResult> result, std::optional<Error> error) mutable {
    if (completed->exchange(true)) {
      return;
    }
    std::shared_ptr<Delegate> state = weakDelegate.lock();
    if (state) {
      // The delegate is reset before the task settles. A state that is already gone does not stop
      // the settling.
      state->reset();
    }
    // A successful transfer has passed its CRC-64 check already, before a download took its target's place.
    if (error) {
      source.setError(std::move(*error));
    } else {
      source.setResult(std::move(result));
    }
  };
  dataTaskWithDelegate(delegate);
  return source.task();
}

void BLBNetworking::dataTaskWithDelegate(const std::shared_ptr<Delegate>& delegate) {
  // If the executor drops the operation unrun, the guard's destructor ends the request as
  // cancelled; a run operation disarms it first.
  auto guard = std::make_shared<EndUnlessRun>(delegate);
  // this outlives the operation: the destructor waits for it.
  taskExecutor_->addOperation([this, delegate, guard] {
    guard->markRun();
    prepareAttempt(delegate);
  });
}

void BLBNetworking::prepareAttempt(const std::shared_ptr<Delegate>& delegate) {
  std::optional<Error> failure;
  try {
    blbLogVerbose("start to intercept request");
    if (delegate->allNeededMessage) {
      // Interceptors run in order, each waited for on this executor thread; the first failure
      // skips the rest and the building.
      for (const std::shared_ptr<BLBRequestInterceptor>& interceptor : delegate->interceptors) {
        AsyncTask<> intercepted = interceptor->interceptRequestMessage(*delegate->allNeededMessage);
        intercepted.waitUntilFinished();
        if (!intercepted.isSucceeded()) {
          failure = blbErrorOfFailedTask(intercepted);
          break;
        }
      }
    }
    if (!failure) {
      AsyncTask<> built = delegate->buildInternalHttpRequest();
      if (!built.isSucceeded()) {
        failure = blbErrorOfFailedTask(built);
      }
    }
    if (!failure) {
      startTransfer(delegate);
      return;
    }
  } catch (...) {
    // Anything thrown while preparing ends the request with an error made from the exception
    // instead of escaping the executor.
    failure = blbCaughtExceptionError(std::current_exception());
  }
  endRequest(*delegate, nullptr, std::move(failure));
}

void BLBNetworking::startTransfer(const std::shared_ptr<Delegate>& delegate) {
  // The attempt's timeouts, proxy and Host rewriting go on a copy, leaving the delegate's built
  // request as it was.
  HttpRequest request = delegate->internalRequest;
  request.timeout = resourceTimeout_;
  request.connectTimeout = requestTimeout_;
  request.idleTimeout = requestTimeout_;
  request.proxy = proxy_;
  int session = kDataSession;
  // In-memory data wins when a file is also set. Only a file upload uses the upload-file session
  // and can be marked as a background task.
  if (delegate->uploadingData) {
    request.sharedBody = delegate->uploadingData;
  } else if (delegate->uploadingFileURL) {
    request.bodyFile = pathOfFileUrl(*delegate->uploadingFileURL);
    session = kUploadFileSession;
    if (isUsingBackgroundSession_) {
      delegate->isBackgroundUploadFileTask = true;
    }
  }
  addressByHostHeader(request);
  delegate->httpRequestNotSuccessResponseBody.clear();

  auto task = std::make_shared<SessionTask>();
  // Transfer numbers only grow, so no two attempts share a key.
  task->key = TransferKey(session, ++nextTransferNumber_);
  task->delegate = delegate;
  sessionDelagateManager_.setObject_forKey(delegate, task->key);
  // The attempt is registered before this check; a refusal removes the entry again and ends the
  // request as cancelled.
  if (invalidated_.load() || !delegate->beginAttempt()) {
    sessionDelagateManager_.removeObjectForKey(task->key);
    endRequest(*delegate, nullptr, blbClientErrorWithUserInfo(BLBClientErrorCode::kCancelled, Json::Value()));
    return;
  }
  // Every callback of the transfer, the application's included, runs on the callback queue: one at a time and in
  // order for this transfer, never on the HTTP client's thread, which every transfer of the process shares.
  HttpStreamHandlers handlers;
  handlers.callbackExecutor = callbackQueue_;
  handlers.onResponse = [task](const HttpResponse& head) {
    return blb_networking_internal::didReceiveResponse(*task, head);
  };
  handlers.onData = [task](std::string_view chunk) { return blb_networking_internal::didReceiveData(*task, chunk); };
  handlers.onBodySent = [task](int64_t sent, int64_t totalSent, int64_t totalExpected) {
    blb_networking_internal::didSendBodyData(*task, sent, totalSent, totalExpected);
  };
  // Ends the request as cancelled should the completion be dropped unrun (its queue stopped with this object).
  auto guard = std::make_shared<EndUnlessRun>(delegate);
  std::shared_ptr<HttpTransfer> transfer = httpClient_->stream(
      std::move(request), std::move(handlers),
      [task, weak = weak_from_this(), guard](Expected<HttpResponse> outcome) mutable {
        guard->markRun();
        std::optional<Ending> ending =
            Ending{nullptr, blbClientErrorWithUserInfo(BLBClientErrorCode::kCancelled, Json::Value())};
        if (std::shared_ptr<BLBNetworking> self = weak.lock()) {
          ending = self->didCompleteWithError(*task, std::move(outcome));
        }
        // No ending means a retry was scheduled or the transfer was not known. self is released by
        // now, as didCompleteWithError requires.
        if (ending) {
          endRequest(*task->delegate, std::move(ending->result), std::move(ending->error));
        }
      });
  // A client may hand out no handle; then there is nothing to cancel, and the exchange ends on its own.
  if ((!delegate->attachTransfer(transfer) || invalidated_.load()) && transfer) {
    transfer->cancel();
  }
}

void BLBNetworking::retry(const std::shared_ptr<Delegate>& delegate, double waitSeconds) {
  auto next = [weak = weak_from_this(), delegate] {
    // A cancel that came while the retry waited ends the request below, without a further attempt.
    std::optional<Error> ending = blbClientErrorWithUserInfo(BLBClientErrorCode::kCancelled, Json::Value());
    {
      std::shared_ptr<BLBNetworking> self = weak.lock();
      // A layer that is gone or a cancelled request falls through to end as cancelled.
      if (self && !delegate->isRequestCancelled()) {
        // Counted before the retry callback runs, so the callback sees this retry counted.
        ++delegate->currentRetryCount;
        // A retry callback that throws ends the request with what it threw.
        ending = delegate->retryCallback ? blbCallHost(delegate->retryCallback) : std::nullopt;
        if (!ending) {
          // The retry goes through the whole preparation again, interceptors and building
          // included.
          delegate->reset();
          self->dataTaskWithDelegate(delegate);
          return;
        }
      }
    }
    endRequest(*delegate, nullptr, std::move(ending));
  };
  // A wait of 0.2 s becomes 200 ms.
  const Duration wait(static_cast<int64_t>(std::llround(waitSeconds * 1000.0)));
  if (retryQueue_) {
    retryQueue_->asyncAfter(wait, std::move(next));
  } else {
    globalQueue().asyncAfter(wait, std::move(next));
  }
}

}  // namespace doridoraz
