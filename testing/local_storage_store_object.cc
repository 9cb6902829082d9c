// The object and multipart operations of the local storage store.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <pugixml.hpp>

#include "platform/base64.h"
#include "platform/hex.h"
#include "testing/local_storage_store.h"
#include "testing/local_storage_store_internal.h"

namespace doridoraz {

using namespace storage_internal;

namespace {

// The highest part number uploadPart accepts; part numbers run from 1 to this value, inclusive.
constexpr int kMostParts = 10000;

// Wraps already-escaped content in an element named root after an XML declaration, with status 200
// and an XML content type. Callers build content with element(), which does the escaping.
StorageReply xmlAnswer(const std::string& root, const std::string& content) {
  StorageReply reply(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">" + content + "</" + root + ">\n");
  reply.addHeader("Content-Type", "application/xml");
  return reply;
}

// Used both when an unsigned request fails anonymousMayLocked and by the operations that refuse
// every unsigned request outright: copy, reading or setting an object's ACL, and listing parts.
StorageReply accessDenied() { return storageError(403, "AccessDenied", "AccessDenied"); }

StorageReply noSuchKey(const std::string& key) {
  return storageError(404, "NoSuchKey", "The specified key does not exist.", {{"Key", key}});
}

StorageReply noSuchUpload(const std::string& id) {
  return storageError(404, "NoSuchUpload", "The specified upload does not exist.", {{"UploadId", id}});
}

// Turns a failure from receive() into a 400. A Content-MD5 mismatch (kBadDigest) becomes
// BadDigest, and any other failure, such as a broken connection, becomes IncompleteBody.
StorageReply receiveFailure(const Result& failure) {
  if (failure.code() == kBadDigest) {
    return storageError(400, "BadDigest", failure.message());
  }
  return storageError(400, "IncompleteBody", failure.message());
}

// The first and last byte of a Range header over an object of size bytes; nothing when the range cannot be met.
std::optional<std::pair<uint64_t, uint64_t>> byteRange(const std::string& range, uint64_t size) {
  // Only a single range in bytes is served. A list with a comma is refused, and an empty object
  // can meet no range. For a size of 1000: "bytes=0-99" gives (0, 99), "bytes=500-" gives (500,
  // 999), and "bytes=1000-" gives nothing.
  if (!range.starts_with("bytes=") || size == 0) {
    return std::nullopt;
  }
  const std::string bounds = range.substr(6);
  const size_t dash = bounds.find('-');
  if (dash == std::string::npos || bounds.find(',') != std::string::npos) {
    return std::nullopt;
  }
  const std::string first = bounds.substr(0, dash);
  const std::string last = bounds.substr(dash + 1);
  if (first.empty()) {
    // A suffix range ("bytes=-N") asks for the last N bytes. An empty or zero N cannot be met.
    const uint64_t count = std::strtoull(last.c_str(), nullptr, 10);
    if (last.empty() || count == 0) {
      return std::nullopt;
    }
    // For a size of 1000, "bytes=-100" gives (900, 999), and "bytes=-5000" is clamped to the whole
    // object, (0, 999).
    return std::make_pair(size - std::min(count, size), size - 1);
  }
  const uint64_t start = std::strtoull(first.c_str(), nullptr, 10);
  // An end past the object is clamped to its last byte, so "bytes=0-5000" over 1000 bytes gives
  // (0, 999).
  const uint64_t end = last.empty() ? size - 1 : std::min<uint64_t>(std::strtoull(last.c_str(), nullptr, 10), size - 1);
  if (start >= size || end < start) {
    return std::nullopt;
  }
  return std::make_pair(start, end);
}

// Removes every double quote, so an ETag written with or without its quotes compares equal to the
// stored one.
std::string withoutQuotes(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  return text;
}

}  // namespace

// Finds an upload only when the id exists and the upload belongs to the call's bucket and key. An
// id that names another object's upload is treated as absent. The returned pointer is valid only
// while mu_ stays held.
const LocalStorageStore::Upload* LocalStorageStore::uploadForLocked(const StorageCall& call,
                                                                    const std::string& id) const {
  auto found = uploads_.find(id);
  if (found == uploads_.end() || found->second.bucket != call.bucket || found->second.key != call.key) {
    return nullptr;
  }
  return &found->second;
}

// Query flags are checked before headers, and in this order, so a request carrying several flags
// takes the first match. For example, a PUT with both acl and partNumber sets the ACL, and a GET
// with acl and uploadId reads the ACL.
StorageReply LocalStorageStore::objectCall(StorageCall& call) {
  const std::string& method = call.method;
  if (method == "PUT") {
    if (call.hasQuery("acl")) {
      return putObjectAcl(call);
    }
    if (call.hasQuery("partNumber") && call.hasQuery("uploadId")) {
      return uploadPart(call);
    }
    // A PUT with a copy-source header copies a stored object and never reads the request body.
    return call.hasHeader("x-blb-copy-source") ? copyObject(call) : putObject(call);
  }
  if (method == "GET" && call.hasQuery("acl")) {
    return objectAcl(call);
  }
  if (method == "GET" && call.hasQuery("uploadId")) {
    return listParts(call);
  }
  if (method == "GET" || method == "HEAD") {
    return getObject(call);
  }
  if (method == "DELETE") {
    return call.hasQuery("uploadId") ? abortUpload(call) : deleteObject(call);
  }
  if (method == "POST" && call.hasQuery("append")) {
    return appendObject(call);
  }
  if (method == "POST" && call.hasQuery("uploads")) {
    return initUpload(call);
  }
  if (method == "POST" && call.hasQuery("uploadId")) {
    return completeUpload(call);
  }
  if (method == "POST" && call.hasQuery("x-blb-process")) {
    return process(call);
  }
  return storageError(405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
}

// Works in three steps: check permission under the lock, receive the body outside it, then take
// the lock again to store. Other requests therefore keep running during a slow upload.
StorageReply LocalStorageStore::putObject(StorageCall& call) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.anonymous && !anonymousMayLocked(call, true)) {
      return accessDenied();
    }
  }
  // An absent header means "default". Any value outside the four known ACLs is refused before the
  // body is read.
  const std::string acl = call.hasHeader("x-blb-object-acl") ? call.header("x-blb-object-acl") : "default";
  if (acl != "default" && acl != "private" && acl != "public-read" && acl != "public-read-write") {
    return storageError(400, "InvalidArgument", "no such object access control exists");
  }
  Expected<Received> received = receive(call);
  if (!received.ok()) {
    return receiveFailure(received.result());
  }
  Object object;
  object.file = received->file;
  object.size = received->size;
  object.eTag = quotedETag(hexUpper(received->md5));
  object.crc64 = received->crc64;
  object.contentType = call.hasHeader("Content-Type") ? call.header("Content-Type") : "application/octet-stream";
  object.acl = acl;
  object.headers = storedHeaders(call);
  object.lastModifiedMs = call.nowMs;
  // The reply is built before the index changes so that the second locked section does no more
  // than swap entries.
  StorageReply reply(200);
  reply.addHeader("ETag", object.eTag);
  reply.addHeader("x-blb-hash-crc64ecma", std::to_string(object.crc64));
  std::string replaced;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto bucket = buckets_.find(call.bucket);
    // The bucket is looked up only after the body arrives. If it is gone by then, the received
    // file is removed so that no orphan file stays in the folder.
    if (bucket == buckets_.end()) {
      ::unlink(object.file.c_str());
      return storageError(404, "NoSuchBucket", "The specified bucket does not exist.");
    }
    if (auto old = bucket->second.objects.find(call.key); old != bucket->second.objects.end()) {
      replaced = old->second.file;
    }
    // A plain PUT replaces the whole entry, so an appendable or multipart object becomes "Normal"
    // again.
    bucket->second.objects[call.key] = std::move(object);
  }
  // The old file is unlinked after the lock is released. A reader that opened it under the lock in
  // getObject keeps a usable descriptor.
  if (!replaced.empty()) {
    ::unlink(replaced.c_str());
  }
  return reply;
}

