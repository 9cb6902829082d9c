// The callback-style calls of the storage client: plain values in, a completion and a progress callback out, and a
// cancellation source to stop the transfer.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/data_root.h"
#include "storage/BLBClient.h"
#include "storage/BLBError.h"
#include "storage/BLBLog.h"
#include "storage/blb_file_reader.h"
#include "storage/blb_host_callback.h"
#include "storage/blb_task_error.h"

namespace doridoraz {

namespace {

// The application's progress callback of one call. Once it has thrown it is never called again: not by the rest of
// the transfer, nor for the report of 1.0 when the transfer is over. Shared by the transfer's callbacks and the
// call's last step; a whole-file upload reports from its parts' threads, one at a time.
class ProgressReports {
 public:
  explicit ProgressReports(BLBClient::BLBProgressCallback onProgress) : onProgress_(std::move(onProgress)) {}
  ProgressReports(const ProgressReports&) = delete;
  ProgressReports& operator=(const ProgressReports&) = delete;

  // Passes fraction on, unless the callback threw before. What it throws goes on to the caller, which ends the
  // transfer with it.
  void report(float fraction) {
    if (threw_.load()) {
      return;
    }
    try {
      onProgress_(fraction);
    } catch (...) {
      threw_.store(true);
      throw;
    }
  }
  bool empty() const { return !onProgress_; }

 private:
  const BLBClient::BLBProgressCallback onProgress_;
  std::atomic<bool> threw_{false};
};

// Reports bytes so far over bytes expected; a report without a known total (0 or less) is not passed on.
BLBNetworkingProgressBlock fractionAdapter(std::shared_ptr<ProgressReports> reports) {
  return [reports = std::move(reports)](int64_t, int64_t totalBytes, int64_t totalBytesExpected) {
    if (totalBytesExpected > 0) {
      reports->report(static_cast<float>(totalBytes) / static_cast<float>(totalBytesExpected));
    }
  };
}

// Runs one transfer on executor for a request made by make: the source cancels it, progress ends with 1.0 whatever
// the outcome (unless the progress callback threw), and complete gets the finished task.
template <typename Request, typename R>
void runTransfer(const ExecutorPtr& executor, const CancellationTokenSource& source,
                 std::function<std::shared_ptr<Request>()> make,
                 std::function<AsyncTask<std::shared_ptr<R>>(Request&)> start, std::shared_ptr<ProgressReports> reports,
                 std::function<void(const AsyncTask<std::shared_ptr<R>>&)> complete) {
  AsyncTask<>::fromResult(NoResult{})
      .continueWith(
          [=](const AsyncTask<>&) {
            std::shared_ptr<Request> request = make();
            std::weak_ptr<Request> weak = request;
            CancellationTokenRegistration registration = source.token().registerCancellationObserver([weak] {
              if (std::shared_ptr<Request> running = weak.lock()) {
                running->cancel();
              }
            });
            AsyncTask<std::shared_ptr<R>> task = start(*request);
            task.waitUntilFinished();
            registration.dispose();
            // A callback that threw during the transfer has ended it, and report() calls it no more.
            if (!reports->empty()) {
              // A last report that throws fails a transfer that succeeded; a failed one keeps its own error.
              if (std::optional<Error> thrown = blbCallHost([&reports] { reports->report(1.0f); });
                  thrown && task.isSucceeded()) {
                return AsyncTask<std::shared_ptr<R>>::fromError(std::move(*thrown));
              }
            }
            return task;
          },
          executor)
      .continueWith([complete](const AsyncTask<std::shared_ptr<R>>& done) { complete(done); });
}

template <typename R>
std::function<void(const AsyncTask<std::shared_ptr<R>>&)> boolCompletion(BLBClient::BLBCompletionCallback onCompleted) {
  return [onCompleted = std::move(onCompleted)](const AsyncTask<std::shared_ptr<R>>& done) {
    if (done.isSucceeded()) {
      onCompleted(true, std::nullopt);
    } else {
      onCompleted(false, blbErrorOfFailedTask(done));
    }
  };
}

}  // namespace

CancellationTokenSource
BLBClient::uploadData_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
    BLBData data, std::optional<std::string> contentType, HttpHeaders objectMeta, std::string bucketName,
    std::string objectKey, BLBCompletionCallback onCompleted, BLBProgressCallback onProgress) {
  CancellationTokenSource source;
  auto reports = std::make_shared<ProgressReports>(std::move(onProgress));
  runTransfer<BLBPutObjectRequest, BLBPutObjectResult>(
      blbOperationExecutor_, source,
      [=] {
        auto request = std::make_shared<BLBPutObjectRequest>();
        request->bucketName = bucketName;
        request->objectKey = objectKey;
        request->objectMeta = objectMeta;
        request->uploadingData = data;
        request->contentType = contentType;
        request->uploadProgress = fractionAdapter(reports);
        return request;
      },
      [this](BLBPutObjectRequest& request) { return putObject(request); }, reports,
      boolCompletion<BLBPutObjectResult>(std::move(onCompleted)));
  return source;
}

