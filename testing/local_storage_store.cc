/*
 * Turns a parsed StorageCall into a StorageReply for the local storage service. Buckets, objects
 * and multipart uploads live in maps guarded by mu_, and each object's bytes live in a numbered
 * file under folder_. handle picks the service, bucket or object level, and bucketCall then
 * dispatches on method and query. The free helpers build XML error bodies, HTTP and ISO dates,
 * escaped and percent-encoded text, and liblzma CRC-64 values, and they stream bodies into files.
 * Most handlers hold mu_ only while they read or change the maps, and do file work outside it.
 */
#include "testing/local_storage_store.h"

#include <fcntl.h>
#include <lzma.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <pugixml.hpp>
#include <regex>
#include <set>

#include "platform/base64.h"
#include "platform/digest.h"
#include "platform/hex.h"
#include "testing/http_test_support.h"
#include "testing/local_storage_store_internal.h"

namespace doridoraz {

namespace {

// Used when a listing has no max-keys. kMostKeys caps max-keys and max-uploads and is also the
// default for max-uploads.
constexpr int kDefaultMaxKeys = 100;
constexpr int kMostKeys = 1000;

// An absent or empty value gives fallback. Otherwise atoi parses the value, so text that is not a
// number gives 0, which callers clamp up to 1; "max-keys=abc" lists one key.
int intQuery(const StorageCall& call, const char* name, int fallback) {
  auto found = call.query.find(name);
  if (found == call.query.end() || found->second.empty()) {
    return fallback;
  }
  return std::atoi(found->second.c_str());
}

// content goes in unchanged, so it must already be escaped, as element does.
std::string xmlReply(const std::string& root, const std::string& content) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">" + content + "</" + root + ">\n";
}

// "default" means the object follows its bucket's ACL, so it is accepted only for objects.
bool isValidAcl(const std::string& acl, bool objectLevel) {
  return acl == "private" || acl == "public-read" || acl == "public-read-write" || (objectLevel && acl == "default");
}

}  // namespace

std::string StorageCall::header(const std::string& name) const { return headerIn(headers, name); }

bool StorageCall::hasHeader(const std::string& name) const { return hasHeaderIn(headers, name); }

StorageReply::~StorageReply() {
  if (fileFd >= 0) {
    ::close(fileFd);
  }
}

// Delegates to the move assignment, which first closes this object's fileFd when it is not
// negative. The member's default must therefore be negative.
StorageReply::StorageReply(StorageReply&& other) noexcept { *this = std::move(other); }

// Moves ownership of the descriptor and leaves -1 in other, so only one destructor closes it.
// Moving an object into itself changes nothing.
StorageReply& StorageReply::operator=(StorageReply&& other) noexcept {
  if (this != &other) {
    if (fileFd >= 0) {
      ::close(fileFd);
    }
    status = other.status;
    headers = std::move(other.headers);
    body = std::move(other.body);
    fileFd = std::exchange(other.fileFd, -1);
    fileOffset = other.fileOffset;
    fileLength = other.fileLength;
  }
  return *this;
}

// The body is <Error> with Code, then Message, then each detail as an element in the given order.
// {{"BucketName", "b"}} adds <BucketName>b</BucketName>.
StorageReply storageError(int status, const std::string& code, const std::string& message,
                          const std::vector<std::pair<std::string, std::string>>& details) {
  std::string content = storage_internal::element("Code", code) + storage_internal::element("Message", message);
  for (const auto& [name, value] : details) {
    content += storage_internal::element(name.c_str(), value);
  }
  StorageReply reply(status, xmlReply("Error", content));
  reply.addHeader("Content-Type", "application/xml");
  return reply;
}

// Milliseconds since the epoch, truncated to whole seconds, in RFC 1123 form. In the C locale, 0
// gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string storageHttpDate(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// ISO 8601 in UTC with three digits of milliseconds. 1500 gives "1970-01-01T00:00:01.500Z".
std::string storageIsoDate(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &parts);
  char millis[8];
  std::snprintf(millis, sizeof(millis), ".%03dZ", static_cast<int>(ms % 1000));
  return std::string(text) + millis;
}