// Takes a snapshot of the object, checks the position against it, and receives the body. It then
// writes old bytes plus new bytes into a fresh file. Under the lock again, the swap happens only
// if the object's length and existence still match the snapshot.
StorageReply LocalStorageStore::appendObject(StorageCall& call) {
  const std::string positionText = queryText(call, "position");
  if (positionText.empty()) {
    return storageError(400, "InvalidArgument", "The position of an append is missing.");
  }
  // A value that is not a number reads as 0, which matches only an object that does not exist yet.
  const uint64_t position = std::strtoull(positionText.c_str(), nullptr, 10);
  // The object as it is before the body is read; checked again when the append is stored.
  Object before;
  bool exists = false;
  auto positionMismatch = [](uint64_t length) {
    StorageReply reply = storageError(409, "PositionNotEqualToLength", "Position is not equal to file length");
    reply.addHeader("x-blb-next-append-position", std::to_string(length));
    return reply;
  };
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.anonymous && !anonymousMayLocked(call, true)) {
      return accessDenied();
    }
    const Bucket& bucket = buckets_.at(call.bucket);
    if (auto found = bucket.objects.find(call.key); found != bucket.objects.end()) {
      exists = true;
      before = found->second;
    }
  }
  if (exists && before.type != "Appendable") {
    return storageError(409, "ObjectNotAppendable", "The object is not appendable");
  }
  // The position must equal the current length, and 0 for a new object. With a stored size of 10,
  // position 10 goes ahead, while position 5 gets 409 with next position 10.
  if (position != (exists ? before.size : 0)) {
    return positionMismatch(exists ? before.size : 0);
  }
  Expected<Received> received = receive(call);
  if (!received.ok()) {
    return receiveFailure(received.result());
  }
  // The new object: the old bytes, then the appended ones.
  Object object = exists ? before : Object{};
  object.file = newFilePath();
  // O_EXCL makes the open fail rather than write into a file that already exists at the new path.
  const int fd = ::open(object.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // The MD5 and CRC-64 run over both copies in order, so the ETag and CRC describe the whole
  // object, not just the appended bytes.
  Digester whole(DigestAlgorithm::kMd5);
  uint64_t crc = 0;
  Result copied = fd >= 0 ? Result::success() : Result::fromErrno("open", errno);
  if (copied.ok() && exists) {
    copied = copyFileInto(before.file, fd, &whole, &crc);
  }
  if (copied.ok()) {
    copied = copyFileInto(received->file, fd, &whole, &crc);
  }
  if (fd >= 0) {
    ::close(fd);
  }
  ::unlink(received->file.c_str());
  Expected<std::string> digest = whole.finish();
  if (!copied.ok() || !digest.ok()) {
    ::unlink(object.file.c_str());
    return storageError(500, "InternalError", copied.ok() ? digest.result().message() : copied.message());
  }
  // For example, 10 stored bytes plus 5 appended give 15, which the reply sends as the next append
  // position.
  object.size = (exists ? before.size : 0) + received->size;
  object.crc64 = crc;
  object.eTag = quotedETag(hexUpper(*digest));
  object.type = "Appendable";
  object.lastModifiedMs = call.nowMs;
  if (!exists) {
    object.contentType = call.hasHeader("Content-Type") ? call.header("Content-Type") : "application/octet-stream";
    object.headers = storedHeaders(call);
  }
  StorageReply reply(200);
  reply.addHeader("ETag", object.eTag);
  reply.addHeader("x-blb-next-append-position", std::to_string(object.size));
  reply.addHeader("x-blb-hash-crc64ecma", std::to_string(object.crc64));
  {
    std::lock_guard<std::mutex> lock(mu_);
    Bucket& bucket = buckets_.at(call.bucket);
    auto now = bucket.objects.find(call.key);
    const uint64_t length = now != bucket.objects.end() ? now->second.size : 0;
    // Catches a change made while the body was being received. If two appends both start at
    // position 10, the first stores 15 bytes, and the second sees length 15, drops its file and
    // gets 409 with 15. Only length and existence are compared.
    if (length != (exists ? before.size : 0) || (now != bucket.objects.end()) != exists) {
      ::unlink(object.file.c_str());
      return positionMismatch(length);
    }
    bucket.objects[call.key] = std::move(object);
  }
  // The pre-append file is removed only once the index points at the new one.
  if (exists) {
    ::unlink(before.file.c_str());
  }
  return reply;
}

