#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace doridoraz {

// The two domains of the storage client's errors.
// Failures found on the device; the details hold the text for people under kBLBErrorMessageKey.
inline constexpr const char* kBLBClientErrorDomain = "com.corvan.blb.clientError";
// Answers of the service with a failure status: the code is minus the HTTP status, the details are the XML error
// body as a dictionary (none when the body is not XML).
inline constexpr const char* kBLBServerErrorDomain = "com.corvan.blb.serverError";

// Failures of the task facility that the storage client reports itself: code 3 for an empty argument of the upload
// callback trigger or the image persist, with the text under kBLBErrorMessageKey.
inline constexpr const char* kBLBTaskErrorDomain = "doridoraz.task";

// Keys of the details.
inline constexpr const char* kBLBErrorMessageKey = "ErrorMessage";
inline constexpr const char* kBLBOriginErrorCodeKey = "OriginErrorCode";

// Codes of the client domain. 4 is not used in it.
struct BLBClientErrorCode {
  static constexpr int64_t kFailedWithStatusZero = 0;  // a failure status arrived with the HTTP status 0
  static constexpr int64_t kSigningFailed = 1;         // signing or credentials failed
  static constexpr int64_t kFileWriteFailed = 2;       // a local file cannot be created or written
  static constexpr int64_t kInvalidArgument = 3;       // an argument is missing or invalid
  static constexpr int64_t kCancelled = 5;             // the request was cancelled
  static constexpr int64_t kNetworkFailed = 6;         // the network transfer failed
  static constexpr int64_t kCrc64Mismatch = 7;         // the CRC-64 of the data differs from the service's
  static constexpr int64_t kCannotResume = 8;          // a resumable upload cannot continue from its record
  static constexpr int64_t kExceptionCaught = 9;       // an exception was caught while the request ran
};

// The fixed texts under kBLBErrorMessageKey, by code. Texts with a "%s" or "%llu" are filled by the code that
// raises them.
struct BLBErrorMessage {
  // kFailedWithStatusZero
  static constexpr const char* kResponseCodeZero = "Request failed, response code 0";
  // kSigningFailed
  static constexpr const char* kKeysMissing = "accessKey or secretKey can't be null";
  static constexpr const char* kNoFederationToken = "Can't get a federation token";
  static constexpr const char* kInvalidSignature = "the returned signature is invalid";
  // kFileWriteFailed
  static constexpr const char* kCannotCreateDir = "Can't create dir at %s";
  static constexpr const char* kCannotCreateFile = "Can't create file at %s";
  static constexpr const char* kCannotStoreUploadId = "uploadId for this task can't be stored persistentially!";
  // kInvalidArgument
  static constexpr const char* kNoEndpoint = "Endpoint should not be nil";
  static constexpr const char* kNoBucketName = "Bucket name should not be nil";
  static constexpr const char* kInvalidBucketName = "Bucket name invalid";
  static constexpr const char* kNoObjectKey = "Object key should not be nil";
  static constexpr const char* kInvalidObjectKey = "Object key invalid";
  static constexpr const char* kNoUploadSource = "This operation need data or file to upload but none is set";
  static constexpr const char* kFileMissing = "File doesn't exist";
  static constexpr const char* kEmptyBucketName = "bucket name should not be empty";
  static constexpr const char* kEmptyKeys = "keys should not be empty";
  static constexpr const char* kWrongResumableRequest =
      "resumable multipart request should use instance of class BLBMultipartUploadRequest!";
  static constexpr const char* kNoUploadingFileUrl = "checkNecessaryParamsOfRequest requires nonnull uploadingFileURL!";
  static constexpr const char* kNoBucketNameForUpload = "checkNecessaryParamsOfRequest requires nonnull bucketName!";
  static constexpr const char* kNoObjectKeyForUpload = "checkNecessaryParamsOfRequest requires nonnull objectKey!";
  static constexpr const char* kPartSizeTooSmall = "Part size must be greater than equal to 100KB";
  static constexpr const char* kEmptyFile = "File length must not be 0!";
  static constexpr const char* kCheckUploadingFileUrl = "Please check your request's uploadingFileURL!";
  // kCancelled
  static constexpr const char* kTaskHasBeenCancelled = "This task has been cancelled!";
  static constexpr const char* kTaskIsCancelled = "This task is cancelled";
  // kCrc64Mismatch
  static constexpr const char* kCrcValidationFails = "crc validation fails(local_crc64ecma: %s,remote_crc64ecma: %s)";
  static constexpr const char* kCombinedCrcDiffers = "local_crc64(%llu) is not equal to remote_crc64(%llu)!";
  // kCannotResume
  static constexpr const char* kFileChanged = "The uploading file is inconsistent with before";
  static constexpr const char* kPartSizeChanged = "The part size setting is inconsistent with before";
  static constexpr const char* kRecordInUse =
      "Another upload of this file to this bucket and key with this part size is running; this one did not start";
  // kExceptionCaught
  static constexpr const char* kCatchException = "Catch exception - %s";
};

// The one positive code of the server domain: the service's answer to the start of a resumable upload named no
// upload id.
inline constexpr int64_t kBLBServerErrorCodeNoUploadId = 4;
inline constexpr const char* kBLBNoUploadIdMessage = "Can not get uploadId!";

// A client error whose details hold message under kBLBErrorMessageKey.
Error blbClientError(int64_t code, const std::string& message);
// A client error with the given details (none when userInfo is null).
Error blbClientErrorWithUserInfo(int64_t code, Json::Value userInfo);
// The server error of an answer with httpStatus: code -httpStatus, details = the parsed XML error body, or null
// when the body did not parse.
Error blbServerError(int64_t httpStatus, Json::Value parsedBody);
// The client error for a failed transfer: a cancelled one (cancelled true) gives code 5 with the transfer error's
// details; any other gives code 6 with those details plus kBLBOriginErrorCodeKey = its code as decimal text.
Error blbTransferError(const Error& transferError, bool cancelled);

bool isBLBClientError(const Error& error, int64_t code);
bool isBLBServerError(const Error& error, int64_t code);

}  // namespace doridoraz