// Only the five XML special characters are replaced. Every other byte, control bytes included,
// passes through as it is.
std::string storageXmlEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

namespace storage_internal {

// An absent name and an empty value both give "". Callers use hasQuery where the two must differ.
std::string queryText(const StorageCall& call, const char* name) {
  auto found = call.query.find(name);
  return found != call.query.end() ? found->second : "";
}

// Only text is escaped; name is taken as a tag as it stands.
std::string element(const char* name, const std::string& text) {
  return std::string("<") + name + ">" + storageXmlEscaped(text) + "</" + name + ">";
}

// Letters, digits, "-", ".", "_", "~" and "/" stay as they are. Every other byte, each byte of a
// UTF-8 sequence included, becomes "%" and two upper-case hex digits, so "a b" becomes "a%20b".
std::string percentEncoded(const std::string& text) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kDigits[c >> 4];
      encoded += kDigits[c & 0x0f];
    }
  }
  return encoded;
}

// Keeps the digest text's case as given.
std::string quotedETag(std::string_view md5Hex) { return "\"" + std::string(md5Hex) + "\""; }

// liblzma's CRC-64 (the ECMA-182 polynomial). Passing the previous result as crc continues it over
// the next chunk, and 0 starts a new one.
uint64_t crc64(uint64_t crc, const char* data, size_t length) {
  return lzma_crc64(reinterpret_cast<const uint8_t*>(data), length, crc);
}

// Reads until the body yields 0 bytes. A read error is passed on, and the call fails as soon as
// the total would pass limit, so a body of exactly limit bytes is accepted.
Expected<std::string> readAll(StorageRequestBody& body, size_t limit) {
  std::string text;
  char buffer[16384];
  for (;;) {
    Expected<size_t> n = body.read(buffer, sizeof(buffer));
    if (!n.ok()) {
      return n.result();
    }
    if (*n == 0) {
      return text;
    }
    if (text.size() + *n > limit) {
      return Result::failure(Result::kGeneric, "the body is too large");
    }
    text.append(buffer, *n);
  }
}

// Loops over short writes and retries a write that EINTR interrupted.
Result writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return Result::fromErrno("write", errno);
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return Result::success();
}

// Streams the file at from into toFd in 256 KiB chunks and closes only its own descriptor. Each
// chunk goes to digester and crc, when given, before it is written, so a chunk whose write then
// fails has already been counted. A read error fails the copy; end of file ends it with success.
Result copyFileInto(const std::string& from, int toFd, Digester* digester, uint64_t* crc) {
  const int fromFd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fromFd < 0) {
    return Result::fromErrno("open", errno);
  }
  std::string buffer(1 << 18, '\0');
  Result outcome;
  for (;;) {
    const ssize_t n = ::read(fromFd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n < 0) {
        outcome = Result::fromErrno("read", errno);
      }
      break;
    }
    if (digester != nullptr) {
      (void)digester->update(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    if (crc != nullptr) {
      *crc = crc64(*crc, buffer.data(), static_cast<size_t>(n));
    }
    if (outcome = writeAll(toFd, buffer.data(), static_cast<size_t>(n)); !outcome.ok()) {
      break;
    }
  }
  ::close(fromFd);
  return outcome;
}

// Keeps the four standard headers and every x-blb-meta- header, matched in any case, under the
// name as sent. A repeat of the same spelling overwrites the earlier value, while spellings in
// other cases stay separate keys.
std::map<std::string, std::string> storedHeaders(const StorageCall& call) {
  std::map<std::string, std::string> stored;
  for (const auto& [name, value] : call.headers) {
    const bool standard = strcasecmp(name.c_str(), "Content-Disposition") == 0 ||
                          strcasecmp(name.c_str(), "Content-Encoding") == 0 ||
                          strcasecmp(name.c_str(), "Cache-Control") == 0 || strcasecmp(name.c_str(), "Expires") == 0;
    if (standard || strncasecmp(name.c_str(), "x-blb-meta-", 11) == 0) {
      stored[name] = value;
    }
  }
  return stored;
}

}  // namespace storage_internal