// The source header takes the form "/bucket/key" or "bucket/key" and is split at the first slash.
// "/b/dir/a.txt" gives bucket "b" and key "dir/a.txt".
StorageReply LocalStorageStore::copyObject(const StorageCall& call) {
  std::string source = call.header("x-blb-copy-source");
  if (source.starts_with("/")) {
    source.erase(0, 1);
  }
  const size_t slash = source.find('/');
  if (slash == std::string::npos) {
    return storageError(400, "InvalidArgument", "Copy Source must mention the source bucket and key");
  }
  const std::string sourceBucket = source.substr(0, slash);
  const std::string sourceKey = source.substr(slash + 1);
  Object object;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.anonymous) {
      return accessDenied();
    }
    auto bucket = buckets_.find(sourceBucket);
    if (bucket == buckets_.end() || bucket->second.objects.count(sourceKey) == 0) {
      return noSuchKey(sourceKey);
    }
    // The copied entry still names the source's file. copyIntoNewFile gives it a file of its own,
    // so deleting or replacing the source later cannot touch the copy.
    object = bucket->second.objects.at(sourceKey);
  }
  if (Result copied = copyIntoNewFile(object); !copied.ok()) {
    return storageError(500, "InternalError", copied.message());
  }
  // The source's metadata is kept unless the request carries storable headers, in which case those
  // replace all of it. The ETag, CRC-64 and type always come from the source.
  if (std::map<std::string, std::string> headers = storedHeaders(call); !headers.empty()) {
    object.headers = std::move(headers);
  }
  if (call.hasHeader("Content-Type")) {
    object.contentType = call.header("Content-Type");
  }
  // A copy never inherits the source's ACL.
  object.acl = "default";
  object.lastModifiedMs = call.nowMs;
  StorageReply reply = xmlAnswer("CopyObjectResult", element("LastModified", storageIsoDate(object.lastModifiedMs)) +
                                                         element("ETag", object.eTag));
  reply.addHeader("x-blb-hash-crc64ecma", std::to_string(object.crc64));
  std::string replaced;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Bucket& bucket = buckets_.at(call.bucket);
    if (auto old = bucket.objects.find(call.key); old != bucket.objects.end()) {
      replaced = old->second.file;
    }
    bucket.objects[call.key] = std::move(object);
  }
  if (!replaced.empty()) {
    ::unlink(replaced.c_str());
  }
  return reply;
}

