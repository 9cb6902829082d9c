/*
 * Implements BLBClient's construction and the common path every operation takes. send wraps an
 * operation's MessageParts into a request message stamped with the current endpoint and the
 * clock-skew-corrected date. invokeRequest_requireAuthentication then fills in a missing content
 * type, marks CNAME-excluded hosts, appends the User-Agent and signer interceptors and sets the
 * HTTP DNS switch before the networking layer sends the request. All mutable members go through
 * mu_, so each operation reads a snapshot of them. The process-wide lock and cancel error are heap
 * objects that are never freed, and doesObjectExistInBucket_objectKey_error blocks on a HEAD
 * request.
 */
#include "storage/BLBClient.h"

#include "storage/BLBClientConfiguration.h"
#include "storage/BLBCredentialProvider.h"
#include "storage/BLBError.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBNetworking.h"
#include "storage/BLBNetworkingRequestDelegate.h"
#include "storage/BLBRequestInterceptor.h"
#include "storage/BLBUtil.h"
#include "storage/NSDate_BLB.h"
#include "storage/NSString_BLB.h"
#include "storage/blb_file_reader.h"
#include "storage/blb_task_error.h"
#include "storage/ipv6/BLBReachabilityManager.h"

namespace doridoraz {

namespace {

// Width of the queue that runs whole-file uploads and callback-style calls.
constexpr unsigned kOperationExecutorWidth = 3;

std::string endpointWithScheme(std::string endpoint) {
  if (endpoint.find("://") == std::string::npos) {
    endpoint = "https://" + endpoint;
  }
  return blb_trim(endpoint);
}

// A null configuration leaves every BLBNetworkingConfiguration default in place.
BLBNetworkingConfiguration networkingConfigurationOf(const BLBClientConfiguration* configuration) {
  BLBNetworkingConfiguration networking;
  if (configuration != nullptr) {
    networking.maxRetryCount = configuration->maxRetryCount();
    networking.timeoutIntervalForRequest = configuration->timeoutIntervalForRequest();
    networking.timeoutIntervalForResource = configuration->timeoutIntervalForResource();
    networking.enableBackgroundTransmitService = configuration->enableBackgroundTransmitService();
    networking.backgroundSessionIdentifier = configuration->backgroundSesseionIdentifier();
    networking.proxyHost = configuration->proxyHost();
    networking.proxyPort = configuration->proxyPort();
    networking.maxConcurrentRequestCount = configuration->maxConcurrentRequestCount();
  }
  return networking;
}

}  // namespace

// Delegates with a fresh default configuration, so the CRC-64, HTTP DNS and CNAME settings come
// from its defaults.
BLBClient::BLBClient(std::string endpoint, std::shared_ptr<BLBCredentialProvider> credentialProvider)
    : BLBClient(std::move(endpoint), std::move(credentialProvider), std::make_shared<BLBClientConfiguration>()) {}

// The networking layer gets a copy of the configuration's settings here; replacing or changing the
// configuration later does not reach it.
BLBClient::BLBClient(std::string endpoint, std::shared_ptr<BLBCredentialProvider> credentialProvider,
                     std::shared_ptr<BLBClientConfiguration> clientConfiguration)
    : endpoint_(endpointWithScheme(std::move(endpoint))),
      networking_(BLBNetworking::initWithConfiguration(networkingConfigurationOf(clientConfiguration.get()))),
      credentialProvider_(std::move(credentialProvider)),
      clientConfiguration_(std::move(clientConfiguration)),
      blbOperationExecutor_(std::make_shared<OperationQueue>("blb.operations", kOperationExecutorWidth)) {
  lock();                                   // made with the first client
  BLBReachabilityManager::shareInstance();  // the network watcher runs from the first client on
}

// Takes the networking pointer under mu_ and cancels outside the lock; if networking was set to
// null beforehand, nothing is cancelled.
BLBClient::~BLBClient() {
  if (std::shared_ptr<BLBNetworking> running = networking()) {
    running->invalidateAndCancel();
  }
}

// Each getter returns a copy made under mu_, so a caller keeps a consistent value even if a setter
// runs right after.
std::string BLBClient::endpoint() const {
  std::lock_guard<std::mutex> guard(mu_);
  return endpoint_;
}

void BLBClient::setEndpoint(std::string endpoint) {
  std::lock_guard<std::mutex> guard(mu_);
  endpoint_ = std::move(endpoint);
}

std::shared_ptr<BLBNetworking> BLBClient::networking() const {
  std::lock_guard<std::mutex> guard(mu_);
  return networking_;
}

void BLBClient::setNetworking(std::shared_ptr<BLBNetworking> networking) {
  std::lock_guard<std::mutex> guard(mu_);
  networking_ = std::move(networking);
}

std::shared_ptr<BLBCredentialProvider> BLBClient::credentialProvider() const {
  std::lock_guard<std::mutex> guard(mu_);
  return credentialProvider_;
}

void BLBClient::setCredentialProvider(std::shared_ptr<BLBCredentialProvider> credentialProvider) {
  std::lock_guard<std::mutex> guard(mu_);
  credentialProvider_ = std::move(credentialProvider);
}

std::shared_ptr<BLBClientConfiguration> BLBClient::clientConfiguration() const {
  std::lock_guard<std::mutex> guard(mu_);
  return clientConfiguration_;
}

void BLBClient::setClientConfiguration(std::shared_ptr<BLBClientConfiguration> clientConfiguration) {
  std::lock_guard<std::mutex> guard(mu_);
  clientConfiguration_ = std::move(clientConfiguration);
}

std::mutex& BLBClient::lock() {
  static auto* classLock = new std::mutex();  // never destroyed: uploads may still run while statics go
  return *classLock;
}

const Error& BLBClient::cancelError() {
  // Never destroyed: uploads may still be cancelled while statics go.
  static const Error* const error =
      new Error(blbClientError(BLBClientErrorCode::kCancelled, BLBErrorMessage::kTaskHasBeenCancelled));
  return *error;
}

// Configuration and endpoint are read once, so the content type, CNAME mark and interceptors all
// see the same snapshot.
AsyncTask<std::shared_ptr<BLBResult>> BLBClient::invokeRequest_requireAuthentication(
    const std::shared_ptr<BLBNetworkingRequestDelegate>& delegate, bool requireAuthentication) {
  const std::shared_ptr<BLBClientConfiguration> configuration = clientConfiguration();
  const std::string clientEndpoint = endpoint();
  // The content type is filled only when empty or absent and the method is POST or PUT; the MIME
  // lookup gets the local file path if there is one, plus the object key.
  if (BLBAllRequestNeededMessage* message = delegate->allNeededMessage.get()) {
    const std::string method = message->httpMethod.value_or("");
    if (!blb_isNotEmpty(message->contentType) && (method == "POST" || method == "PUT")) {
      const std::optional<std::string> filePath =
          delegate->uploadingFileURL ? std::optional<std::string>(pathOfFileUrl(*delegate->uploadingFileURL))
                                     : std::nullopt;
      message->contentType = BLBUtil::detemineMimeTypeForFilePath_uploadName(filePath, message->objectKey);
    }
    if (configuration) {
      for (const std::string& entry : configuration->cnameExcludeList().value_or(std::vector<std::string>{})) {
        if (clientEndpoint.ends_with(entry)) {
          message->isHostInCnameExcludeList = true;
          break;
        }
      }
    }
  }
  // Appended after any interceptors already on the delegate, User-Agent before the signer; the
  // signer holds the credential provider current at this call.
  delegate->interceptors.push_back(std::make_shared<BLBUASettingInterceptor>(configuration));
  if (requireAuthentication) {
    delegate->interceptors.push_back(std::make_shared<BLBSignerInterceptor>(credentialProvider()));
  }
  // False without a configuration.
  delegate->isHttpdnsEnable = configuration && configuration->isHttpdnsEnable();
  return networking()->sendRequest(delegate);
}

void BLBClient::enableCRC64WithFlag_requestDelegate(uint64_t crcFlag, BLBNetworkingRequestDelegate& delegate) const {
  // Any flag other than kClosed or kOpen defers to the configuration, and a null configuration
  // means no check.
  if (crcFlag == BLBRequestCRCFlag::kClosed) {
    delegate.crc64Verifiable = false;
  } else if (crcFlag == BLBRequestCRCFlag::kOpen) {
    delegate.crc64Verifiable = true;
  } else {
    const std::shared_ptr<BLBClientConfiguration> configuration = clientConfiguration();
    delegate.crc64Verifiable = configuration && configuration->crc64Verifiable();
  }
}

// With checksCrc false, the delegate's crc64Verifiable is left alone and the parser keeps its own
// setting. The parser is stored on the delegate so the networking layer parses the answer with it,
// and it is returned so the caller can configure it further.
std::shared_ptr<BLBHttpResponseParser> BLBClient::attachParser(const BLBRequest& request, BLBOperationType type,
                                                               bool checksCrc) {
  BLBNetworkingRequestDelegate& delegate = *request.requestDelegate;
  auto parser = std::make_shared<BLBHttpResponseParser>(type);
  if (checksCrc) {
    enableCRC64WithFlag_requestDelegate(request.crcFlag, delegate);
    parser->setCrc64Verifiable(delegate.crc64Verifiable);
  }
  delegate.responseParser = parser;
  return parser;
}

AsyncTask<std::shared_ptr<BLBResult>> BLBClient::send(const BLBRequest& request, BLBOperationType type,
                                                      MessageParts parts) {
  const std::shared_ptr<BLBNetworkingRequestDelegate>& delegate = request.requestDelegate;
  // The endpoint and the skew-corrected date are taken now, when the message is built, not when
  // the networking layer sends it.
  delegate->allNeededMessage = std::make_shared<BLBAllRequestNeededMessage>(
      endpoint(), std::move(parts.method), std::move(parts.bucketName), std::move(parts.objectKey),
      std::move(parts.contentType), std::move(parts.contentMd5), std::move(parts.range),
      blb_asStringValue(blb_clockSkewFixedDate()), std::move(parts.headers), std::move(parts.query),
      std::move(parts.contentSHA1));
  delegate->operType = type;
  return invokeRequest_requireAuthentication(delegate, request.isAuthenticationRequired);
}

// Waits on the calling thread until the HEAD finishes.
bool BLBClient::doesObjectExistInBucket_objectKey_error(const std::string& bucketName, const std::string& objectKey,
                                                        std::optional<Error>* error) {
  BLBHeadObjectRequest request;
  request.bucketName = bucketName;
  request.objectKey = objectKey;
  AsyncTask<std::shared_ptr<BLBHeadObjectResult>> head = headObject(request);
  head.waitUntilFinished();
  if (head.isSucceeded()) {
    return true;
  }
  Error failure = blbErrorOfFailedTask(head);
  // The server error with code -404, which the header describes as a missing object, returns false
  // and leaves error untouched.
  if (isBLBServerError(failure, -404)) {
    return false;
  }
  if (error != nullptr) {
    *error = std::move(failure);
  }
  return false;
}

}  // namespace doridoraz
