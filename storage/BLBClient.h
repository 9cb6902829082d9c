#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/async_task.h"
#include "platform/error.h"
#include "platform/export.h"
#include "platform/http_client.h"
#include "platform/operation_queue.h"
#include "storage/BLBAllRequestNeededMessage.h"
#include "storage/BLBModel.h"
#include "storage/BLBOperationType.h"

namespace doridoraz {

class BLBClientConfiguration;
class BLBCredentialProvider;
class BLBHttpResponseParser;
class BLBNetworking;
struct BLBNetworkingRequestDelegate;

// The object through which an application uses the object storage service: one endpoint, one credential provider,
// one configuration. Each operation turns its request model into a request message, picks the operation type that
// parses the answer, and hands the request to the networking layer; it builds the request on the calling thread
// and returns at once with a task that completes with the operation's result, or fails with a storage error.
// Destroying the client cancels its running transfers: their tasks end with client error 5, and no callback
// touches the client afterwards. Any thread.
class DORIDORAZ_EXPORT BLBClient {
 public:
  // initWithEndpoint:credentialProvider: (with a new default configuration) and
  // initWithEndpoint:credentialProvider:clientConfiguration: (configuration may be null: no CNAME exclusion, no HTTP
  // DNS, no CRC-64 check, no User-Agent mark, and the networking layer's own defaults). An endpoint without "://"
  // gets "https://" in front; white space around it is trimmed.
  BLBClient(std::string endpoint, std::shared_ptr<BLBCredentialProvider> credentialProvider);
  BLBClient(std::string endpoint, std::shared_ptr<BLBCredentialProvider> credentialProvider,
            std::shared_ptr<BLBClientConfiguration> clientConfiguration);
  ~BLBClient();
  BLBClient(const BLBClient&) = delete;
  BLBClient& operator=(const BLBClient&) = delete;

  // Replacing these affects the operations started afterwards; the networking layer keeps the settings it copied
  // from the configuration when the client was made.
  std::string endpoint() const;
  void setEndpoint(std::string endpoint);
  std::shared_ptr<BLBNetworking> networking() const;
  void setNetworking(std::shared_ptr<BLBNetworking> networking);
  std::shared_ptr<BLBCredentialProvider> credentialProvider() const;
  void setCredentialProvider(std::shared_ptr<BLBCredentialProvider> credentialProvider);
  std::shared_ptr<BLBClientConfiguration> clientConfiguration() const;
  void setClientConfiguration(std::shared_ptr<BLBClientConfiguration> clientConfiguration);
  // Runs the whole-file uploads and the callback-style calls, at most 3 at once.
  const std::shared_ptr<OperationQueue>& blbOperationExecutor() const { return blbOperationExecutor_; }

  // The one lock of all clients, taken by the part-recording steps of whole-file uploads.
  static std::mutex& lock();
  // The error of a cancelled whole-file upload: client error 5, "This task has been cancelled!". One object for the
  // process.
  static const Error& cancelError();

  // The road of every operation: content type from the MIME table for a "POST" or "PUT" without one, the CNAME
  // exclusion mark, the User-Agent interceptor and (when requireAuthentication) the signer, the HTTP DNS switch;
  // then the networking layer sends it.
  AsyncTask<std::shared_ptr<BLBResult>> invokeRequest_requireAuthentication(
      const std::shared_ptr<BLBNetworkingRequestDelegate>& delegate, bool requireAuthentication);