// Serves both GET and HEAD. The body is the object's file, opened here and handed to the reply,
// which owns the descriptor.
StorageReply LocalStorageStore::getObject(const StorageCall& call) {
  Object object;
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.anonymous && !anonymousMayLocked(call, false)) {
      return accessDenied();
    }
    const Bucket& bucket = buckets_.at(call.bucket);
    auto found = bucket.objects.find(call.key);
    if (found == bucket.objects.end()) {
      return noSuchKey(call.key);
    }
    object = found->second;
    // Opened under the lock: a replaced object's file is removed only after the index has let it go.
    fd = ::open(object.file.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    return storageError(500, "InternalError", "the object's file cannot be opened");
  }
  StorageReply reply(200);
  reply.fileFd = fd;
  reply.fileLength = object.size;
  // With a size of 1000, "bytes=100-199" gives 206, offset 100, length 100 and "Content-Range:
  // bytes 100-199/1000".
  if (const std::string range = call.header("Range"); !range.empty()) {
    const auto bytes = byteRange(range, object.size);
    if (!bytes) {
      // Returning refused drops reply, which owns fd, so the opened file does not stay open.
      StorageReply refused = storageError(416, "InvalidRange", "The requested range is not satisfiable");
      refused.addHeader("Content-Range", "bytes */" + std::to_string(object.size));
      return refused;
    }
    reply.status = 206;
    reply.fileOffset = bytes->first;
    reply.fileLength = bytes->second - bytes->first + 1;
    reply.addHeader("Content-Range", "bytes " + std::to_string(bytes->first) + "-" + std::to_string(bytes->second) +
                                         "/" + std::to_string(object.size));
  }
  addObjectHeaders(object, reply);
  return reply;
}

