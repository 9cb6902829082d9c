#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async_task.h"
#include "platform/http_client.h"
#include "storage/BLBOperationType.h"

namespace doridoraz {

class BLBDownloadFile;
struct BLBResult;

// Turns the successful answer of one storage operation into that operation's result model. During a transfer it
// holds the response, collects the body in memory or writes it to the download's target file, and keeps the
// running CRC-64 of a verified download (also of one whose body goes to the request's received-data callback);
// after the transfer it builds the result. A download to a file goes to a
// temporary file that replaces the target only in commitDownload(), once the download has passed its checks, so a
// failed, refused or retried attempt never destroys the file that was there. Owned by the request's state; touched
// by that request's transfer callbacks, one at a time.
class BLBHttpResponseParser {
 public:
  // The most bytes of a body collected in memory: an object downloaded to memory, and any other answer (the XML of
  // a listing or a result). One byte more fails the transfer ("response body larger than <N> bytes"); a download to
  // a file, or to the request's receive callback, is not collected and has no such bound.
  static constexpr size_t kMostObjectBytesInMemory = size_t{64} << 20;
  static constexpr size_t kMostAnswerBytes = size_t{16} << 20;

  // initForOperationType:
  explicit BLBHttpResponseParser(BLBOperationType operationType);
  ~BLBHttpResponseParser();
  BLBHttpResponseParser(const BLBHttpResponseParser&) = delete;
  BLBHttpResponseParser& operator=(const BLBHttpResponseParser&) = delete;

  // Drops the collected body, the unfinished download (its temporary file is removed), the held response and the
  // running CRC-64.
  void reset();
  // Holds the response of a successful status.
  void consumeHttpResponse(const HttpResponse& response);
  // Stores one chunk of the body: a completed task with no result, or client error 2 when the chunk cannot be
  // written to the download's file ("Can't create dir at %s", "Can't create file at %s", or the system's text), or
  // client error 6 when the body collected in memory would pass its maximum.
  AsyncTask<> consumeHttpResponseBody(std::string_view data);
  // Counts one chunk of the body that the request's received-data callback got instead of this parser: a verified
  // download's CRC-64 is then that of the bytes the callback got. Nothing is collected or written.
  void consumeHttpResponseBodyPassedOn(std::string_view data);
  // Client error 6, as consumeHttpResponseBody gives it, when head's Content-Length declares more than the body
  // collected in memory may hold, so that the body is refused before a byte of it arrives; nothing for a body within
  // the maximum, of no declared length, or written to a file. Asked only of an answer that has a body (not of the
  // answer to a HEAD request, whose length is the object's).
  std::optional<Error> refusalOfDeclaredLength(const HttpResponse& head);
  // Whether the body was refused for passing, or declaring more than, the most collected in memory: the service
  // would send the same answer again. Cleared by reset.
  bool bodyRefusedForItsSize() const { return bodyRefusedForItsSize_; }
  // Fills the common fields of result: status, a copy of the headers, "x-blb-request-id" and
  // "x-blb-hash-crc64ecma". Header names match whatever their case.
  static void parseResponseHeader_toResultObject(const HttpResponse& response, BLBResult& result);
  // The object metadata among the response's headers: the standard object headers and every "x-blb-meta" header.
  static HttpHeaders parseResponseHeaderToGetMeta(const HttpResponse& response);
  // A completed task with the operation's result, or with no result (nullptr) for an operation type outside 0 to
  // 21. A download to a file stays in its temporary file (made empty here when no byte came; when that fails, the
  // task fails with client error 2) until commitDownload().
  AsyncTask<std::shared_ptr<BLBResult>> constructResultObject();
  // Puts the download to a file whose result was built in place of its target: nothing on success, or when there
  // is no such download; client error 2 when it cannot take the target's place, which then keeps what it held. A
  // download that is never committed (its CRC-64 differed from the service's) goes with reset() or the parser, and
  // the target keeps what it held.
  std::optional<Error> commitDownload();

  BLBOperationType operationTypeForThisParser() const { return operationTypeForThisParser_; }
  // The target file ("file://" URL or path) of a download; absent means the body is collected in memory.
  const std::optional<std::string>& downloadingFileURL() const { return downloadingFileURL_; }
  void setDownloadingFileURL(std::optional<std::string> fileUrl) { downloadingFileURL_ = std::move(fileUrl); }
  // Compute the running CRC-64 of a getObject body.
  bool crc64Verifiable() const { return crc64Verifiable_; }
  void setCrc64Verifiable(bool verifiable) { crc64Verifiable_ = verifiable; }

 private:
  std::shared_ptr<BLBResult> makeResult();
  // Adds data to the running CRC-64 of a verified download.
  void addToCrc64(std::string_view data);
  std::shared_ptr<BLBResult> getObjectResult();
  // Opens the download's temporary file unless it is open; nothing on success.
  std::optional<Error> openDownloadFile();
  // The most bytes of the body collected in memory for this operation.
  size_t mostBytesInMemory() const;
  // Client error 6 for a body refused for its size, with the HTTP client's text of that refusal; remembers it.
  Error sizeRefusal(const Result& refused);

  const BLBOperationType operationTypeForThisParser_;
  std::unique_ptr<BLBDownloadFile> fileHandle_;
  std::optional<std::string> collectingData_;
  std::optional<HttpResponse> response_;
  // The CRC-64 of the body so far; none before its first chunk (an empty body's is 0, as the service gives it).
  std::optional<uint64_t> crc64ecma_;
  bool crc64Verifiable_ = false;
  bool bodyRefusedForItsSize_ = false;
  std::optional<std::string> downloadingFileURL_;
};

}  // namespace doridoraz