CancellationTokenSource BLBClient::downloadToDataFromBucket_objectKey_onCompleted_onProgress(
    std::string bucketName, std::string objectKey, BLBDataCompletionCallback onCompleted,
    BLBProgressCallback onProgress) {
  CancellationTokenSource source;
  auto reports = std::make_shared<ProgressReports>(std::move(onProgress));
  runTransfer<BLBGetObjectRequest, BLBGetObjectResult>(
      blbOperationExecutor_, source,
      [=] {
        auto request = std::make_shared<BLBGetObjectRequest>();
        request->bucketName = bucketName;
        request->objectKey = objectKey;
        request->downloadProgress = fractionAdapter(reports);
        return request;
      },
      [this](BLBGetObjectRequest& request) { return getObject(request); }, reports,
      [onCompleted = std::move(onCompleted)](const AsyncTask<std::shared_ptr<BLBGetObjectResult>>& done) {
        if (done.isSucceeded()) {
          onCompleted(done.result() ? done.result()->downloadedData : nullptr, std::nullopt);
        } else {
          onCompleted(nullptr, blbErrorOfFailedTask(done));
        }
      });
  return source;
}

CancellationTokenSource BLBClient::downloadToFileFromBucket_objectKey_toFile_onCompleted_onProgress(
    std::string bucketName, std::string objectKey, std::string filePath, BLBCompletionCallback onCompleted,
    BLBProgressCallback onProgress) {
  CancellationTokenSource source;
  auto reports = std::make_shared<ProgressReports>(std::move(onProgress));
  runTransfer<BLBGetObjectRequest, BLBGetObjectResult>(
      blbOperationExecutor_, source,
      [=] {
        auto request = std::make_shared<BLBGetObjectRequest>();
        request->bucketName = bucketName;
        request->objectKey = objectKey;
        request->downloadToFileURL = filePath;
        request->downloadProgress = fractionAdapter(reports);
        return request;
      },
      [this](BLBGetObjectRequest& request) { return getObject(request); }, reports,
      boolCompletion<BLBGetObjectResult>(std::move(onCompleted)));
  return source;
}

void BLBClient::deleteObjectInBucket_objectKey_onCompleted(std::string bucketName, std::string objectKey,
                                                           BLBCompletionCallback onCompleted) {
  AsyncTask<>::fromResult(NoResult{})
      .continueWith(
          [this, bucketName, objectKey](const AsyncTask<>&) {
            BLBDeleteObjectRequest request;
            request.bucketName = bucketName;
            request.objectKey = objectKey;
            AsyncTask<std::shared_ptr<BLBDeleteObjectResult>> task = deleteObject(request);
            task.waitUntilFinished();
            return task;
          },
          blbOperationExecutor_)
      .continueWith(boolCompletion<BLBDeleteObjectResult>(std::move(onCompleted)));
}