// Answers 204 whether or not the key existed. The file is unlinked after the index lets go of it.
StorageReply LocalStorageStore::deleteObject(const StorageCall& call) {
  std::string removed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.anonymous && !anonymousMayLocked(call, true)) {
      return accessDenied();
    }
    Bucket& bucket = buckets_.at(call.bucket);
    if (auto found = bucket.objects.find(call.key); found != bucket.objects.end()) {
      removed = found->second.file;
      bucket.objects.erase(found);
    }
  }
  if (!removed.empty()) {
    ::unlink(removed.c_str());
  }
  return StorageReply(204);
}

// Reports the object's ACL name as the text of a single Grant element.
StorageReply LocalStorageStore::objectAcl(const StorageCall& call) {
  std::string acl;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.anonymous) {
      return accessDenied();
    }
    const Bucket& bucket = buckets_.at(call.bucket);
    auto found = bucket.objects.find(call.key);
    if (found == bucket.objects.end()) {
      return noSuchKey(call.key);
    }
    acl = found->second.acl;
  }
  return xmlAnswer("AccessControlPolicy", "<Owner>" + element("ID", "local-owner") +
                                              element("DisplayName", "local-owner") + "</Owner><AccessControlList>" +
                                              element("Grant", acl) + "</AccessControlList>");
}

StorageReply LocalStorageStore::putObjectAcl(const StorageCall& call) {
  // A missing header reads as empty and fails the check below, before anonymity is looked at.
  const std::string acl = call.header("x-blb-object-acl");
  if (acl != "default" && acl != "private" && acl != "public-read" && acl != "public-read-write") {
    return storageError(400, "InvalidArgument", "no such object access control exists");
  }
  // The lock is held to the end; no file work is done here.
  std::lock_guard<std::mutex> lock(mu_);
  if (call.anonymous) {
    return accessDenied();
  }
  Bucket& bucket = buckets_.at(call.bucket);
  auto found = bucket.objects.find(call.key);
  if (found == bucket.objects.end()) {
    return noSuchKey(call.key);
  }
  found->second.acl = acl;
  return StorageReply(200);
}

// Creates the upload record without checking that the bucket exists. The object is only written by
// completeUpload.
StorageReply LocalStorageStore::initUpload(const StorageCall& call) {
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.anonymous && !anonymousMayLocked(call, true)) {
      return accessDenied();
    }
    Expected<std::string> digest =
        md5(call.bucket + "/" + call.key + "/" + std::to_string(++nextUpload_) + "/" + std::to_string(call.nowMs));
    id = digest.ok() ? hexUpper(*digest) : std::to_string(nextUpload_);
    Upload& upload = uploads_[id];
    upload.bucket = call.bucket;
    upload.key = call.key;
    upload.contentType = call.hasHeader("Content-Type") ? call.header("Content-Type") : "application/octet-stream";
    upload.headers = storedHeaders(call);
    upload.initiatedMs = call.nowMs;
  }
  return xmlAnswer("InitiateMultipartUploadResult",
                   element("Bucket", call.bucket) + element("Key", call.key) + element("UploadId", id));
}

