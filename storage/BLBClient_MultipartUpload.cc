// The whole-file uploads of the storage client: checks, part sizing, the parallel and sequential roads of parts and
// the completion with its CRC-64 check.
#include <algorithm>
#include <condition_variable>

#include "platform/atomic_file.h"
#include "platform/operation_queue.h"
#include "storage/BLBClient.h"
#include "storage/BLBClientConfiguration.h"
#include "storage/BLBError.h"
#include "storage/BLBLog.h"
#include "storage/BLBUtil.h"
#include "storage/NSString_BLB.h"
#include "storage/blb_file_reader.h"
#include "storage/blb_host_callback.h"
#include "storage/blb_log_masking.h"
#include "storage/blb_resumable_record.h"
#include "storage/blb_task_error.h"
#include "storage/blb_whole_file_upload.h"

namespace doridoraz {

namespace {

using UploadResult = std::shared_ptr<BLBResumableUploadResult>;

// Smallest part size preChecksForRequest accepts: 102400 passes, 102399 fails with
// kPartSizeTooSmall.
constexpr uint64_t kSmallestPartSize = 102400;
// Width of the part queue and bound of PartSlots. At most five parts are queued or running while
// the producer reads a sixth.
constexpr unsigned kPartQueueWidth = 5;

Error invalidArgument(const char* message) {
  return blbClientError(BLBClientErrorCode::kInvalidArgument, message);
}

// Gives an empty path when the request has no file URL, and preChecksForRequest then fails it with
// kCheckUploadingFileUrl.
std::string uploadingPath(const BLBMultipartUploadRequest& request) {
  return request.uploadingFileURL ? pathOfFileUrl(*request.uploadingFileURL) : "";
}

// Holds the parallel road's producer while kPartQueueWidth parts are queued or running.
class PartSlots {
 public:
  // Waits until fewer than kPartQueueWidth slots are in use, then claims one. The predicate form
  // re-checks the count after every wakeup.
  void take() {
    std::unique_lock<std::mutex> lock(mu_);
    freed_.wait(lock, [&] { return inUse_ < kPartQueueWidth; });
    ++inUse_;
  }
  // Lowers the count under the lock but notifies after releasing it, so a woken producer does not
  // block again on mu_.
  void give() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      --inUse_;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  // Number of parts read and handed on whose upload has not yet ended.
  unsigned inUse_ = 0;  // guarded by mu_
};

// A missing file is not an error. A failed removal is only logged through failureFormat and never
// fails the caller.
void deleteFileLogged(const std::string& path, const char* failureFormat) {
  if (!fileExistsAtPath(path)) {
    return;
  }
  if (Result removed = removeFile(path); !removed.ok()) {
    blbLogError(failureFormat, removed.message());
  }
}

// Deletes a part-info file and the temporary files that writes of it killed on their way left: an upload that ends
// never writes its file again, so no later write would take them away.
void deletePartInfosLogged(const std::string& path) {
  // A failure here is logged only; completion or abort goes on.
  if (Result removed = removeFileAndLeftovers(path); !removed.ok()) {
    blbLogError("delete localPartInfosPath failed!Error: %s", removed.message());
  }
}

// True only for a present, non-empty string of ASCII digits: "123" passes, while "" and "12a"
// fail, so an odd remote CRC skips the comparison instead of being parsed.
bool readsAsUnsignedDecimal(const std::optional<std::string>& text) {
  return text && !text->empty() && text->find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// Neither resumable nor sequential, so a plain BLBMultipartUploadRequest is accepted.
AsyncTask<UploadResult> BLBClient::multipartUpload(std::shared_ptr<BLBMultipartUploadRequest> request) {
  return multipartUpload_resumable_sequential(std::move(request), false, false);
}

// Parallel road with a resume record; needs a BLBResumableUploadRequest.
AsyncTask<UploadResult> BLBClient::resumableUpload(std::shared_ptr<BLBMultipartUploadRequest> request) {
  return multipartUpload_resumable_sequential(std::move(request), true, false);
}

// Sequential implies resumable, so both flags are set.
AsyncTask<UploadResult> BLBClient::sequentialMultipartUpload(std::shared_ptr<BLBMultipartUploadRequest> request) {
  return multipartUpload_resumable_sequential(std::move(request), true, true);
}

AsyncTask<UploadResult> BLBClient::multipartUpload_resumable_sequential(
    std::shared_ptr<BLBMultipartUploadRequest> request, bool resumable, bool sequential) {
  // The cast yields nullptr for a plain request, so the resumable and sequential roads reject it.
  // All checks up to the continuation run on the calling thread, so a bad request gets an already
  // failed task and sends nothing.
  auto* resumableRequest = dynamic_cast<BLBResumableUploadRequest*>(request.get());
  if (!request || ((resumable || sequential) && resumableRequest == nullptr)) {
    return AsyncTask<UploadResult>::fromError(invalidArgument(BLBErrorMessage::kWrongResumableRequest));
  }
  // Resolves the CRC flag into the request before the checks, so every later step sees kOpen or
  // kClosed.
  checkRequestCrc64Setting(*request);
  if (std::optional<Error> failure = preChecksForRequest(*request)) {
    return AsyncTask<UploadResult>::fromError(std::move(*failure));
  }
  // The run carries the upload's state between steps and is shared with the continuation, which
  // keeps it alive.
  auto run = std::make_shared<BLBWholeFileUploadRun>();
  run->request = std::move(request);
  run->resumableRequest = resumableRequest;
  run->resumable = resumable;
  run->sequential = sequential;
  run->filePath = uploadingPath(*run->request);
  // The upload itself runs as a continuation on blbOperationExecutor_, so the caller gets the task
  // at once.
  return AsyncTask<>::fromResult(NoResult{}).continueWith(
      [this, run](const AsyncTask<>&) {
        std::optional<Error> failure = runWholeFileUpload(*run);
        // Let go before the task ends, so that a run its ending starts finds the record free.
        run->recordHold.reset();
        if (failure) {
          return AsyncTask<UploadResult>::fromError(std::move(*failure));
        }
        return AsyncTask<UploadResult>::fromResult(run->result);
      },
      blbOperationExecutor_);
}

void BLBClient::checkRequestCrc64Setting(BLBMultipartUploadRequest& request) const {
  // Only kUnset is resolved: kOpen when a configuration exists and allows CRC-64 checks, otherwise
  // kClosed. A flag set by the caller is kept.
  if (request.crcFlag == BLBRequestCRCFlag::kUnset) {
    const std::shared_ptr<BLBClientConfiguration> configuration = clientConfiguration();
    request.crcFlag = configuration && configuration->crc64Verifiable() ? BLBRequestCRCFlag::kOpen
                                                                        : BLBRequestCRCFlag::kClosed;
  }
}

// The checks run in a fixed order (path, size, empty file, key, bucket, part size) and the first
// failure is returned. A file whose size cannot be read gives the file-system error, for example
// ENOENT for a missing file.
std::optional<Error> BLBClient::preChecksForRequest(const BLBMultipartUploadRequest& request) {
  // checkFileSizeWithRequest:
  const std::string path = uploadingPath(request);
  if (!blb_isNotEmpty(std::string_view(path))) {
    return invalidArgument(BLBErrorMessage::kCheckUploadingFileUrl);
  }
  Expected<uint64_t> size = fileSizeAtPath(path);
  if (!size.ok()) {
    return fileSystemError(size.result());
  }
  if (*size == 0) {
    return invalidArgument(BLBErrorMessage::kEmptyFile);
  }
  // checkNecessaryParamsOfRequest:
  if (!blb_isNotEmpty(request.objectKey)) {
    return invalidArgument(BLBErrorMessage::kNoObjectKeyForUpload);
  }
  if (!blb_isNotEmpty(request.bucketName)) {
    return invalidArgument(BLBErrorMessage::kNoBucketNameForUpload);
  }
  // checkPartSizeForRequest:
  if (request.partSize < kSmallestPartSize) {
    return invalidArgument(BLBErrorMessage::kPartSizeTooSmall);
  }
  return std::nullopt;
}

std::optional<Error> BLBClient::runWholeFileUpload(BLBWholeFileUploadRun& run) {
  BLBMultipartUploadRequest& request = *run.request;
  Expected<uint64_t> size = fileSizeAtPath(run.filePath);
  if (!size.ok()) {
    return fileSystemError(size.result());
  }
  run.fileSize = *size;
  // Returns the part count and may enlarge request.partSize in place so that no more than 5000
  // parts are needed. For example, 1000000003 bytes at 102400 become 5000 parts of 200000, the
  // last holding 200003.
  run.partCount = blb_judgePartSize(request.partSize, run.fileSize);
  // A cancel seen here sends nothing at all.
  if (request.isCancelled()) {
    return cancelError();
  }
  if (run.resumable) {
    if (std::optional<Error> failure = resumeFromRecord(run)) {
      return failure;
    }
  }
  // With no id from a resumed record, a new upload is started on the service.
  if (!blb_isNotEmpty(run.uploadId)) {
    if (std::optional<Error> failure = processResumableInitMultipartUpload(run)) {
      return failure;
    }
  }
  // Copied into the request so the caller can see which upload id was used.
  request.uploadId = run.uploadId;

  // Only a resumable request that opted out of deleteUploadIdOnCancelling keeps its service upload
  // after a cancel or failure.
  const bool keepsUploadOnCancel = run.resumable && !run.resumableRequest->deleteUploadIdOnCancelling;
  // A plain multipart upload cannot be resumed: whatever ends it early also aborts it, so that no upload is left
  // on the service.
  auto abortRun = [&] {
    // The abort's own failure is discarded, so the error that ended the run is the one returned.
    blbFailureOf(abortMultipartUpload_sequential_resumable(request, run.sequential, run.resumable));
    // A non-resumable run's part infos are never read again, so they go with the aborted upload.
    if (!run.resumable && request.crcFlag == BLBRequestCRCFlag::kOpen) {
      deletePartInfosLogged(blb_partInfosFilePath(*run.uploadId));
    }
  };
  if (request.isCancelled()) {
    if (!keepsUploadOnCancel) {
      abortRun();
    }
    return cancelError();
  }
  std::optional<Error> roadFailure = run.sequential ? sequentialUpload(run) : upload(run);
  if (roadFailure) {
    // A kFileWriteFailed error aborts even a run that would otherwise keep its upload.
    if (!keepsUploadOnCancel || roadFailure->code == BLBClientErrorCode::kFileWriteFailed) {
      abortRun();
    }
    return roadFailure;
  }
  // The parallel road appends parts in the order they finish. The completion list and the CRC
  // combination both need part-number order.
  std::sort(run.uploadedParts.begin(), run.uploadedParts.end(),
            [](const BLBPartInfo& a, const BLBPartInfo& b) { return a.partNum < b.partNum; });
  // Combines the part CRCs in number order starting from 0. For example, parts of 262144, 262144,
  // 262144 and 1 bytes combine to the CRC-64 of the whole file. It stays 0 when the flag is
  // closed.
  uint64_t clientCrc64 = 0;
  if (request.crcFlag == BLBRequestCRCFlag::kOpen) {
    for (const BLBPartInfo& part : run.uploadedParts) {
      clientCrc64 =
          BLBUtil::crc64ForCombineCRC1_CRC2_length(clientCrc64, part.crc64, static_cast<size_t>(part.size));
    }
  }
  std::optional<Error> completionFailure = processCompleteMultipartUpload(run, clientCrc64);
  // A CRC mismatch is reported only after a successful completion, so there is no upload left to
  // abort.
  if (completionFailure && !run.resumable &&
      !isBLBClientError(*completionFailure, BLBClientErrorCode::kCrc64Mismatch)) {
    abortRun();  // nothing could complete it later
  }
  return completionFailure;
}

// The producer reads each part on this thread and hands it to the queue, where at most
// kPartQueueWidth uploads run. Workers report through run.partFailure rather than a return value.
std::optional<Error> BLBClient::upload(BLBWholeFileUploadRun& run) {
  BLBMultipartUploadRequest& request = *run.request;
  if (request.crcFlag == BLBRequestCRCFlag::kOpen) {
    // Starts from the part infos stored for this upload id, or an empty dictionary.
    run.localPartInfos = blb_localPartInfosDictoryWithUploadId(*run.uploadId).value_or(PlistValue::Dictionary{});
  }
  BLBFileReader reader(run.filePath);
  if (!reader.openResult().ok()) {
    return fileSystemError(reader.openResult());
  }
  OperationQueue queue("blb.parts", kPartQueueWidth);
  PartSlots slots;
  std::optional<Error> readFailure;
  for (uint64_t number = 1; number <= run.partCount; ++number) {
    // A progress callback that threw ends the upload as a cancel does: no further part is sent.
    if (request.isCancelled() || run.hostCallbackThrew.load()) {
      queue.cancelAllOperations();
      break;
    }
    const auto partNumber = static_cast<int32_t>(number);
    // Parts the run already counts as uploaded are neither read nor sent.
    if (run.alreadyUploadedIndex.count(partNumber) != 0) {
      continue;
    }
    // A slot is claimed before reading, so no more than kPartQueueWidth part buffers wait at once.
    slots.take();
    const auto [start, length] = blb_partRange(run, number);
    auto data = std::make_shared<std::string>();
    if (Result read = reader.readAt(start, static_cast<size_t>(length), *data); !read.ok()) {
      // Returns the slot this part will never use; parts already queued still finish before the
      // wait below ends.
      slots.give();
      readFailure = fileSystemError(read);
      break;
    }
    // The operation refers to run and slots by reference, so the wait below must stay before this
    // method returns.
    queue.addOperation([this, &run, &slots, partNumber, data = BLBData(std::move(data))] {
      executePartUpload(run, partNumber, data, static_cast<int64_t>(data->size()));
      // Freed whether the part succeeded or failed, so the producer can go on or reach the wait.
      slots.give();
    });
  }
  queue.waitUntilAllOperationsAreFinished();
  // Workers write partFailure under the same lock.
  std::lock_guard<std::mutex> guard(lock());
  // The first part failure takes precedence over a read failure, and both over a cancel.
  if (run.partFailure) {
    return run.partFailure;
  }
  if (readFailure) {
    return readFailure;
  }
  // A cancel during the last parts still fails the road, so nothing is completed.
  return request.isCancelled() ? std::optional<Error>(cancelError()) : std::nullopt;
}

// Sends one part at a time, in number order, on the executor thread. The first failure ends the
// road at once, including an error from a throwing progress callback.
std::optional<Error> BLBClient::sequentialUpload(BLBWholeFileUploadRun& run) {
  BLBMultipartUploadRequest& request = *run.request;
  if (request.crcFlag == BLBRequestCRCFlag::kOpen) {
    run.localPartInfos = blb_localPartInfosDictoryWithUploadId(*run.uploadId).value_or(PlistValue::Dictionary{});
  }
  if (run.partCount == 0) {
    return std::nullopt;
  }
  BLBFileReader reader(run.filePath);
  if (!reader.openResult().ok()) {
    return fileSystemError(reader.openResult());
  }
  for (uint64_t number = 1; number <= run.partCount; ++number) {
    const auto partNumber = static_cast<int32_t>(number);
    if (run.alreadyUploadedIndex.count(partNumber) != 0) {
      continue;
    }
    const auto [start, length] = blb_partRange(run, number);
    auto data = std::make_shared<std::string>();
    if (Result read = reader.readAt(start, static_cast<size_t>(length), *data); !read.ok()) {
      return fileSystemError(read);
    }
    // Checked after the read and before the send, so a cancel stops the next request.
    if (request.isCancelled()) {
      return cancelError();
    }
    if (std::optional<Error> failure =
            executePartUpload(run, partNumber, BLBData(std::move(data)), static_cast<int64_t>(length))) {
      return failure;
    }
  }
  return std::nullopt;
}

// Builds a part request with the MD5 of its data and sends it. It records the part's info, stored
// part infos and progress under lock(), because parallel workers share run.
std::optional<Error> BLBClient::executePartUpload(BLBWholeFileUploadRun& run, int32_t partNumber, BLBData partData,
                                                  int64_t recordedSize) {
  const BLBMultipartUploadRequest& request = *run.request;
  BLBUploadPartRequest part;
  part.bucketName = request.bucketName;
  part.objectkey = request.objectKey;
  part.partNumber = partNumber;
  part.uploadId = run.uploadId;
  part.uploadPartData = partData;
  part.contentMd5 = BLBUtil::base64Md5ForData(*partData);
  part.crcFlag = request.crcFlag;
  AsyncTask<std::shared_ptr<BLBUploadPartResult>> sent = uploadPart(part);
  if (std::optional<Error> failure = blbFailureOf(sent)) {
    // A 409 is treated as no error but records no info, so the part is left out of the completion
    // list.
    if (isBLBServerError(*failure, -409)) {
      return std::nullopt;
    }
    std::lock_guard<std::mutex> guard(lock());
    // Keeps the first failure only; later workers do not overwrite it.
    if (!run.partFailure) {
      run.partFailure = failure;
    }
    return failure;
  }
  const std::shared_ptr<BLBUploadPartResult>& result = sent.result();
  // A missing remote CRC is logged and recorded as 0 in the part info.
  const std::optional<std::string> remoteCrc = result ? result->remoteCRC64ecma : std::nullopt;
  if (!remoteCrc) {
    blbLogError("multipart upload error with nil remote crc64!");
  }
  const BLBPartInfo info = BLBPartInfo::partInfoWithPartNum_eTag_size_crc64(
      partNumber, result && result->eTag ? *result->eTag : "", recordedSize,
      remoteCrc ? blb_unsignedLongLongValue(*remoteCrc) : 0);
  // Serializes the shared run fields and the progress callback, so the callback never runs on two
  // workers at once.
  std::lock_guard<std::mutex> guard(lock());
  run.uploadedParts.push_back(info);
  if (request.crcFlag == BLBRequestCRCFlag::kOpen) {
    blb_processForLocalPartInfos(run.localPartInfos, info);
    (void)blb_persistencePartInfos(run.localPartInfos, *run.uploadId);  // logged; the upload goes on without it
  }
  // Counts bytes sent so far: after two parts of 262144 bytes it is 524288.
  run.uploadedLength += static_cast<uint64_t>(partData->size());
  // After one throw the callback is not called again, even by workers already running.
  if (request.uploadProgress && !run.hostCallbackThrew.load()) {
    // Returns an Error when the callback throws, and that ends the upload as the part failure.
    if (std::optional<Error> thrown =
            blbCallHost(request.uploadProgress, static_cast<int64_t>(partData->size()),
                        static_cast<int64_t>(run.uploadedLength), static_cast<int64_t>(run.fileSize))) {
      run.hostCallbackThrew.store(true);
      if (!run.partFailure) {
        run.partFailure = thrown;
      }
      return thrown;
    }
  }
  return std::nullopt;
}

// Completes the upload with the sorted part list, then deletes the local files that named it. With
// CRC checks on, it compares the service's whole-object CRC-64 with the client's.
std::optional<Error> BLBClient::processCompleteMultipartUpload(BLBWholeFileUploadRun& run, uint64_t clientCrc64) {
  const BLBMultipartUploadRequest& request = *run.request;
  BLBCompleteMultipartUploadRequest complete;
  complete.bucketName = request.bucketName;
  complete.objectKey = request.objectKey;
  complete.uploadId = run.uploadId;
  complete.partInfos = run.uploadedParts;
  complete.crcFlag = request.crcFlag;
  complete.contentSHA1 = request.contentSHA1;
  complete.completeMetaHeader = request.completeMetaHeader;
  complete.callbackParam = request.callbackParam;
  complete.callbackVar = request.callbackVar;
  AsyncTask<std::shared_ptr<BLBCompleteMultipartUploadResult>> completed = completeMultipartUpload(complete);
  // Returns before any file is deleted, so a resumable run keeps its record and part infos for the
  // next run.
  if (std::optional<Error> failure = blbFailureOf(completed)) {
    if (BLBLog::isLogEnable()) {
      blbLogVerbose("completeTask.error %s: ", blbMaskedErrorDescription(*failure));
    }
    return failure;
  }
  // The part infos go before the record that names them: a run killed in between leaves the record, whose next run
  // finds its upload gone and starts over, never part infos that nothing names.
  if (run.localPartInfosPath) {
    deletePartInfosLogged(*run.localPartInfosPath);
  }
  // The part infos of the id that completed, also when the run did not resume: nothing reads them again.
  if (request.crcFlag == BLBRequestCRCFlag::kOpen) {
    deletePartInfosLogged(blb_partInfosFilePath(*run.uploadId));
  }
  // The record goes last, after the part infos it names.
  if (run.recordFilePath) {
    deleteFileLogged(*run.recordFilePath, "delete localUploadIdPath failed!Error: %s");
  }
  const std::shared_ptr<BLBCompleteMultipartUploadResult>& done = completed.result();
  // Runs after the object already exists and the local files are gone. A mismatch therefore fails
  // a call whose object was completed.
  if (request.crcFlag == BLBRequestCRCFlag::kOpen && done && readsAsUnsignedDecimal(done->remoteCRC64ecma)) {
    const uint64_t remoteCrc64 = blb_unsignedLongLongValue(*done->remoteCRC64ecma);
    blbLogVerbose("resumableUpload local_crc64 %llu", static_cast<unsigned long long>(clientCrc64));
    blbLogVerbose("resumableUpload remote_crc64 %llu", static_cast<unsigned long long>(remoteCrc64));
    if (remoteCrc64 != clientCrc64) {
      return blbClientError(BLBClientErrorCode::kCrc64Mismatch, "local_crc64(" + std::to_string(clientCrc64) +
                                                                    ") is not equal to remote_crc64(" +
                                                                    std::to_string(remoteCrc64) + ")!");
    }
  }
  // Without a completion result, the caller gets a result with default fields.
  run.result = std::make_shared<BLBResumableUploadResult>();
  if (done) {
    run.result->requestId = done->requestId;
    run.result->httpResponseCode = done->httpResponseCode;
    run.result->httpResponseHeaderFields = done->httpResponseHeaderFields;
    run.result->serverReturnJsonString = done->serverReturnJsonString;
  }
  return std::nullopt;
}

}  // namespace doridoraz