  AsyncTask<std::shared_ptr<BLBGetServiceResult>> getService(const BLBGetServiceRequest& request);
  AsyncTask<std::shared_ptr<BLBCreateBucketResult>> createBucket(const BLBCreateBucketRequest& request);
  AsyncTask<std::shared_ptr<BLBDeleteBucketResult>> deleteBucket(const BLBDeleteBucketRequest& request);
  AsyncTask<std::shared_ptr<BLBGetBucketResult>> getBucket(const BLBGetBucketRequest& request);
  AsyncTask<std::shared_ptr<BLBGetBucketACLResult>> getBucketACL(const BLBGetBucketACLRequest& request);
  AsyncTask<std::shared_ptr<BLBListMultipartUploadsResult>> listMultipartUploads(
      const BLBListMultipartUploadsRequest& request);
  AsyncTask<std::shared_ptr<BLBHeadObjectResult>> headObject(const BLBHeadObjectRequest& request);
  AsyncTask<std::shared_ptr<BLBGetObjectResult>> getObject(const BLBGetObjectRequest& request);
  AsyncTask<std::shared_ptr<BLBGetObjectACLResult>> getObjectACL(const BLBGetObjectACLRequest& request);
  AsyncTask<std::shared_ptr<BLBPutObjectResult>> putObject(const BLBPutObjectRequest& request);
  AsyncTask<std::shared_ptr<BLBPutObjectACLResult>> putObjectACL(const BLBPutObjectACLRequest& request);
  AsyncTask<std::shared_ptr<BLBAppendObjectResult>> appendObject(const BLBAppendObjectRequest& request);
  // crc64ecma: the object's CRC-64 before this append, as decimal text; the check then covers the whole object.
  AsyncTask<std::shared_ptr<BLBAppendObjectResult>> appendObject_withCrc64ecma(const BLBAppendObjectRequest& request,
                                                                               std::optional<std::string> crc64ecma);
  AsyncTask<std::shared_ptr<BLBDeleteObjectResult>> deleteObject(const BLBDeleteObjectRequest& request);
  // Fails at once, sending nothing, with client error 3 when the bucket name is empty ("bucket name should not be
  // empty") or there is no key ("keys should not be empty").
  AsyncTask<std::shared_ptr<BLBDeleteMultipleObjectsResult>> deleteMultipleObjects(
      const BLBDeleteMultipleObjectsRequest& request);
  AsyncTask<std::shared_ptr<BLBCopyObjectResult>> copyObject(const BLBCopyObjectRequest& request);
  AsyncTask<std::shared_ptr<BLBInitMultipartUploadResult>> multipartUploadInit(
      const BLBInitMultipartUploadRequest& request);
  AsyncTask<std::shared_ptr<BLBUploadPartResult>> uploadPart(const BLBUploadPartRequest& request);
  AsyncTask<std::shared_ptr<BLBCompleteMultipartUploadResult>> completeMultipartUpload(
      const BLBCompleteMultipartUploadRequest& request);
  AsyncTask<std::shared_ptr<BLBListPartsResult>> listParts(const BLBListPartsRequest& request);
  AsyncTask<std::shared_ptr<BLBAbortMultipartUploadResult>> abortMultipartUpload(
      const BLBAbortMultipartUploadRequest& request);

  // Sends a HEAD for the object and blocks until it has an answer: true when it exists; false for a missing object
  // (error left as it is); false with the failure stored in error (when given) for any other failure. Never call it
  // on the networking layer's threads.
  bool doesObjectExistInBucket_objectKey_error(const std::string& bucketName, const std::string& objectKey,
                                               std::optional<Error>* error);

 private:
  // The parts of one operation's message besides the endpoint and the date.
  struct MessageParts {
    std::string method{};
    std::optional<std::string> bucketName{};
    std::optional<std::string> objectKey{};
    std::optional<std::string> contentType{};
    std::optional<std::string> contentMd5{};
    std::optional<std::string> range{};
    HttpHeaders headers{};
    BLBQueryParams query{};
    std::optional<std::string> contentSHA1{};
  };

  // Gives the request's state a parser for type; for an operation that can check a CRC-64, first settles the
  // check from the request's flag and hands the result to the parser.
  std::shared_ptr<BLBHttpResponseParser> attachParser(const BLBRequest& request, BLBOperationType type, bool checksCrc);
  // flag 2: no check; 1: check; anything else: the configuration's switch.
  void enableCRC64WithFlag_requestDelegate(uint64_t crcFlag, BLBNetworkingRequestDelegate& delegate) const;
  // Builds the message of parts with the endpoint and the skew-corrected date and sends it.
  AsyncTask<std::shared_ptr<BLBResult>> send(const BLBRequest& request, BLBOperationType type, MessageParts parts);

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string endpoint_;
  std::shared_ptr<BLBNetworking> networking_;
  std::shared_ptr<BLBCredentialProvider> credentialProvider_;
  std::shared_ptr<BLBClientConfiguration> clientConfiguration_;

  const std::shared_ptr<OperationQueue> blbOperationExecutor_;
};

}  // namespace doridoraz