StorageReply LocalStorageStore::uploadPart(StorageCall& call) {
  const std::string id = queryText(call, "uploadId");
  // A missing or non-numeric part number reads as 0 and is refused by the range check.
  const int number = std::atoi(queryText(call, "partNumber").c_str());
  if (number < 1 || number > kMostParts) {
    return storageError(400, "InvalidArgument", "Part number must be an integer between 1 and 10000, inclusive");
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.anonymous && !anonymousMayLocked(call, true)) {
      return accessDenied();
    }
    // The upload is checked before the body is read, so a wrong id costs no transfer.
    if (uploadForLocked(call, id) == nullptr) {
      return noSuchUpload(id);
    }
  }
  Expected<Received> received = receive(call);
  if (!received.ok()) {
    return receiveFailure(received.result());
  }
  // The raw MD5 is kept beside the ETag because completeUpload builds the object's ETag from the
  // raw digests.
  Part part{received->file,  received->size, received->md5, quotedETag(hexUpper(received->md5)),
            received->crc64, call.nowMs};
  StorageReply reply(200);
  reply.addHeader("ETag", part.eTag);
  reply.addHeader("x-blb-hash-crc64ecma", std::to_string(part.crc64));
  std::string replaced;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Checked again by id alone because an abort or a completion may have removed the upload while
    // the body was arriving.
    auto upload = uploads_.find(id);
    if (upload == uploads_.end()) {
      ::unlink(part.file.c_str());
      return noSuchUpload(id);
    }
    // Sending a part number again replaces that part, and the earlier file is removed once the
    // lock is released.
    if (auto old = upload->second.parts.find(number); old != upload->second.parts.end()) {
      replaced = old->second.file;
    }
    upload->second.parts[number] = std::move(part);
  }
  if (!replaced.empty()) {
    ::unlink(replaced.c_str());
  }
  return reply;
}

// Flips every bit of a stored part's first byte. With keepDigests the recorded MD5, ETag and
// CRC-64 stay as they were and no longer match the bytes. Without it they are recomputed from the
// changed bytes. An empty part cannot be altered.
Result LocalStorageStore::alterStoredPart(const std::string& uploadId, int partNumber, bool keepDigests) {
  std::lock_guard<std::mutex> lock(mu_);
  auto upload = uploads_.find(uploadId);
  if (upload == uploads_.end() || upload->second.parts.count(partNumber) == 0) {
    return Result::failure(Result::kGeneric, "no such part");
  }
  Part& part = upload->second.parts.at(partNumber);
  const int fd = ::open(part.file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return Result::fromErrno("open", errno);
  }
  std::string bytes(part.size, '\0');
  // The whole part is read into memory because recomputing the digests needs every byte, not just
  // the first.
  bool altered = !bytes.empty() && ::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  if (altered) {
    bytes[0] = static_cast<char>(~bytes[0]);
    altered = ::pwrite(fd, bytes.data(), 1, 0) == 1;
  }
  ::close(fd);
  if (!altered) {
    return Result::failure(Result::kGeneric, "the part could not be changed");
  }
  if (!keepDigests) {
    Expected<std::string> digest = md5(bytes);
    if (!digest.ok()) {
      return digest.result();
    }
    part.md5 = *digest;
    part.eTag = quotedETag(hexUpper(*digest));
    part.crc64 = crc64(0, bytes.data(), bytes.size());
  }
  return Result::success();
}

