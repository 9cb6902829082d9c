#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/async_task.h"
#include "platform/cancellation_token.h"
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
struct BLBWholeFileUploadRun;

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

  // Whole-file uploads: the file at the request's uploadingFileURL goes up in parts of partSize bytes (at most 5000
  // parts: a larger file gets larger parts), the upload is completed and, with the CRC-64 check on, the CRC-64 the
  // parts combine to is compared with the service's. The request is checked on the calling thread (a bad one fails
  // at once and nothing is sent); the rest runs on blbOperationExecutor. The upload keeps the request and sets its
  // uploadId, partSize (when enlarged) and md5String; uploadProgress is called on the thread of a part, under
  // lock(). multipartUpload sends up to 5 parts at once and aborts the upload when a part fails; resumableUpload
  // does the same but keeps a record in the request's recordDirectoryPath, so that a later call for the same
  // content, bucket, key and part size sends only the parts the service lacks; sequentialMultipartUpload asks for
  // a sequential upload and sends the parts one after another. The last two need a BLBResumableUploadRequest
  // (else client error 3). A record that cannot be read for a reason other than its absence (no descriptor left, an
  // I/O error) fails the run with the file system's error before anything is sent; the record and the upload it
  // names stay for the next run. A run of a record that another run in this process holds fails at once with client
  // error 8 (BLBErrorMessage::kRecordInUse), touching neither. A progress callback that throws ends the upload with
  // client error 9, as a failed part does.
  AsyncTask<std::shared_ptr<BLBResumableUploadResult>> multipartUpload(
      std::shared_ptr<BLBMultipartUploadRequest> request);
  AsyncTask<std::shared_ptr<BLBResumableUploadResult>> resumableUpload(
      std::shared_ptr<BLBMultipartUploadRequest> request);
  AsyncTask<std::shared_ptr<BLBResumableUploadResult>> sequentialMultipartUpload(
      std::shared_ptr<BLBMultipartUploadRequest> request);
  // Deletes the record and part-info files of a resumable upload and aborts it on the service. The upload id is the
  // request's, else the one in its record (the file's digest is computed first when the request has none yet).
  // Fails with client error 3 when neither gives one; nothing is sent then. Runs on the calling thread up to the
  // sending of the abort.
  AsyncTask<std::shared_ptr<BLBAbortMultipartUploadResult>> abortResumableMultipartUpload(
      std::shared_ptr<BLBResumableUploadRequest> request);

  // A URL through which anyone may GET the object until interval seconds from now: signed in its query with the
  // client's credentials (and carrying the security token of temporary ones). parameters go into the query; those
  // that are sub-resources are signed too. Nothing is sent; the task fails with the provider's error, or client
  // error 1 when the signature text is not "BLB <key id>:<signature>".
  AsyncTask<std::string> presignConstrainURLWithBucketName_withObjectKey_withExpirationInterval(
      const std::string& bucketName, const std::string& objectKey, double interval);
  AsyncTask<std::string> presignConstrainURLWithBucketName_withObjectKey_withExpirationInterval_withParameters(
      const std::string& bucketName, const std::string& objectKey, double interval,
      const std::map<std::string, std::string>& parameters);
  // The unsigned URL of an object that the service serves publicly; parameters go into the query.
  AsyncTask<std::string> presignPublicURLWithBucketName_withObjectKey(const std::string& bucketName,
                                                                      const std::string& objectKey);
  AsyncTask<std::string> presignPublicURLWithBucketName_withObjectKey_withParameters(
      const std::string& bucketName, const std::string& objectKey,
      const std::map<std::string, std::string>& parameters);
  // Asks the service to call the application's callback server for a stored object. Empty names fail at once with
  // code 3 of kBLBTaskErrorDomain.
  AsyncTask<std::shared_ptr<BLBCallBackResult>> triggerCallBack(const BLBCallBackRequest& request);
  // Asks the service to process a stored image and save the outcome as another object. Empty fields fail at once
  // with code 3 of kBLBTaskErrorDomain.
  AsyncTask<std::shared_ptr<BLBImagePersistResult>> imageActionPersist(const BLBImagePersistRequest& request);

  // Callback-style calls. Completion gets (true, nothing) or (false, the error); progress gets the fraction sent or
  // received (never for an unknown total) and 1.0 once the transfer is over. The returned source cancels the
  // transfer. Both callbacks are required; they run on the client's threads. A progress callback that throws ends
  // its transfer with client error 9 ("Catch exception - " and what it threw) and is not called again, not even with
  // the 1.0 of the end; one that throws only at that last report fails a transfer that succeeded, and a failed
  // transfer keeps its own error.
  using BLBCompletionCallback = std::function<void(bool success, std::optional<Error> error)>;
  using BLBDataCompletionCallback = std::function<void(BLBData data, std::optional<Error> error)>;
  using BLBProgressCallback = std::function<void(float fraction)>;
  CancellationTokenSource uploadData_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
      BLBData data, std::optional<std::string> contentType, HttpHeaders objectMeta, std::string bucketName,
      std::string objectKey, BLBCompletionCallback onCompleted, BLBProgressCallback onProgress);
  CancellationTokenSource downloadToDataFromBucket_objectKey_onCompleted_onProgress(
      std::string bucketName, std::string objectKey, BLBDataCompletionCallback onCompleted,
      BLBProgressCallback onProgress);
  CancellationTokenSource downloadToFileFromBucket_objectKey_toFile_onCompleted_onProgress(
      std::string bucketName, std::string objectKey, std::string filePath, BLBCompletionCallback onCompleted,
      BLBProgressCallback onProgress);
  void deleteObjectInBucket_objectKey_onCompleted(std::string bucketName, std::string objectKey,
                                                  BLBCompletionCallback onCompleted);
  CancellationTokenSource uploadFile_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
      std::string filePath, std::optional<std::string> contentType, HttpHeaders objectMeta, std::string bucketName,
      std::string objectKey, BLBCompletionCallback onCompleted, BLBProgressCallback onProgress);
  // A resumable upload whose record lives in the application's caches folder and survives cancellation, so that a
  // later call for the same file continues it. Prepares on the calling thread; cancellation takes effect at the
  // upload's next progress report.
  CancellationTokenSource
  resumableUploadFile_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
      std::string filePath, std::optional<std::string> contentType, HttpHeaders objectMeta, std::string bucketName,
      std::string objectKey, BLBCompletionCallback onCompleted, BLBProgressCallback onProgress);

  // Sends a HEAD for the object and blocks until it has an answer: true when it exists; false for a missing object
  // (error left as it is); false with the failure stored in error (when given) for any other failure. May be called
  // from another transfer's callbacks: they hold up only their own transfer while it waits.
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

  // The whole-file uploads (BLBClient_MultipartUpload.cc). Checks give a failure, or nothing when they pass.
  AsyncTask<std::shared_ptr<BLBResumableUploadResult>> multipartUpload_resumable_sequential(
      std::shared_ptr<BLBMultipartUploadRequest> request, bool resumable, bool sequential);
  void checkRequestCrc64Setting(BLBMultipartUploadRequest& request) const;
  static std::optional<Error> preChecksForRequest(const BLBMultipartUploadRequest& request);
  std::optional<Error> runWholeFileUpload(BLBWholeFileUploadRun& run);
  std::optional<Error> upload(BLBWholeFileUploadRun& run);
  std::optional<Error> sequentialUpload(BLBWholeFileUploadRun& run);
  // Sends one part and records it (size: recordedSize) under lock(); a 409 answer is passed over. The failure,
  // which is also kept as the run's first part failure.
  std::optional<Error> executePartUpload(BLBWholeFileUploadRun& run, int32_t partNumber, BLBData partData,
                                         int64_t recordedSize);
  std::optional<Error> processCompleteMultipartUpload(BLBWholeFileUploadRun& run, uint64_t clientCrc64);

  // The records of resumable uploads and the abort (BLBClient_ResumableRecord.cc).
  std::optional<Error> resumeFromRecord(BLBWholeFileUploadRun& run);
  std::optional<Error> processListParts(BLBWholeFileUploadRun& run);
  std::optional<Error> processResumableInitMultipartUpload(BLBWholeFileUploadRun& run);
  AsyncTask<std::shared_ptr<BLBAbortMultipartUploadResult>> abortMultipartUpload_sequential_resumable(
      const BLBMultipartUploadRequest& request, bool sequential, bool resumable);

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string endpoint_;
  std::shared_ptr<BLBNetworking> networking_;
  std::shared_ptr<BLBCredentialProvider> credentialProvider_;
  std::shared_ptr<BLBClientConfiguration> clientConfiguration_;

  const std::shared_ptr<OperationQueue> blbOperationExecutor_;
};

}  // namespace doridoraz
