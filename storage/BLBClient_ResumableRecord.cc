// The records of resumable uploads: resuming from the record and the parts the service holds, starting an upload
// with its record, and the abort.
#include <cerrno>

#include "platform/atomic_file.h"
#include "storage/BLBClient.h"
#include "storage/BLBError.h"
#include "storage/BLBLog.h"
#include "storage/BLBUtil.h"
#include "storage/NSMutableData_BLB_CRC.h"
#include "storage/NSString_BLB.h"
#include "storage/blb_file_reader.h"
#include "storage/blb_host_callback.h"
#include "storage/blb_resumable_record.h"
#include "storage/blb_task_error.h"
#include "storage/blb_whole_file_upload.h"

namespace doridoraz {

namespace {

using AbortResult = std::shared_ptr<BLBAbortMultipartUploadResult>;

// An upload id is a few dozen characters: a record file longer than this holds none.
constexpr size_t kLongestRecord = 4096;

std::optional<std::string> recordDirectoryOf(const BLBMultipartUploadRequest& request) {
  const auto* resumable = dynamic_cast<const BLBResumableUploadRequest*>(&request);
  if (resumable == nullptr || !blb_isNotEmpty(resumable->recordDirectoryPath)) {
    return std::nullopt;
  }
  return resumable->recordDirectoryPath;
}

std::string recordFilePathOf(const std::string& directory, const BLBMultipartUploadRequest& request,
                             const std::string& md5String, bool sequential) {
  return blb_stringByAppendingPathComponentForURL(
      directory, blb_recordFileName(md5String, request.bucketName.value_or(""), request.objectKey.value_or(""),
                                    request.partSize, sequential, request.crcFlag == BLBRequestCRCFlag::kOpen));
}

// The upper-case hexadecimal MD5 of the upload's file; the reason when the file cannot be read.
Expected<std::string> fileMd5Of(const BLBMultipartUploadRequest& request) {
  const std::string path = request.uploadingFileURL ? pathOfFileUrl(*request.uploadingFileURL) : "";
  if (std::optional<std::string> md5 = BLBUtil::fileMD5String(path)) {
    return *md5;
  }
  BLBFileReader reader(path);
  return reader.openResult().ok() ? Result::failure(Result::kGeneric, "read: the file cannot be read")
                                  : reader.openResult();
}

// The upload id that the record file at path holds. The record's name is easy to foresee, and its folder may be one
// that others can write in: what is found there and is not a regular file (a link, a pipe) is no record of ours, so
// it is removed, never followed (what a link points to stays untouched), and the run goes on as without a record.
// holdsNoRecord tells such failures from those that leave the record unread.
Expected<std::string> readRecord(const std::string& path) {
  Expected<std::string> content = readRegularFile(path, kLongestRecord);
  const int failure = content.result().code();
  if (!content.ok() && (failure == ELOOP || failure == EINVAL)) {
    blbLogDebug("[BLBSDKError]: the record at %s is not a file: %s", path, content.result().message());
    if (Result removed = removeFile(path); !removed.ok()) {
      blbLogDebug("[BLBSDKError]: %s", removed.message());
    }
  }
  return content;
}

// Whether a failed read of the record shows that no record of ours is there: nothing is there, or what is there
// cannot be one (a link or another kind of file, which readRecord removes; a folder; a file longer than any upload
// id). Any other failure (no descriptor left, a failing disk, no right to read it) says nothing of the upload that
// the record names: starting over then would write a new id over it and leave that upload on the service for good.
bool holdsNoRecord(const Result& failure) {
  switch (failure.code()) {
    case ENOENT:
    case ELOOP:
    case EINVAL:
    case EISDIR:
    case EFBIG:
      return true;
    default:
      return false;
  }
}

// Whether the file holds, for a listed part, the bytes that the service's ETag shows it holds under that number; the
// part's CRC-64 becomes that of those bytes.
bool takeCrc64FromLocalBytes(const BLBWholeFileUploadRun& run, BLBFileReader& reader, BLBPartInfo& part) {
  if (part.partNum < 1 || static_cast<uint64_t>(part.partNum) > run.partCount) {
    return false;
  }
  const auto [start, length] = blb_partRange(run, static_cast<uint64_t>(part.partNum));
  std::string bytes;
  if (static_cast<uint64_t>(part.size) != length || !reader.readAt(start, static_cast<size_t>(length), bytes).ok() ||
      bytes.size() != length || !blb_eTagShowsContent(part.eTag, bytes)) {
    return false;
  }
  part.crc64 = blb_crc64(bytes);
  return true;
}

// The listed parts that the run can count on for the whole object's CRC-64: those whose CRC-64 the part-info file
// holds, and those whose ETag shows that the service holds the file's bytes. A part that the service took while its
// CRC-64 never reached the file (the process died in between, or the disk was full) would otherwise count with
// CRC-64 0 and fail the check of a correct object; any part left out here is sent again, which replaces it.
std::vector<BLBPartInfo> partsWithKnownCrc64(const BLBWholeFileUploadRun& run, std::vector<BLBPartInfo> listed,
                                             const PlistValue::Dictionary* partInfos) {
  std::vector<BLBPartInfo> known;
  std::optional<BLBFileReader> reader;
  for (BLBPartInfo& part : listed) {
    if (partInfos != nullptr && blb_storedPartCrc64(*partInfos, part.partNum)) {
      known.push_back(std::move(part));
      continue;
    }
    if (!reader) {
      reader.emplace(run.filePath);
    }
    if (takeCrc64FromLocalBytes(run, *reader, part)) {
      known.push_back(std::move(part));
    } else {
      blbLogVerbose("listed part %d is not counted as uploaded: its CRC-64 is not known", part.partNum);
    }
  }
  return known;
}

}  // namespace

std::optional<Error> BLBClient::resumeFromRecord(BLBWholeFileUploadRun& run) {
  BLBMultipartUploadRequest& request = *run.request;
  Expected<std::string> md5 = fileMd5Of(request);
  if (!md5.ok()) {
    return fileSystemError(md5.result());
  }
  request.md5String = *md5;
  if (std::optional<std::string> directory = recordDirectoryOf(request)) {
    // readUploadIdForRequest:recordFilePath:sequential:
    const std::string path = recordFilePathOf(*directory, request, *md5, run.sequential);
    // A second run of a record that a running upload holds would read and write it too, and so share that upload
    // (one's cancel or completion failing the other): it fails at once, before it touches the record or the service.
    run.recordHold = BLBRecordHold::take(path);
    if (!run.recordHold) {
      blbLogDebug("%s", BLBErrorMessage::kRecordInUse);
      return blbClientError(BLBClientErrorCode::kCannotResume, BLBErrorMessage::kRecordInUse);
    }
    run.recordFilePath = path;
    if (Expected<std::string> content = readRecord(path); content.ok()) {
      run.uploadId = *content;
    } else if (holdsNoRecord(content.result())) {
      (void)createEmptyFileIfMissing(path);  // a failure shows when the upload id is recorded
    } else {
      // This attempt fails; the record and its upload stay, and the next attempt resumes from the service's parts.
      blbLogDebug("[BLBSDKError]: the record at %s cannot be read: %s", path, content.result().message());
      return fileSystemError(content.result());
    }
    blbLogVerbose("local uploadId: %s,recordFilePath: %s", run.uploadId.value_or(""), path);
  }
  if (!blb_isNotEmpty(run.uploadId)) {
    run.uploadId.reset();
    return std::nullopt;
  }
  run.localPartInfosPath = blb_partInfosFilePath(*run.uploadId);
  return processListParts(run);
}

std::optional<Error> BLBClient::processListParts(BLBWholeFileUploadRun& run) {
  const BLBMultipartUploadRequest& request = *run.request;
  const std::optional<PlistValue::Dictionary> partInfos = blb_readPartInfosFile(*run.localPartInfosPath);
  Json::Value listed(Json::arrayValue);
  int32_t marker = 0;
  for (;;) {
    BLBListPartsRequest list;
    list.bucketName = request.bucketName;
    list.objectKey = request.objectKey;
    list.uploadId = run.uploadId;
    list.partNumberMarker = marker;
    AsyncTask<std::shared_ptr<BLBListPartsResult>> task = listParts(list);
    if (std::optional<Error> failure = blbFailureOf(task)) {
      listed.clear();
      if (!isBLBServerError(*failure, -404)) {
        return failure;
      }
      blbLogVerbose("local record existes but the remote record is deleted");
      // The record is to name a new upload: nothing will name the part infos of this one again.
      if (Result removed = removeFileAndLeftovers(*run.localPartInfosPath); !removed.ok()) {
        blbLogDebug("[BLBSDKError]: %s", removed.message());
      }
      run.uploadId.reset();
      break;
    }
    blbLogVerbose("resumableUpload listpart ok");
    const std::shared_ptr<BLBListPartsResult>& result = task.result();
    if (!result) {
      break;
    }
    if (result->parts.isArray()) {
      for (const Json::Value& part : result->parts) {
        listed.append(part);
      }
    }
    // A marker that does not move on would list the same page for ever.
    if (!result->isTruncated || result->nextPartNumberMarker <= marker) {
      break;
    }
    marker = result->nextPartNumberMarker;
  }
  std::vector<BLBPartInfo> parts = blb_partInfosOfListedParts(listed, partInfos ? &*partInfos : nullptr);
  uint64_t listedLength = 0;
  for (const BLBPartInfo& part : parts) {
    listedLength += static_cast<uint64_t>(part.size);
  }
  const uint64_t firstSize = parts.empty() ? 0 : static_cast<uint64_t>(parts.front().size);
  if (listedLength > run.fileSize) {
    return blbClientError(BLBClientErrorCode::kCannotResume, BLBErrorMessage::kFileChanged);
  }
  if (firstSize != run.fileSize && firstSize != 0 && firstSize != request.partSize) {
    return blbClientError(BLBClientErrorCode::kCannotResume, BLBErrorMessage::kPartSizeChanged);
  }
  if (request.crcFlag == BLBRequestCRCFlag::kOpen) {
    parts = partsWithKnownCrc64(run, std::move(parts), partInfos ? &*partInfos : nullptr);
  }
  // Only the parts kept count as uploaded, so that the progress of the parts sent again never passes the file size.
  run.uploadedLength = 0;
  for (const BLBPartInfo& part : parts) {
    run.uploadedLength += static_cast<uint64_t>(part.size);
  }
  for (const BLBPartInfo& part : parts) {
    run.uploadedParts.push_back(part);
    run.alreadyUploadedIndex.insert(part.partNum);
  }
  if (!parts.empty() && run.fileSize != 0 && request.uploadProgress) {
    // One that throws ends the run here; the record and its upload stay for the next one.
    return blbCallHost(request.uploadProgress, int64_t{0}, static_cast<int64_t>(run.uploadedLength),
                       static_cast<int64_t>(run.fileSize));
  }
  return std::nullopt;
}

std::optional<Error> BLBClient::processResumableInitMultipartUpload(BLBWholeFileUploadRun& run) {
  const BLBMultipartUploadRequest& request = *run.request;
  BLBInitMultipartUploadRequest init;
  init.bucketName = request.bucketName;
  init.objectKey = request.objectKey;
  init.contentType = request.contentType;
  init.objectMeta = request.completeMetaHeader;
  init.sequential = run.sequential;
  init.crcFlag = request.crcFlag;
  AsyncTask<std::shared_ptr<BLBInitMultipartUploadResult>> started = multipartUploadInit(init);
  if (std::optional<Error> failure = blbFailureOf(started)) {
    return failure;
  }
  const std::shared_ptr<BLBInitMultipartUploadResult>& result = started.result();
  if (!result || !blb_isNotEmpty(result->uploadId)) {
    Json::Value details(Json::objectValue);
    details[kBLBErrorMessageKey] = kBLBNoUploadIdMessage;
    return Error{kBLBServerErrorDomain, kBLBServerErrorCodeNoUploadId, details};
  }
  if (run.recordFilePath) {
    if (!createEmptyFileIfMissing(*run.recordFilePath).ok() ||
        !writeFileAtomically(*run.recordFilePath, *result->uploadId).ok()) {
      blbLogDebug("%s", BLBErrorMessage::kCannotStoreUploadId);
      // The service holds an upload that no record will ever name: abort it before reporting.
      BLBAbortMultipartUploadRequest abort;
      abort.bucketName = request.bucketName;
      abort.objectKey = request.objectKey;
      abort.uploadId = result->uploadId;
      blbFailureOf(abortMultipartUpload(abort));
      return blbClientError(BLBClientErrorCode::kFileWriteFailed, BLBErrorMessage::kCannotStoreUploadId);
    }
  }
  run.uploadId = result->uploadId;
  return std::nullopt;
}

AsyncTask<AbortResult> BLBClient::abortResumableMultipartUpload(std::shared_ptr<BLBResumableUploadRequest> request) {
  if (!request) {
    return AsyncTask<AbortResult>::fromError(
        blbClientError(BLBClientErrorCode::kInvalidArgument, BLBErrorMessage::kWrongResumableRequest));
  }
  if (!blb_isNotEmpty(request->md5String)) {
    // A request that never ran: settle what its record's name is made of as an upload would.
    checkRequestCrc64Setting(*request);
    const std::string path = request->uploadingFileURL ? pathOfFileUrl(*request->uploadingFileURL) : "";
    if (Expected<uint64_t> size = fileSizeAtPath(path); size.ok() && *size > 0 && request->partSize > 0) {
      blb_judgePartSize(request->partSize, *size);
    }
  }
  return abortMultipartUpload_sequential_resumable(*request, false, true);
}

AsyncTask<AbortResult> BLBClient::abortMultipartUpload_sequential_resumable(const BLBMultipartUploadRequest& request,
                                                                           bool sequential, bool resumable) {
  std::optional<std::string> uploadId = request.uploadId;
  if (resumable) {
    // A request that never ran has no digest yet: compute it so that its record is found.
    std::optional<std::string> md5 = request.md5String;
    if (!blb_isNotEmpty(md5)) {
      Expected<std::string> computed = fileMd5Of(request);
      md5 = computed.ok() ? std::optional<std::string>(*computed) : std::nullopt;
    }
    std::optional<std::string> directory = recordDirectoryOf(request);
    std::optional<std::string> recordPath;
    if (directory && md5) {
      recordPath = recordFilePathOf(*directory, request, *md5, sequential);
      if (!blb_isNotEmpty(uploadId)) {
        Expected<std::string> content = readRecord(*recordPath);
        if (!content.ok() && !holdsNoRecord(content.result())) {
          // A record that could not be read still names its upload: both stay for a later abort or run.
          blbLogDebug("[BLBSDKError]: the record at %s cannot be read: %s", *recordPath, content.result().message());
          return AsyncTask<AbortResult>::fromError(fileSystemError(content.result()));
        }
        uploadId = content.ok() ? std::optional<std::string>(*content) : std::nullopt;
      }
    }
    // The part infos go before the record that names them: a run killed in between leaves the record, which a later
    // run resumes or aborts, never part infos that nothing names.
    if (blb_isNotEmpty(uploadId)) {
      if (Result removed = removeFileAndLeftovers(blb_partInfosFilePath(*uploadId)); !removed.ok()) {
        blbLogDebug("[BLBSDKError]: %s", removed.message());
      }
    }
    if (recordPath) {
      if (Result removed = removeFile(*recordPath); !removed.ok()) {
        blbLogDebug("[BLBSDKError]: %s", removed.message());
      }
    }
  }
  if (!blb_isNotEmpty(uploadId)) {
    return AsyncTask<AbortResult>::fromError(
        blbClientError(BLBClientErrorCode::kInvalidArgument, "There is no upload id to abort"));
  }
  BLBAbortMultipartUploadRequest abort;
  abort.bucketName = request.bucketName;
  abort.objectKey = request.objectKey;
  abort.uploadId = uploadId;
  return abortMultipartUpload(abort);
}

}  // namespace doridoraz