StorageReply LocalStorageStore::listParts(const StorageCall& call) {
  const std::string id = queryText(call, "uploadId");
  // The marker is exclusive: only part numbers above it are listed, and an absent marker reads as
  // 0.
  const int marker = std::atoi(queryText(call, "part-number-marker").c_str());
  const std::string maxText = queryText(call, "max-parts");
  // An absent value gives 1000, and others are clamped to 1 through 1000, so max-parts=0 becomes 1
  // and 5000 becomes 1000.
  const int maxParts = std::clamp(maxText.empty() ? 1000 : std::atoi(maxText.c_str()), 1, 1000);
  std::string parts;
  int count = 0;
  int last = 0;
  bool truncated = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.anonymous) {
      return accessDenied();
    }
    const Upload* upload = uploadForLocked(call, id);
    if (upload == nullptr) {
      return noSuchUpload(id);
    }
    for (const auto& [number, part] : upload->parts) {
      if (number <= marker) {
        continue;
      }
      // Truncation is reported only when another part exists beyond the page. With parts 1, 2 and
      // 3, marker 1 and max 1, part 2 is listed, IsTruncated is true and NextPartNumberMarker is
      // 2.
      if (count == maxParts) {
        truncated = true;
        break;
      }
      ++count;
      last = number;
      parts += "<Part>" + element("PartNumber", std::to_string(number)) +
               element("LastModified", storageIsoDate(part.lastModifiedMs)) + element("ETag", part.eTag) +
               element("HashCrc64ecma", std::to_string(part.crc64)) + element("Size", std::to_string(part.size)) +
               "</Part>";
    }
  }
  return xmlAnswer("ListPartsResult", element("Bucket", call.bucket) + element("Key", call.key) +
                                          element("UploadId", id) + element("StorageClass", "Standard") +
                                          element("PartNumberMarker", std::to_string(marker)) +
                                          element("NextPartNumberMarker", std::to_string(last)) +
                                          element("MaxParts", std::to_string(maxParts)) +
                                          element("IsTruncated", truncated ? "true" : "false") + parts);
}

