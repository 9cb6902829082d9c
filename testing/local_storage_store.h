#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "testing/local_storage_service.h"

namespace doridoraz {

// The body of one request, read in chunks as the store needs it. One thread.
class StorageRequestBody {
 public:
  virtual ~StorageRequestBody() = default;
  // Up to capacity bytes into buffer; 0 at the end of the body; a failure when the connection broke.
  virtual Expected<size_t> read(char* buffer, size_t capacity) = 0;
};

// One request as the store handles it: the service has found its bucket and key and checked its signature.
struct StorageCall {
  std::string method;
  std::string bucket;
  std::string key;
  std::map<std::string, std::string> query;
  std::vector<std::pair<std::string, std::string>> headers;
  bool anonymous = false;  // unsigned: only what an ACL allows
  std::string host;        // the Host header, for the Location of a completed upload
  int64_t nowMs = 0;       // the service's clock
  StorageRequestBody* body = nullptr;

  // The value of the first header of that name (any case); empty when there is none.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  bool hasQuery(const std::string& name) const { return query.count(name) != 0; }
};

// An answer: status, headers and a body held in memory or taken from a file. Owns the file's descriptor.
struct StorageReply {
  StorageReply() = default;
  StorageReply(int status, std::string body = "") : status(status), body(std::move(body)) {}  // NOLINT
  ~StorageReply();
  StorageReply(StorageReply&& other) noexcept;
  StorageReply& operator=(StorageReply&& other) noexcept;
  StorageReply(const StorageReply&) = delete;
  StorageReply& operator=(const StorageReply&) = delete;

  void addHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  // The length of the body, from memory or from the file.
  uint64_t bodyLength() const { return fileFd >= 0 ? fileLength : body.size(); }

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int fileFd = -1;  // when set, the body is fileLength bytes of this file from fileOffset
  uint64_t fileOffset = 0;
  uint64_t fileLength = 0;
};

// The service's error answer: status and the XML body that names code and says message.
StorageReply storageError(int status, const std::string& code, const std::string& message,
                          const std::vector<std::pair<std::string, std::string>>& details = {});
// "Thu, 01 Jan 1970 00:00:00 GMT" and "1970-01-01T00:00:00.000Z".
std::string storageHttpDate(int64_t ms);
std::string storageIsoDate(int64_t ms);
// text with &, <, >, " and ' written as XML entities.
std::string storageXmlEscaped(const std::string& text);

// The buckets, objects and multipart uploads of the local storage service: an index in memory, the bytes in files of
// a folder. Any thread, guarded by mu_; bodies are received and sent outside the lock.
class LocalStorageStore {
 public:
  explicit LocalStorageStore(std::string folder) : folder_(std::move(folder)) {}
  LocalStorageStore(const LocalStorageStore&) = delete;
  LocalStorageStore& operator=(const LocalStorageStore&) = delete;

  // Does what call asks and gives the answer. The body may be left partly unread (the caller drains it).
  StorageReply handle(StorageCall& call);

  Result createBucket(const std::string& name, const std::string& acl, int64_t nowMs);
  std::optional<LocalStorageObject> object(const std::string& bucket, const std::string& key) const;
  std::vector<std::string> uploadIds(const std::string& bucket) const;
  // LocalStorageService::alterStoredPart.
  Result alterStoredPart(const std::string& uploadId, int partNumber, bool keepDigests);

 private:
  struct Object {
    std::string file;
    uint64_t size = 0;
    std::string eTag;
    uint64_t crc64 = 0;
    std::string contentType;
    std::string acl = "default";
    std::string type = "Normal";
    std::map<std::string, std::string> headers;
    int64_t lastModifiedMs = 0;
  };
  struct Part {
    std::string file;
    uint64_t size = 0;
    std::string md5;  // the raw digest
    std::string eTag;
    uint64_t crc64 = 0;
    int64_t lastModifiedMs = 0;
  };
  struct Upload {
    std::string bucket;
    std::string key;
    std::string contentType;
    std::map<std::string, std::string> headers;
    int64_t initiatedMs = 0;
    std::map<int, Part> parts;
  };
  struct Bucket {
    std::string acl = "private";
    std::string location = "local-1";
    int64_t createdMs = 0;
    std::map<std::string, Object> objects;
  };
  // A body received into a new file.
  struct Received {
    std::string file;
    uint64_t size = 0;
    std::string md5;
    uint64_t crc64 = 0;
  };

  StorageReply serviceCall(StorageCall& call);
  StorageReply bucketCall(StorageCall& call);
  StorageReply objectCall(StorageCall& call);

  StorageReply listBuckets(const StorageCall& call);
  StorageReply createBucket(StorageCall& call);
  StorageReply deleteBucket(const StorageCall& call);
  StorageReply listObjects(const StorageCall& call);
  StorageReply bucketAcl(const StorageCall& call);
  StorageReply deleteMultiple(StorageCall& call);
  StorageReply listUploads(const StorageCall& call);

  StorageReply putObject(StorageCall& call);
  StorageReply appendObject(StorageCall& call);
  StorageReply copyObject(const StorageCall& call);
  StorageReply getObject(const StorageCall& call);
  StorageReply deleteObject(const StorageCall& call);
  StorageReply objectAcl(const StorageCall& call);
  StorageReply putObjectAcl(const StorageCall& call);
  StorageReply initUpload(const StorageCall& call);
  StorageReply uploadPart(StorageCall& call);
  StorageReply completeUpload(StorageCall& call);
  StorageReply abortUpload(const StorageCall& call);
  StorageReply listParts(const StorageCall& call);
  // POST with "x-blb-process": the body asks for the upload callback of an object or for an image persist.
  StorageReply process(StorageCall& call);
  StorageReply persist(StorageCall& call, const std::string& body, Object source);

  // What an upload callback's body may name.
  struct CallbackFacts {
    std::string bucket;
    std::string key;
    uint64_t size = 0;
    std::string eTag;
  };
  // The local service does not call the application's callback server: it answers in its place with the JSON
  // object {"callbackUrl": the URL asked for, "callbackBody": the body with ${bucket}, ${object}, ${size}, ${etag}
  // and the callback variables filled in}. callback and variables are the Base64 JSON texts of the request; a
  // callback that is not such a text or names no URL gives the service's refusal (never nothing).
  static std::optional<StorageReply> callbackAnswer(const std::string& callback, const std::string& variables,
                                                    const CallbackFacts& facts);

  // Receives the body into a new file of the folder, checking its Content-MD5 when the request has one.
  Expected<Received> receive(StorageCall& call);
  std::string newFilePath();
  // Gives object a file of its own: a copy of its present file in a new file of the folder. On failure no new file
  // is left behind.
  Result copyIntoNewFile(Object& object);
  // The object's answer headers: type, length, ETag, CRC-64, dates and the stored headers.
  static void addObjectHeaders(const Object& object, StorageReply& reply);
  // The upload id of call's object; null when there is none. Requires mu_.
  const Upload* uploadForLocked(const StorageCall& call, const std::string& id) const;
  // Whether an unsigned request may do what call asks. Requires mu_.
  bool anonymousMayLocked(const StorageCall& call, bool write) const;
  std::string ownerXml() const;

  const std::string folder_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  uint64_t nextFile_ = 0;
  uint64_t nextUpload_ = 0;
  std::map<std::string, Bucket> buckets_;
  std::map<std::string, Upload> uploads_;  // by upload id
};

}  // namespace doridoraz
