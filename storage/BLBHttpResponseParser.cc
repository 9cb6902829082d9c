/*
 * Collects one operation's HTTP answer and turns it into the matching BLBResult. The head arrives
 * through consumeHttpResponse, then the body in chunks. Each chunk feeds a running CRC-64 for
 * GetObject and is either written to the download file or appended to a buffer capped by
 * mostBytesInMemory. constructResultObject then reads the buffer as XML for the types answersInXml
 * lists, dispatches on the operation type to a builder, and copies status, headers, request id and
 * remote CRC into the result. reset clears the state of one answer; the download target and the
 * CRC setting stay.
 */
#include "storage/BLBHttpResponseParser.h"

#include <json/writer.h>
#include <strings.h>

#include <array>
#include <initializer_list>

#include "platform/http_client_body.h"
#include "storage/BLBAllRequestNeededMessage.h"
#include "storage/BLBError.h"
#include "storage/BLBLog.h"
#include "storage/BLBModel.h"
#include "storage/BLBUtil.h"
#include "storage/NSMutableData_BLB_CRC.h"
#include "storage/NSString_BLB.h"
#include "storage/blb_download_file.h"
#include "storage/blb_file_reader.h"
#include "storage/blb_xml_dictionary.h"

namespace doridoraz {

namespace {

using Types = BLBOperationTypes;

// The standard headers that belong to an object's metadata; every "x-blb-meta" header belongs to it too.
constexpr std::array<const char*, 10> kObjectMetaHeaders = {
    "Content-Type",      "Content-Length",      "Etag",     "Last-Modified", "x-blb-request-id", "x-blb-object-type",
    "If-Modified-Since", "If-Unmodified-Since", "If-Match", "If-None-Match"};

// Nothing when no head was held or the header is absent.
std::optional<std::string> headerOf(const HttpResponse* response, const char* name) {
  if (response == nullptr) {
    return std::nullopt;
  }
  auto found = response->headers.find(name);
  return found != response->headers.end() ? std::optional<std::string>(found->second) : std::nullopt;
}

// Walks the names one level at a time. It gives null at the first level that is not a dictionary
// or lacks the name; an empty path gives the dictionary itself.
const Json::Value* memberAt(const Json::Value& dictionary, std::initializer_list<const char*> path) {
  const Json::Value* value = &dictionary;
  for (const char* name : path) {
    if (!value->isObject() || !value->isMember(name)) {
      return nullptr;
    }
    value = &(*value)[name];
  }
  return value;
}

// A member that is not text, such as a nested dictionary, gives nothing, just as a missing one
// does.
std::optional<std::string> textAt(const Json::Value& dictionary, std::initializer_list<const char*> path) {
  const Json::Value* value = memberAt(dictionary, path);
  return value != nullptr && value->isString() ? std::optional<std::string>(value->asString()) : std::nullopt;
}

// A missing or non-text member passes an empty text to blb_intValue.
int32_t int32At(const Json::Value& dictionary, std::initializer_list<const char*> path) {
  return blb_intValue(textAt(dictionary, path).value_or(""));
}

bool boolAt(const Json::Value& dictionary, std::initializer_list<const char*> path) {
  return blb_boolValue(textAt(dictionary, path).value_or(""));
}

// An array as it is, a single dictionary as a list of one; null for anything else.
Json::Value listAt(const Json::Value& dictionary, std::initializer_list<const char*> path) {
  // This evens out a listing with one entry, read as a dictionary, and one with several, read as
  // an array, so results always get a list or null.
  const Json::Value* value = memberAt(dictionary, path);
  if (value == nullptr) {
    return Json::Value();
  }
  if (value->isArray()) {
    return *value;
  }
  if (value->isObject()) {
    Json::Value list(Json::arrayValue);
    list.append(*value);
    return list;
  }
  return Json::Value();
}

// The "Prefix" text of every "CommonPrefixes" entry; null when there is no entry.
Json::Value commonPrefixesOf(const Json::Value& dictionary) {
  const Json::Value entries = listAt(dictionary, {"CommonPrefixes"});
  if (entries.isNull()) {
    return entries;
  }
  Json::Value prefixes(Json::arrayValue);
  // Entries without a text Prefix are skipped, so the list may be shorter than the entries, or
  // empty, though never null.
  for (const Json::Value& entry : entries) {
    if (std::optional<std::string> prefix = textAt(entry, {"Prefix"})) {
      prefixes.append(*prefix);
    }
  }
  return prefixes;
}

std::string jsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // Empty indentation keeps the written dictionary on one line, so it stays a single log line.
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Gives the status and headers only, never the body.
std::string responseDescription(const HttpResponse* response) {
  if (response == nullptr) {
    return "(null)";
  }
  return "{status: " + std::to_string(response->statusCode) + ", headers: " + blbHeadersDescription(response->headers) +
         "}";
}

// Whether the body of the type's answer is read as XML (never an object's own bytes).
bool answersInXml(BLBOperationType type) {
  switch (type) {
    case Types::kGetService:
    case Types::kGetBucket:
    case Types::kGetBucketACL:
    case Types::kGetObjectACL:
    case Types::kDeleteMultipleObjects:
    case Types::kCopyObject:
    case Types::kMultipartUploadInit:
    case Types::kCompleteMultipartUpload:
    case Types::kListParts:
    case Types::kListMultipartUploads:
    case Types::kTriggerCallBack:
      return true;
    default:
      return false;
  }
}

// One successful answer, as the result builders read it.
struct Answer {
  // All members refer to the parser's fields or to makeResult's locals, so an Answer is valid only
  // during makeResult. The builders copy what they keep.
  const HttpResponse* response;            // null when none was held
  const std::optional<std::string>& body;  // absent when no body was collected
  const std::optional<Json::Value>& xml;   // the body's dictionary, when it is XML
  const Json::Value& dictionary;           // the same, or an empty dictionary