StorageReply LocalStorageStore::completeUpload(StorageCall& call) {
  const std::string id = queryText(call, "uploadId");
  // The parts list is read whole into memory, up to 4 << 20 bytes (4194304).
  Expected<std::string> body = readAll(*call.body, 4 << 20);
  if (!body.ok()) {
    return storageError(400, "IncompleteBody", body.result().message());
  }
  if (const std::string expected = call.header("Content-MD5"); !expected.empty()) {
    Expected<std::string> digest = md5(*body);
    // Content-MD5 is compared as the Base64 of the raw MD5 of the body.
    if (!digest.ok() || base64Encode(*digest) != expected) {
      return storageError(400, "InvalidDigest", "The Content-MD5 you specified is not valid.");
    }
  }
  pugi::xml_document document;
  const pugi::xml_node root =
      document.load_buffer(body->data(), body->size()) ? document.child("CompleteMultipartUpload") : pugi::xml_node();
  if (!root) {
    return storageError(400, "MalformedXML", "The XML you provided was not well-formed.");
  }
  std::vector<std::pair<int, std::string>> listed;
  for (const pugi::xml_node& part : root.children("Part")) {
    listed.emplace_back(std::atoi(part.child_value("PartNumber")), withoutQuotes(part.child_value("ETag")));
  }
  if (listed.empty()) {
    return storageError(400, "MalformedXML", "The XML you provided was not well-formed.");
  }
  // The upload is copied so that checking and concatenating its parts can happen outside the lock.
  Upload upload;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.anonymous && !anonymousMayLocked(call, true)) {
      return accessDenied();
    }
    const Upload* found = uploadForLocked(call, id);
    if (found == nullptr) {
      return noSuchUpload(id);
    }
    upload = *found;
  }
  int previous = 0;
  // Part numbers must strictly increase, so both "1, 3, 2" and a repeated number are refused. Each
  // listed ETag must match its stored part, ignoring quotes.
  for (const auto& [number, eTag] : listed) {
    if (number <= previous) {
      return storageError(400, "InvalidPartOrder", "The list of parts was not in ascending order.");
    }
    previous = number;
    auto part = upload.parts.find(number);
    if (part == upload.parts.end() || withoutQuotes(part->second.eTag) != eTag) {
      return storageError(400, "InvalidPart", "One or more of the specified parts could not be found.",
                          {{"PartNumber", std::to_string(number)}});
    }
  }
  Object object;
  object.file = newFilePath();
  const int fd = ::open(object.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  Result copied = fd >= 0 ? Result::success() : Result::fromErrno("open", errno);
  std::string partDigests;
  // Parts are written in listed order, with the CRC-64 continuing from part to part. Stored parts
  // that are not listed are left out of the object.
  for (const auto& [number, eTag] : listed) {
    const Part& part = upload.parts.at(number);
    if (copied.ok()) {
      copied = copyFileInto(part.file, fd, nullptr, &object.crc64);
    }
    object.size += part.size;
    partDigests += part.md5;
  }
  if (fd >= 0) {
    ::close(fd);
  }
  // The ETag is the MD5 of the raw part MD5s joined together, in upper hexadecimal, followed by
  // "-" and the part count. Three parts give "\"<hex>-3\"".
  Expected<std::string> digest = md5(partDigests);
  if (!copied.ok() || !digest.ok()) {
    ::unlink(object.file.c_str());
    return storageError(500, "InternalError", copied.ok() ? digest.result().message() : copied.message());
  }
  object.eTag = quotedETag(hexUpper(*digest) + "-" + std::to_string(listed.size()));
  object.contentType = upload.contentType;
  object.headers = upload.headers;
  object.type = "Multipart";
  object.lastModifiedMs = call.nowMs;
  std::optional<StorageReply> callback;
  // When a callback is asked for, its answer replaces the XML result. A refused callback discards
  // the assembled file and stores nothing.
  if (call.hasHeader("x-blb-callback")) {
    callback = callbackAnswer(call.header("x-blb-callback"), call.header("x-blb-callback-var"),
                              {call.bucket, call.key, object.size, object.eTag});
    if (callback->status != 200) {
      ::unlink(object.file.c_str());
      return std::move(*callback);
    }
  }
  StorageReply reply =
      callback ? std::move(*callback)
               : xmlAnswer("CompleteMultipartUploadResult",
                element("Location", "http://" + call.host + "/" + call.bucket + "/" + call.key) +
                    element("Bucket", call.bucket) + element("Key", call.key) + element("ETag", object.eTag));
  reply.addHeader("x-blb-hash-crc64ecma", std::to_string(object.crc64));
  std::vector<std::string> removed;
  {
    // The upload is looked up again by id because an abort may have happened meanwhile. Every
    // stored part's file is removed, listed or not, together with any replaced object's file.
    std::lock_guard<std::mutex> lock(mu_);
    auto found = uploads_.find(id);
    if (found == uploads_.end()) {
      ::unlink(object.file.c_str());
      return noSuchUpload(id);
    }
    for (const auto& [number, part] : found->second.parts) {
      removed.push_back(part.file);
    }
    uploads_.erase(found);
    Bucket& bucket = buckets_.at(call.bucket);
    if (auto old = bucket.objects.find(call.key); old != bucket.objects.end()) {
      removed.push_back(old->second.file);
    }
    bucket.objects[call.key] = std::move(object);
  }
  for (const std::string& file : removed) {
    ::unlink(file.c_str());
  }
  return reply;
}

// Removes the upload and all its part files. The files are unlinked only after the lock is
// released.
StorageReply LocalStorageStore::abortUpload(const StorageCall& call) {
  const std::string id = queryText(call, "uploadId");
  std::vector<std::string> removed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.anonymous && !anonymousMayLocked(call, true)) {
      return accessDenied();
    }
    const Upload* found = uploadForLocked(call, id);
    if (found == nullptr) {
      return noSuchUpload(id);
    }
    for (const auto& [number, part] : found->parts) {
      removed.push_back(part.file);
    }
    uploads_.erase(id);
  }
  for (const std::string& file : removed) {
    ::unlink(file.c_str());
  }
  return StorageReply(204);
}

}  // namespace doridoraz