using namespace storage_internal;

// An empty bucket means the service itself. For anything else the bucket must exist, unless the
// request creates it (a PUT on the bucket without ?acl). The lock is released before dispatch, and
// the handlers look the bucket up again under their own lock.
StorageReply LocalStorageStore::handle(StorageCall& call) {
  if (call.bucket.empty()) {
    return serviceCall(call);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    const bool creating = call.key.empty() && call.method == "PUT" && !call.hasQuery("acl");
    if (!creating && buckets_.count(call.bucket) == 0) {
      return storageError(404, "NoSuchBucket", "The specified bucket does not exist.", {{"BucketName", call.bucket}});
    }
  }
  return call.key.empty() ? bucketCall(call) : objectCall(call);
}

// Unlike the request path, it checks neither the name nor the ACL, and it leaves the location at
// the Bucket default.
Result LocalStorageStore::createBucket(const std::string& name, const std::string& acl, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mu_);
  if (buckets_.count(name) != 0) {
    return Result::failure(Result::kGeneric, "the bucket exists");
  }
  Bucket& bucket = buckets_[name];
  bucket.acl = acl;
  bucket.createdMs = nowMs;
  return Result::success();
}

// Copies the metadata under the lock, then reads the file without it. If the file cannot be
// opened, data stays empty; a read that ends early leaves data holding only the bytes read.
std::optional<LocalStorageObject> LocalStorageStore::object(const std::string& bucket, const std::string& key) const {
  Object stored;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto b = buckets_.find(bucket);
    if (b == buckets_.end() || b->second.objects.count(key) == 0) {
      return std::nullopt;
    }
    stored = b->second.objects.at(key);
  }
  LocalStorageObject object{"", stored.eTag, stored.crc64, stored.contentType, stored.acl, stored.type, stored.headers};
  const int fd = ::open(stored.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    object.data.resize(stored.size);
    size_t done = 0;
    while (done < stored.size) {
      const ssize_t n = ::read(fd, object.data.data() + done, stored.size - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<size_t>(n);
    }
    object.data.resize(done);
    ::close(fd);
  }
  return object;
}

// In the iteration order of uploads_, whatever its bucket's other state.
std::vector<std::string> LocalStorageStore::uploadIds(const std::string& bucket) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, upload] : uploads_) {
    if (upload.bucket == bucket) {
      ids.push_back(id);
    }
  }
  return ids;
}

// The counter moves under mu_, so concurrent callers get distinct names. It must not be called
// with mu_ already held, since std::mutex does not lock twice.
std::string LocalStorageStore::newFilePath() {
  std::lock_guard<std::mutex> lock(mu_);
  return folder_ + "/" + std::to_string(++nextFile_) + ".bin";
}