  // Writes the dictionary as a verbose line, when the body was XML. The text is made only while the log is on: a
  // listing's dictionary can be large.
  void logDictionary(const char* format) const {
    if (xml && BLBLog::isLogEnable()) {
      blbLogVerbose(format, jsonText(*xml));
    }
  }
};

std::shared_ptr<BLBResult> getServiceResult(const Answer& answer) {
  auto result = std::make_shared<BLBGetServiceResult>();
  const Json::Value& body = answer.dictionary;
  answer.logDictionary("Get service dict: %s");
  result->ownerId = textAt(body, {"Owner", "ID"});
  result->ownerDispName = textAt(body, {"Owner", "DisplayName"});
  result->prefix = textAt(body, {"Prefix"});
  result->marker = textAt(body, {"Marker"});
  result->maxKeys = int32At(body, {"MaxKeys"});
  result->isTruncated = boolAt(body, {"IsTruncated"});
  // Null when the answer has no Buckets/Bucket, otherwise a list of one or more entries.
  result->buckets = listAt(body, {"Buckets", "Bucket"});
  return result;
}

std::shared_ptr<BLBResult> getBucketResult(const Answer& answer) {
  auto result = std::make_shared<BLBGetBucketResult>();
  const Json::Value& body = answer.dictionary;
  answer.logDictionary("Get bucket dict: %s");
  result->bucketName = textAt(body, {"Name"});
  result->prefix = textAt(body, {"Prefix"});
  result->marker = textAt(body, {"Marker"});
  result->nextMarker = textAt(body, {"NextMarker"});
  result->maxKeys = int32At(body, {"MaxKeys"});
  result->delimiter = textAt(body, {"Delimiter"});
  result->isTruncated = boolAt(body, {"IsTruncated"});
  result->contents = listAt(body, {"Contents"});
  result->commentPrefixes = commonPrefixesOf(body);
  return result;
}

std::shared_ptr<BLBResult> listMultipartUploadsResult(const Answer& answer) {
  auto result = std::make_shared<BLBListMultipartUploadsResult>();
  const Json::Value& body = answer.dictionary;
  answer.logDictionary("List multipart uploads dict: %s");
  result->bucketName = textAt(body, {"Bucket"});
  result->prefix = textAt(body, {"Prefix"});
  result->uploadIdMarker = textAt(body, {"UploadIdMarker"});
  result->keyMarker = textAt(body, {"KeyMarker"});
  result->nextKeyMarker = textAt(body, {"NextKeyMarker"});
  // The marker from which the next listing of uploads continues.
  result->nextUploadIdMarker = textAt(body, {"NextUploadIdMarker"});
  result->maxUploads = int32At(body, {"MaxUploads"});
  result->delimiter = textAt(body, {"Delimiter"});
  result->isTruncated = boolAt(body, {"IsTruncated"});
  result->uploads = listAt(body, {"Upload"});
  result->commonPrefixes = commonPrefixesOf(body);
  return result;
}

std::shared_ptr<BLBResult> aclResult(BLBOperationType type, const Answer& answer) {
  answer.logDictionary("Get service dict: %s");
  // Read as text; a Grant that is a dictionary or a list gives nothing.
  std::optional<std::string> grant = textAt(answer.dictionary, {"AccessControlList", "Grant"});
  if (type == Types::kGetBucketACL) {
    auto result = std::make_shared<BLBGetBucketACLResult>();
    result->aclGranted = std::move(grant);
    return result;
  }
  if (BLBLog::isLogEnable()) {
    blbLogDebug("GetObjectResponse: %s", responseDescription(answer.response));
  }
  auto result = std::make_shared<BLBGetObjectACLResult>();
  result->grant = std::move(grant);
  return result;
}

std::shared_ptr<BLBResult> copyObjectResult(const Answer& answer) {
  auto result = std::make_shared<BLBCopyObjectResult>();
  answer.logDictionary("copy object dict: %s");
  result->lastModifed = textAt(answer.dictionary, {"LastModified"});
  result->eTag = textAt(answer.dictionary, {"ETag"});
  return result;
}

std::shared_ptr<BLBResult> deleteMultipleObjectsResult(const Answer& answer) {
  auto result = std::make_shared<BLBDeleteMultipleObjectsResult>();
  result->encodingType = textAt(answer.dictionary, {"EncodingType"});
  result->deletedObjects = listAt(answer.dictionary, {"Deleted"});
  return result;
}

std::shared_ptr<BLBResult> uploadResult(BLBOperationType type, const Answer& answer) {
  // The header name is looked up exactly as "Etag".
  const std::optional<std::string> eTag = headerOf(answer.response, "Etag");
  if (type == Types::kPutObject) {
    auto result = std::make_shared<BLBPutObjectResult>();
    result->eTag = eTag;
    result->serverReturnJsonString = answer.body;  // the upload callback's answer, when one came
    return result;
  }
  if (type == Types::kAppendObject) {
    auto result = std::make_shared<BLBAppendObjectResult>();
    result->eTag = eTag;
    // A missing header passes an empty text to blb_longLongValue.
    result->xBlbNextAppendPosition =
        blb_longLongValue(headerOf(answer.response, "x-blb-next-append-position").value_or(""));
    return result;
  }
  // makeResult sends only upload-part answers here besides the two types above.
  auto result = std::make_shared<BLBUploadPartResult>();
  result->eTag = eTag;
  return result;
}

std::shared_ptr<BLBResult> initMultipartUploadResult(const Answer& answer) {
  auto result = std::make_shared<BLBInitMultipartUploadResult>();
  answer.logDictionary("init multipart upload result: %s");
  result->uploadId = textAt(answer.dictionary, {"UploadId"});
  return result;
}

std::shared_ptr<BLBResult> completeMultipartUploadResult(const Answer& answer) {
  auto result = std::make_shared<BLBCompleteMultipartUploadResult>();
  // Without a body every field is left unset.
  if (!answer.body) {
    return result;
  }
  // Exactly this type: with a charset parameter the answer is taken as an upload callback's text.
  if (headerOf(answer.response, "Content-Type") == "application/xml") {
    answer.logDictionary("complete multipart upload result: %s");
    result->location = textAt(answer.dictionary, {"Location"});
    result->eTag = textAt(answer.dictionary, {"ETag"});
  } else {
    result->serverReturnJsonString = answer.body;
  }
  return result;
}

std::shared_ptr<BLBResult> listPartsResult(const Answer& answer) {
  auto result = std::make_shared<BLBListPartsResult>();
  const Json::Value& body = answer.dictionary;
  answer.logDictionary("list multipart upload result: %s");
  result->nextPartNumberMarker = int32At(body, {"NextPartNumberMarker"});
  result->maxParts = int32At(body, {"MaxParts"});
  result->isTruncated = boolAt(body, {"IsTruncated"});
  result->parts = listAt(body, {"Part"});
  return result;
}

std::shared_ptr<BLBResult> callBackResult(const Answer& answer) {
  auto result = std::make_shared<BLBCallBackResult>();
  const std::optional<std::string> contentType = headerOf(answer.response, "Content-Type");
  if (answer.body && contentType == "application/xml") {
    answer.logDictionary("callback trigger result<xml>: %s");
    // When the body did not parse as XML, the result holds null rather than an empty dictionary.
    result->serverReturnXML = answer.xml ? *answer.xml : Json::Value();
  } else if (answer.body && contentType == "application/json") {
    blbLogVerbose("callback trigger result<json>: %s", *answer.body);
    result->serverReturnJsonString = answer.body;
  }
  return result;
}

}  // namespace

BLBHttpResponseParser::BLBHttpResponseParser(BLBOperationType operationType)
    : operationTypeForThisParser_(operationType) {}

BLBHttpResponseParser::~BLBHttpResponseParser() = default;

void BLBHttpResponseParser::reset() {
  // The download target and the CRC setting are configuration and survive the reset. Dropping
  // fileHandle_ discards an uncommitted download file.
  collectingData_.reset();
  fileHandle_.reset();
  response_.reset();
  crc64ecma_.reset();
  bodyRefusedForItsSize_ = false;
}

// Copied, so a later head replaces an earlier one.
void BLBHttpResponseParser::consumeHttpResponse(const HttpResponse& response) { response_ = response; }

void BLBHttpResponseParser::addToCrc64(std::string_view data) {
  // Only GetObject answers are summed, and only while verification is on. The first chunk gives
  // its own CRC, and each later one is combined with its length. For chunks "ab" and "cd", the
  // result is combine(crc("ab"), crc("cd"), 2), the CRC of "abcd".
  if (crc64Verifiable_ && operationTypeForThisParser_ == Types::kGetObject) {
    const uint64_t chunkCrc = blb_crc64(data);
    crc64ecma_ = crc64ecma_ ? BLBUtil::crc64ForCombineCRC1_CRC2_length(*crc64ecma_, chunkCrc, data.size()) : chunkCrc;
  }
}

// Chunks passed on elsewhere count toward the CRC but are neither stored nor written.
void BLBHttpResponseParser::consumeHttpResponseBodyPassedOn(std::string_view data) { addToCrc64(data); }

AsyncTask<> BLBHttpResponseParser::consumeHttpResponseBody(std::string_view data) {
  addToCrc64(data);
  // The file is opened at the first chunk; a failure to open or write fails this chunk's task.
  if (downloadingFileURL_) {
    std::optional<Error> failed = openDownloadFile();
    if (!failed) {
      failed = fileHandle_->write(data);
    }
    return failed ? AsyncTask<>::fromError(std::move(*failed)) : AsyncTask<>::fromResult(NoResult{});
  }
  // The buffer exists only once a chunk has arrived, so an absent buffer means no body was
  // collected.
  if (!collectingData_) {
    collectingData_.emplace();
  }
  // A chunk that would exceed the limit fails the task with a size refusal.
  if (Result collected = appendBoundedBody(*collectingData_, data, mostBytesInMemory()); !collected.ok()) {
    return AsyncTask<>::fromError(sizeRefusal(collected));
  }
  return AsyncTask<>::fromResult(NoResult{});
}

std::optional<Error> BLBHttpResponseParser::refusalOfDeclaredLength(const HttpResponse& head) {
  // A body written to a file has no memory limit, so its declared length is not checked.
  if (downloadingFileURL_) {
    return std::nullopt;
  }
  if (Result declared = checkDeclaredBodyLength(head.headers, mostBytesInMemory()); !declared.ok()) {
    return sizeRefusal(declared);
  }
  return std::nullopt;
}

size_t BLBHttpResponseParser::mostBytesInMemory() const {
  // GetObject bodies kept in memory get the object limit; every other answer gets the smaller
  // answer limit.
  return operationTypeForThisParser_ == Types::kGetObject ? kMostObjectBytesInMemory : kMostAnswerBytes;
}

Error BLBHttpResponseParser::sizeRefusal(const Result& refused) {
  // Records that the body was refused for its size and reports it as client code 6 (network
  // failed), with the check's own text.
  bodyRefusedForItsSize_ = true;
  return blbClientError(BLBClientErrorCode::kNetworkFailed, refused.message());
}

void BLBHttpResponseParser::parseResponseHeader_toResultObject(const HttpResponse& response, BLBResult& result) {
  result.httpResponseCode = response.statusCode;
  result.httpResponseHeaderFields = response.headers;
  result.requestId = headerOf(&response, "x-blb-request-id");
  result.remoteCRC64ecma = headerOf(&response, "x-blb-hash-crc64ecma");
}

HttpHeaders BLBHttpResponseParser::parseResponseHeaderToGetMeta(const HttpResponse& response) {
  HttpHeaders meta;
  for (const auto& [name, value] : response.headers) {
    // Case-insensitive prefix match on the first 10 characters, so "X-BLB-Meta-Owner" counts as
    // metadata.
    bool isMeta = strncasecmp(name.c_str(), "x-blb-meta", 10) == 0;
    for (const char* standard : kObjectMetaHeaders) {
      isMeta = isMeta || strcasecmp(name.c_str(), standard) == 0;
    }
    if (isMeta) {
      meta[name] = value;
    }
  }
  return meta;
}

std::optional<Error> BLBHttpResponseParser::openDownloadFile() {
  // Already open from an earlier chunk: the same file keeps being written.
  if (fileHandle_) {
    return std::nullopt;
  }
  auto file = std::make_unique<BLBDownloadFile>(pathOfFileUrl(*downloadingFileURL_));
  if (std::optional<Error> failed = file->open()) {
    return failed;
  }
  fileHandle_ = std::move(file);
  return std::nullopt;
}

std::optional<Error> BLBHttpResponseParser::commitDownload() {
  // Nothing was opened, as when the body was kept in memory, so there is nothing to commit.
  if (!fileHandle_) {
    return std::nullopt;
  }
  std::optional<Error> failed = fileHandle_->commit();
  // The handle is dropped whether the commit succeeded or not, so a second call does nothing.
  fileHandle_.reset();
  return failed;
}

AsyncTask<std::shared_ptr<BLBResult>> BLBHttpResponseParser::constructResultObject() {
  // When no byte came the object is empty, and so must the file be: it is opened here.
  if (operationTypeForThisParser_ == Types::kGetObject && downloadingFileURL_ && response_) {
    if (std::optional<Error> failed = openDownloadFile()) {
      return AsyncTask<std::shared_ptr<BLBResult>>::fromError(std::move(*failed));
    }
  }
  std::shared_ptr<BLBResult> result = makeResult();
  // An unknown type gives a null result, which skips the header copy and still resolves with null.
  if (result && response_) {
    parseResponseHeader_toResultObject(*response_, *result);
  }
  return AsyncTask<std::shared_ptr<BLBResult>>::fromResult(std::move(result));
}

std::shared_ptr<BLBResult> BLBHttpResponseParser::makeResult() {
  // The XML is read only when a body was collected and the type answers in XML. A failed parse
  // gives nothing, and the builders then see the empty dictionary.
  const std::optional<Json::Value> xml =
      collectingData_ && answersInXml(operationTypeForThisParser_) ? blbXmlDictionary(*collectingData_) : std::nullopt;
  const Json::Value empty(Json::objectValue);
  const Answer answer{response_ ? &*response_ : nullptr, collectingData_, xml, xml ? *xml : empty};
  switch (operationTypeForThisParser_) {
    case Types::kGetService:
      return getServiceResult(answer);
    case Types::kCreateBucket: {
      auto result = std::make_shared<BLBCreateBucketResult>();
      result->location = headerOf(answer.response, "Location");
      return result;
    }
    case Types::kDeleteBucket:
      return std::make_shared<BLBDeleteBucketResult>();
    case Types::kGetBucket:
      return getBucketResult(answer);
    case Types::kGetBucketACL:
    case Types::kGetObjectACL:
      return aclResult(operationTypeForThisParser_, answer);
    case Types::kHeadObject: {
      auto result = std::make_shared<BLBHeadObjectResult>();
      if (answer.response != nullptr) {
        result->objectMeta = parseResponseHeaderToGetMeta(*answer.response);
      }
      return result;
    }
    case Types::kGetObject:
      return getObjectResult();
    case Types::kPutObject:
    case Types::kAppendObject:
    case Types::kUploadPart:
      return uploadResult(operationTypeForThisParser_, answer);
    case Types::kPutObjectACL:
      return std::make_shared<BLBPutObjectACLResult>();
    case Types::kDeleteObject:
      return std::make_shared<BLBDeleteObjectResult>();
    case Types::kDeleteMultipleObjects:
      return deleteMultipleObjectsResult(answer);
    case Types::kCopyObject:
      return copyObjectResult(answer);
    case Types::kMultipartUploadInit:
      return initMultipartUploadResult(answer);
    case Types::kCompleteMultipartUpload:
      return completeMultipartUploadResult(answer);
    case Types::kAbortMultipartUpload:
      return std::make_shared<BLBAbortMultipartUploadResult>();
    case Types::kListParts:
      return listPartsResult(answer);
    case Types::kListMultipartUploads:
      return listMultipartUploadsResult(answer);
    case Types::kTriggerCallBack:
      return callBackResult(answer);
    case Types::kImageActionPersist:
      return std::make_shared<BLBImagePersistResult>();
    default:
      // constructResultObject still succeeds, with a null result.
      blbLogError("unknown operation type");
      return nullptr;
  }
}

std::shared_ptr<BLBResult> BLBHttpResponseParser::getObjectResult() {
  auto result = std::make_shared<BLBGetObjectResult>();
  const HttpResponse* response = response_ ? &*response_ : nullptr;
  if (BLBLog::isLogEnable()) {
    blbLogDebug("GetObjectResponse: %s", responseDescription(response));
  }
  if (response != nullptr) {
    result->objectMeta = parseResponseHeaderToGetMeta(*response);
  }
  // A CRC-64 that happens to be 0 is one too, and an empty body's is 0: either is checked as any other.
  if (crc64Verifiable_) {
    // With no chunks the CRC is absent and reads as "0", the CRC-64 of an empty body.
    result->localCRC64ecma = std::to_string(crc64ecma_.value_or(0));
  }
  // The buffer is handed over, not copied, and cleared, so the parser holds no body afterwards.
  if (!downloadingFileURL_ && collectingData_) {
    result->downloadedData = std::make_shared<const std::string>(std::move(*collectingData_));
    collectingData_.reset();
  }
  return result;
}

}  // namespace doridoraz