CancellationTokenSource
BLBClient::uploadFile_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
    std::string filePath, std::optional<std::string> contentType, HttpHeaders objectMeta, std::string bucketName,
    std::string objectKey, BLBCompletionCallback onCompleted, BLBProgressCallback onProgress) {
  CancellationTokenSource source;
  auto reports = std::make_shared<ProgressReports>(std::move(onProgress));
  runTransfer<BLBPutObjectRequest, BLBPutObjectResult>(
      blbOperationExecutor_, source,
      [=] {
        auto request = std::make_shared<BLBPutObjectRequest>();
        request->bucketName = bucketName;
        request->objectKey = objectKey;
        request->objectMeta = objectMeta;
        request->uploadingFileURL = filePath;
        request->contentType = contentType;
        request->uploadProgress = fractionAdapter(reports);
        return request;
      },
      [this](BLBPutObjectRequest& request) { return putObject(request); }, reports,
      boolCompletion<BLBPutObjectResult>(std::move(onCompleted)));
  return source;
}

CancellationTokenSource
BLBClient::resumableUploadFile_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
    std::string filePath, std::optional<std::string> contentType, HttpHeaders objectMeta, std::string bucketName,
    std::string objectKey, BLBCompletionCallback onCompleted, BLBProgressCallback onProgress) {
  using UploadResult = std::shared_ptr<BLBResumableUploadResult>;
  CancellationTokenSource source;
  auto reports = std::make_shared<ProgressReports>(std::move(onProgress));
  AsyncTask<>::fromResult(NoResult{})
      .continueWith([=, this](const AsyncTask<>&) {
        // The file's modification date is read first: a file that cannot be read ends the call here.
        struct stat st {};
        if (::stat(filePath.c_str(), &st) != 0) {
          return AsyncTask<UploadResult>::fromError(fileSystemError(Result::fromErrno("stat", errno)));
        }
        // The record's folder, looked for at each call: a data root that cannot be reached now fails this call alone.
        Expected<std::string> caches = cachesDirectory();
        if (!caches.ok()) {
          return AsyncTask<UploadResult>::fromError(fileSystemError(caches.result()));
        }
        auto request = std::make_shared<BLBResumableUploadRequest>();
        request->bucketName = bucketName;
        request->deleteUploadIdOnCancelling = false;
        request->contentType = contentType;
        request->completeMetaHeader = objectMeta;
        request->recordDirectoryPath = *caches;
        request->uploadingFileURL = filePath;
        request->objectKey = objectKey;
        std::weak_ptr<BLBResumableUploadRequest> weak = request;
        request->uploadProgress = [reports, source, weak](int64_t bytes, int64_t totalBytes,
                                                          int64_t totalBytesExpected) {
          if (totalBytesExpected > 0) {
            reports->report(static_cast<float>(totalBytes) / static_cast<float>(totalBytesExpected));
          }
          if (source.isCancellationRequested()) {
            if (std::shared_ptr<BLBResumableUploadRequest> running = weak.lock()) {
              running->cancel();
            }
          }
          if (BLBLog::isLogEnable()) {
            std::fprintf(stderr, "[Debug]: %lld %lld %lld\n", static_cast<long long>(bytes),
                         static_cast<long long>(totalBytes), static_cast<long long>(totalBytesExpected));
          }
        };
        return resumableUpload(request);
      })
      .continueWith([onCompleted = std::move(onCompleted)](const AsyncTask<UploadResult>& done) {
        if (done.isCancelled()) {
          onCompleted(false, blbClientError(BLBClientErrorCode::kCancelled, BLBErrorMessage::kTaskIsCancelled));
        } else if (done.isSucceeded()) {
          onCompleted(true, std::nullopt);
        } else {
          onCompleted(false, blbErrorOfFailedTask(done));
        }
      });
  return source;
}

}  // namespace doridoraz