// Gives object a file of its own with the same bytes, so later changes to the source file leave it
// alone. object.file names the new path before the copy starts, whatever the outcome, and on
// failure the new file is removed.
Result LocalStorageStore::copyIntoNewFile(Object& object) {
  const std::string sourceFile = object.file;
  object.file = newFilePath();
  const int fd = ::open(object.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  Result copied = fd >= 0 ? copyFileInto(sourceFile, fd, nullptr, nullptr) : Result::fromErrno("open", errno);
  if (fd >= 0) {
    ::close(fd);
  }
  if (!copied.ok()) {
    ::unlink(object.file.c_str());
  }
  return copied;
}

// Every listing and ACL reply names this one fixed owner.
std::string LocalStorageStore::ownerXml() const {
  return "<Owner>" + element("ID", "local-owner") + element("DisplayName", "local-owner") + "</Owner>";
}

// The caller must hold mu_. A write is allowed only by the bucket ACL public-read-write. A read
// follows the object's ACL unless that is "default", and the bucket's ACL otherwise: a private
// bucket with a public-read object allows the read, and a public-read bucket with a private object
// refuses it.
bool LocalStorageStore::anonymousMayLocked(const StorageCall& call, bool write) const {
  auto bucket = buckets_.find(call.bucket);
  if (bucket == buckets_.end()) {
    return false;
  }
  if (write) {
    return bucket->second.acl == "public-read-write";
  }
  std::string acl = bucket->second.acl;
  if (!call.key.empty()) {
    auto object = bucket->second.objects.find(call.key);
    if (object != bucket->second.objects.end() && object->second.acl != "default") {
      acl = object->second.acl;
    }
  }
  return acl == "public-read" || acl == "public-read-write";
}

// Streams call.body into a new file and counts its MD5, CRC-64 and size along the way. Every
// failure removes the file, and a Content-MD5 header, when present, must equal the base64 of the
// digest.
Expected<LocalStorageStore::Received> LocalStorageStore::receive(StorageCall& call) {
  Received received;
  received.file = newFilePath();
  const int fd = ::open(received.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return Result::fromErrno("open", errno);
  }
  Digester md5(DigestAlgorithm::kMd5);
  std::string buffer(1 << 18, '\0');
  Result outcome;
  for (;;) {
    Expected<size_t> n = call.body->read(buffer.data(), buffer.size());
    if (!n.ok()) {
      outcome = n.result();
      break;
    }
    if (*n == 0) {
      break;
    }
    (void)md5.update(std::string_view(buffer.data(), *n));
    received.crc64 = crc64(received.crc64, buffer.data(), *n);
    received.size += *n;
    if (outcome = writeAll(fd, buffer.data(), *n); !outcome.ok()) {
      break;
    }
  }
  ::close(fd);
  // The digest is finished even after a failed read or write, but that earlier failure is what
  // gets returned.
  Expected<std::string> digest = md5.finish();
  if (outcome.ok() && !digest.ok()) {
    outcome = digest.result();
  }
  if (!outcome.ok()) {
    ::unlink(received.file.c_str());
    return outcome;
  }
  received.md5 = *digest;
  if (const std::string expected = call.header("Content-MD5"); !expected.empty() && expected != base64Encode(*digest)) {
    ::unlink(received.file.c_str());
    return Result::failure(kBadDigest, "The Content-MD5 you specified did not match what was received.");
  }
  return received;
}

// The next append position of an Appendable object is its current size. The stored request headers
// come last, after the fixed ones.
void LocalStorageStore::addObjectHeaders(const Object& object, StorageReply& reply) {
  reply.addHeader("Content-Type", object.contentType);
  reply.addHeader("ETag", object.eTag);
  reply.addHeader("Last-Modified", storageHttpDate(object.lastModifiedMs));
  reply.addHeader("x-blb-object-type", object.type);
  reply.addHeader("x-blb-hash-crc64ecma", std::to_string(object.crc64));
  if (object.type == "Appendable") {
    reply.addHeader("x-blb-next-append-position", std::to_string(object.size));
  }
  for (const auto& [name, value] : object.headers) {
    reply.addHeader(name, value);
  }
}

// The method is checked before anonymity, so an anonymous PUT gets 405, not 403.
StorageReply LocalStorageStore::serviceCall(StorageCall& call) {
  if (call.method != "GET") {
    return storageError(405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
  }
  if (call.anonymous) {
    return storageError(403, "AccessDenied", "AccessDenied");
  }
  return listBuckets(call);
}

// The order decides the handler. A PUT with ?acl falls through to 405. A GET with both acl and
// uploads gets the ACL, and a POST without ?delete gets 405.
StorageReply LocalStorageStore::bucketCall(StorageCall& call) {
  if (call.method == "PUT" && !call.hasQuery("acl")) {
    return createBucket(call);
  }
  if (call.method == "DELETE") {
    return deleteBucket(call);
  }
  if (call.method == "GET" && call.hasQuery("acl")) {
    return bucketAcl(call);
  }
  if (call.method == "GET" && call.hasQuery("uploads")) {
    return listUploads(call);
  }
  if (call.method == "GET") {
    return listObjects(call);
  }
  if (call.method == "POST" && call.hasQuery("delete")) {
    return deleteMultiple(call);
  }
  return storageError(405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
}

// Walks buckets_ in name order. The marker is exclusive, and a further match after maxKeys bucket
// entries sets truncated, with NextMarker the last one listed. With buckets a, b and c and
// max-keys=2, it lists a and b, is truncated, and NextMarker is b; with only a and b it is not
// truncated. Anonymous callers were already refused in serviceCall.
StorageReply LocalStorageStore::listBuckets(const StorageCall& call) {
  const std::string prefix = queryText(call, "prefix");
  const std::string marker = queryText(call, "marker");
  const int maxKeys = std::clamp(intQuery(call, "max-keys", kDefaultMaxKeys), 1, kMostKeys);
  std::string content = ownerXml();
  // Prefix, Marker and MaxKeys are echoed only when sent, in that order, with the raw query text
  // rather than the clamped number.
  for (const char* name : {"prefix", "marker", "max-keys"}) {
    if (call.hasQuery(name)) {
      const std::string tag = std::string(name) == "prefix"   ? "Prefix"
                              : std::string(name) == "marker" ? "Marker"
                                                              : "MaxKeys";
      content += element(tag.c_str(), queryText(call, name));
    }
  }
  std::string buckets;
  int count = 0;
  bool truncated = false;
  std::string last;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [name, bucket] : buckets_) {
      if (name <= marker || !name.starts_with(prefix)) {
        continue;
      }
      if (count == maxKeys) {
        truncated = true;
        break;
      }
      ++count;
      last = name;
      buckets += "<Bucket>" + element("CreationDate", storageIsoDate(bucket.createdMs)) +
                 element("Location", bucket.location) + element("Name", name) + element("StorageClass", "Standard") +
                 "</Bucket>";
    }
  }
  // IsTruncated appears only when one of the three paging parameters was sent.
  if (call.hasQuery("prefix") || call.hasQuery("marker") || call.hasQuery("max-keys")) {
    content += element("IsTruncated", truncated ? "true" : "false");
    if (truncated) {
      content += element("NextMarker", last);
    }
  }
  // No <Buckets> element at all when nothing matched.
  if (!buckets.empty()) {
    content += "<Buckets>" + buckets + "</Buckets>";
  }
  StorageReply reply(200, xmlReply("ListAllMyBucketsResult", content));
  reply.addHeader("Content-Type", "application/xml");
  return reply;
}

// The steps run in this order: anonymity, name, ACL, body, and last the existence check under the
// lock, so a request for a name that is taken is still read in full.
StorageReply LocalStorageStore::createBucket(StorageCall& call) {
  if (call.anonymous) {
    return storageError(403, "AccessDenied", "AccessDenied");
  }
  // 3 to 63 characters of lower-case letters, digits and hyphens, starting with a letter or digit.
  // The static regex is built once, and its initialisation is thread-safe.
  static const std::regex kBucketName("^[a-z0-9][a-z0-9-]{2,62}$");
  if (!std::regex_match(call.bucket, kBucketName)) {
    return storageError(400, "InvalidBucketName", "The specified bucket is not valid.", {{"BucketName", call.bucket}});
  }
  const std::string acl = call.hasHeader("x-blb-acl") ? call.header("x-blb-acl") : "private";
  if (!isValidAcl(acl, false)) {
    return storageError(400, "InvalidArgument", "no such bucket access control exists");
  }
  Expected<std::string> body = readAll(*call.body, 1 << 20);
  if (!body.ok()) {
    return storageError(400, "IncompleteBody", body.result().message());
  }
  std::string location = "local-1";
  if (!body->empty()) {
    pugi::xml_document document;
    if (!document.load_buffer(body->data(), body->size())) {
      return storageError(400, "MalformedXML", "The XML you provided was not well-formed.");
    }
    // pugixml gives "" for a missing node, so the first byte is readable even without the element.
    // An empty constraint keeps "local-1".
    if (const char* constraint = document.child("CreateBucketConfiguration").child_value("LocationConstraint");
        constraint[0] != '\0') {
      location = constraint;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (buckets_.count(call.bucket) != 0) {
    return storageError(409, "BucketAlreadyExists", "The requested bucket name is not available.",
                        {{"BucketName", call.bucket}});
  }
  Bucket& bucket = buckets_[call.bucket];
  bucket.acl = acl;
  bucket.location = location;
  bucket.createdMs = call.nowMs;
  StorageReply reply(200);
  reply.addHeader("Location", "/" + call.bucket);
  return reply;
}

// Relies on handle having found the bucket. It is busy while it holds objects or any upload in
// progress names it, and success answers 204 with no body.
StorageReply LocalStorageStore::deleteBucket(const StorageCall& call) {
  if (call.anonymous) {
    return storageError(403, "AccessDenied", "AccessDenied");
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto bucket = buckets_.find(call.bucket);
  const bool hasUploads = std::any_of(uploads_.begin(), uploads_.end(),
                                      [&](const auto& entry) { return entry.second.bucket == call.bucket; });
  if (!bucket->second.objects.empty() || hasUploads) {
    return storageError(409, "BucketNotEmpty", "The bucket you tried to delete is not empty.",
                        {{"BucketName", call.bucket}});
  }
  buckets_.erase(bucket);
  return StorageReply(204);
}

StorageReply LocalStorageStore::bucketAcl(const StorageCall& call) {
  if (call.anonymous) {
    return storageError(403, "AccessDenied", "AccessDenied");
  }
  std::string acl;
  {
    std::lock_guard<std::mutex> lock(mu_);
    acl = buckets_.at(call.bucket).acl;
  }
  // The Grant element holds only the canned ACL name.
  StorageReply reply(200, xmlReply("AccessControlPolicy", ownerXml() + "<AccessControlList>" + element("Grant", acl) +
                                                              "</AccessControlList>"));
  reply.addHeader("Content-Type", "application/xml");
  return reply;
}

// Keys come in order, and the marker is exclusive. With a delimiter, the search for it starts
// after the prefix, and each common prefix takes one of the maxKeys places, the first time only.
// With keys "a/1", "a/2" and "b", delimiter "/" and max-keys=1, it lists "a/", skips "a/2",
// reaches "b", is truncated, and NextMarker is "a/".
StorageReply LocalStorageStore::listObjects(const StorageCall& call) {
  const std::string prefix = queryText(call, "prefix");
  const std::string marker = queryText(call, "marker");
  const std::string delimiter = queryText(call, "delimiter");
  const int maxKeys = std::clamp(intQuery(call, "max-keys", kDefaultMaxKeys), 1, kMostKeys);
  std::string contents;
  std::string prefixes;
  std::set<std::string> seenPrefixes;
  int count = 0;
  bool truncated = false;
  std::string last;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Anonymous reads are allowed or refused by anonymousMayLocked, under the same lock the
    // listing uses.
    if (call.anonymous && !anonymousMayLocked(call, false)) {
      return storageError(403, "AccessDenied", "AccessDenied");
    }
    for (const auto& [key, object] : buckets_.at(call.bucket).objects) {
      if (key <= marker || !key.starts_with(prefix)) {
        continue;
      }
      std::string commonPrefix;
      if (!delimiter.empty()) {
        if (size_t at = key.find(delimiter, prefix.size()); at != std::string::npos) {
          commonPrefix = key.substr(0, at + delimiter.size());
          if (seenPrefixes.count(commonPrefix) != 0) {
            continue;
          }
        }
      }
      if (count == maxKeys) {
        truncated = true;
        break;
      }
      ++count;
      if (!commonPrefix.empty()) {
        seenPrefixes.insert(commonPrefix);
        last = commonPrefix;
        prefixes += "<CommonPrefixes>" + element("Prefix", commonPrefix) + "</CommonPrefixes>";
        continue;
      }
      last = key;
      contents += "<Contents>" + element("Key", key) + element("LastModified", storageIsoDate(object.lastModifiedMs)) +
                  element("ETag", object.eTag) + element("Type", object.type) +
                  element("Size", std::to_string(object.size)) + element("StorageClass", "Standard") + ownerXml() +
                  "</Contents>";
    }
  }
  // Prefix, Marker and MaxKeys are always echoed here, MaxKeys as the clamped value. All Contents
  // come before all CommonPrefixes.
  std::string content = element("Name", call.bucket) + element("Prefix", prefix) + element("Marker", marker) +
                        element("MaxKeys", std::to_string(maxKeys));
  if (!delimiter.empty()) {
    content += element("Delimiter", delimiter);
  }
  content += element("IsTruncated", truncated ? "true" : "false");
  if (truncated) {
    content += element("NextMarker", last);
  }
  StorageReply reply(200, xmlReply("ListBucketResult", content + contents + prefixes));
  reply.addHeader("Content-Type", "application/xml");
  return reply;
}

// Content-MD5 is required and must match the body, of at most 1 MiB, before the XML is parsed, and
// the root must be <Delete>. Every key listed is reported as deleted, whether or not it existed,
// unless Quiet is "true".
StorageReply LocalStorageStore::deleteMultiple(StorageCall& call) {
  if (!call.hasHeader("Content-MD5")) {
    return storageError(400, "InvalidRequest", "Missing required header for this request: Content-MD5");
  }
  Expected<std::string> body = readAll(*call.body, 1 << 20);
  if (!body.ok()) {
    return storageError(400, "IncompleteBody", body.result().message());
  }
  Expected<std::string> digest = md5(*body);
  if (!digest.ok() || base64Encode(*digest) != call.header("Content-MD5")) {
    return storageError(400, "InvalidDigest", "The Content-MD5 you specified is not valid.");
  }
  pugi::xml_document document;
  const pugi::xml_node root =
      document.load_buffer(body->data(), body->size()) ? document.child("Delete") : pugi::xml_node();
  if (!root) {
    return storageError(400, "MalformedXML", "The XML you provided was not well-formed.");
  }
  const bool quiet = std::string(root.child_value("Quiet")) == "true";
  // With encoding-type=url, keys are percent-encoded in the reply and an EncodingType element
  // comes first.
  const bool urlEncoded = queryText(call, "encoding-type") == "url";
  std::string deleted;
  std::vector<std::string> removedFiles;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.anonymous && !anonymousMayLocked(call, true)) {
      return storageError(403, "AccessDenied", "AccessDenied");
    }
    Bucket& bucket = buckets_.at(call.bucket);
    for (const pugi::xml_node& entry : root.children("Object")) {
      const std::string key = entry.child_value("Key");
      if (auto found = bucket.objects.find(key); found != bucket.objects.end()) {
        removedFiles.push_back(found->second.file);
        bucket.objects.erase(found);
      }
      if (!quiet) {
        deleted += "<Deleted>" + element("Key", urlEncoded ? percentEncoded(key) : key) + "</Deleted>";
      }
    }
  }
  // The files are removed after the lock is released. Their objects were already erased from the
  // map, so no request can reach them.
  for (const std::string& file : removedFiles) {
    ::unlink(file.c_str());
  }
  StorageReply reply(200, xmlReply("DeleteResult", (urlEncoded ? element("EncodingType", "url") : "") + deleted));
  reply.addHeader("Content-Type", "application/xml");
  return reply;
}

// Gathers the bucket's uploads whose key starts with prefix under the lock, then sorts them by key
// and upload id without it. Anonymous callers are refused outright, whatever the ACL.
StorageReply LocalStorageStore::listUploads(const StorageCall& call) {
  const std::string prefix = queryText(call, "prefix");
  const std::string delimiter = queryText(call, "delimiter");
  const std::string keyMarker = queryText(call, "key-marker");
  const std::string idMarker = queryText(call, "upload-id-marker");
  const int maxUploads = std::clamp(intQuery(call, "max-uploads", kMostKeys), 1, kMostKeys);
  const bool urlEncoded = queryText(call, "encoding-type") == "url";
  if (call.anonymous) {
    return storageError(403, "AccessDenied", "AccessDenied");
  }
  std::vector<std::pair<std::string, std::string>> entries;  // key, upload id, in order
  std::map<std::pair<std::string, std::string>, int64_t> initiated;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [id, upload] : uploads_) {
      if (upload.bucket == call.bucket && upload.key.starts_with(prefix)) {
        entries.emplace_back(upload.key, id);
        initiated[{upload.key, id}] = upload.initiatedMs;
      }
    }
  }
  std::sort(entries.begin(), entries.end());
  std::string uploads;
  std::string prefixes;
  std::set<std::string> seenPrefixes;
  int count = 0;
  bool truncated = false;
  std::pair<std::string, std::string> last;
  for (const auto& entry : entries) {
    // Keys before keyMarker are skipped. For a key equal to keyMarker, an empty idMarker skips all
    // of its uploads, and otherwise only ids that sort at or before idMarker, compared as strings.
    if (entry.first < keyMarker || (entry.first == keyMarker && (idMarker.empty() || entry.second <= idMarker))) {
      continue;
    }
    std::string commonPrefix;
    if (!delimiter.empty()) {
      if (size_t at = entry.first.find(delimiter, prefix.size()); at != std::string::npos) {
        commonPrefix = entry.first.substr(0, at + delimiter.size());
        if (seenPrefixes.count(commonPrefix) != 0) {
          continue;
        }
      }
    }
    if (count == maxUploads) {
      truncated = true;
      break;
    }
    ++count;
    // last is set for a common prefix too, so NextKeyMarker then names that entry's key, not the
    // prefix.
    last = entry;
    if (!commonPrefix.empty()) {
      seenPrefixes.insert(commonPrefix);
      prefixes += "<CommonPrefixes>" + element("Prefix", commonPrefix) + "</CommonPrefixes>";
      continue;
    }
    // Only keys in Upload elements are percent-encoded; common prefixes are not.
    uploads += "<Upload>" + element("Key", urlEncoded ? percentEncoded(entry.first) : entry.first) +
               element("UploadId", entry.second) + element("StorageClass", "Standard") +
               element("Initiated", storageIsoDate(initiated[entry])) + "</Upload>";
  }
  // NextKeyMarker and NextUploadIdMarker are empty unless the listing is truncated.
  std::string content = element("Bucket", call.bucket) + element("KeyMarker", keyMarker) +
                        element("UploadIdMarker", idMarker) + element("NextKeyMarker", truncated ? last.first : "") +
                        element("NextUploadIdMarker", truncated ? last.second : "") + element("Delimiter", delimiter) +
                        element("Prefix", prefix) + element("MaxUploads", std::to_string(maxUploads)) +
                        element("IsTruncated", truncated ? "true" : "false");
  if (urlEncoded) {
    content += element("EncodingType", "url");
  }
  StorageReply reply(200, xmlReply("ListMultipartUploadsResult", content + uploads + prefixes));
  reply.addHeader("Content-Type", "application/xml");
  return reply;
}

}  // namespace doridoraz
