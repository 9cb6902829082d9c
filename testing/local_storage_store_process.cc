// The processing operations of the local storage store: the upload callback (triggered, or at the completion of a
// multipart upload) and the image persist.
#include <json/reader.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/base64.h"
#include "platform/json_text.h"
#include "testing/local_storage_store.h"
#include "testing/local_storage_store_internal.h"

namespace doridoraz {

using namespace storage_internal;

namespace {

// The byte cap handed to readAll for a process body; any failure of readAll is answered 400
// IncompleteBody.
constexpr size_t kMostProcessBodyBytes = 64 * 1024;

// Yields the JSON object that the base64 text encodes; nullopt when the text is not valid base64,
// does not parse, or parses to anything but an object (an array or a bare string, say), so callers
// treat every shape problem alike.
std::optional<Json::Value> jsonOfBase64(const std::string& text) {
  Expected<std::string> decoded = base64Decode(text);
  if (!decoded.ok()) {
    return std::nullopt;
  }
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(decoded->data(), decoded->data() + decoded->size(), &value, &errors) || !value.isObject()) {
    return std::nullopt;
  }
  return value;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The next search starts past the inserted text, so a replacement that contains from is not
  // replaced again and the loop ends; e.g. from "${a}" to "x${a}" on "${a}${a}" gives
  // "x${a}x${a}".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The piece of text after prefix up to the next "," (or the end); nothing when prefix is not there.
std::optional<std::string> pieceAfter(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  const size_t start = at + prefix.size();
  // Base64 text has no commas, so between comma-separated parameters the piece is one whole
  // encoded value.
  const size_t end = text.find(',', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

StorageReply invalidCallback() {
  return storageError(400, "InvalidArgument", "The callback configuration is not json format.");
}

}  // namespace

// Does not call the callback URL: answers 200 with a JSON echo of callbackUrl and the substituted
// body, or 400 when either base64 JSON is bad or callbackUrl is missing, not a string or empty.
// Every path returns a value.
std::optional<StorageReply> LocalStorageStore::callbackAnswer(const std::string& callback, const std::string& variables,
                                                              const CallbackFacts& facts) {
  const std::optional<Json::Value> parameters = jsonOfBase64(callback);
  if (!parameters || !(*parameters)["callbackUrl"].isString() || (*parameters)["callbackUrl"].asString().empty()) {
    return invalidCallback();
  }
  // Starts as an empty object so that, with no variables given, the loop below has no members;
  // otherwise it is replaced by the decoded object, and a decoding failure answers 400.
  std::optional<Json::Value> vars = Json::Value(Json::objectValue);
  if (!variables.empty() && !(vars = jsonOfBase64(variables))) {
    return invalidCallback();
  }
  // A missing or non-string callbackBody becomes empty text, so the answer still carries a
  // callbackBody.
  std::string body = (*parameters)["callbackBody"].isString() ? (*parameters)["callbackBody"].asString() : "";
  // Built-ins go first: a custom variable named bucket then finds no ${bucket} left, while a
  // placeholder that the bucket, key or ETag text itself brings in is still open to the custom
  // variables.
  replaceAll(body, "${bucket}", facts.bucket);
  replaceAll(body, "${object}", facts.key);
  replaceAll(body, "${size}", std::to_string(facts.size));
  replaceAll(body, "${etag}", facts.eTag);
  for (const std::string& name : vars->getMemberNames()) {
    // Non-string values (numbers, objects) are skipped, leaving their placeholders as written.
    if ((*vars)[name].isString()) {
      replaceAll(body, "${" + name + "}", (*vars)[name].asString());
    }
  }
  Json::Value answer(Json::objectValue);
  answer["callbackUrl"] = (*parameters)["callbackUrl"];
  answer["callbackBody"] = body;
  // If the answer cannot be turned into compact text, the body falls back to an empty object.
  StorageReply reply(200, compactJsonText(answer).value_or("{}"));
  reply.addHeader("Content-Type", "application/json");
  return reply;
}

StorageReply LocalStorageStore::process(StorageCall& call) {
  // The body is read and its digest checked before the lock is taken, so a large or slow body
  // never holds mu_.
  Expected<std::string> body = readAll(*call.body, kMostProcessBodyBytes);
  if (!body.ok()) {
    return storageError(400, "IncompleteBody", body.result().message());
  }
  if (const std::string expected = call.header("Content-MD5"); !expected.empty()) {
    Expected<std::string> digest = md5(*body);
    // The header carries the base64 of the raw digest, so the digest is encoded before the text
    // comparison; a failed digest also answers InvalidDigest.
    if (!digest.ok() || base64Encode(*digest) != expected) {
      return storageError(400, "InvalidDigest", "The Content-MD5 you specified is not valid.");
    }
  }
  // A copy taken under the lock, so the work below uses the object as it was even if the key
  // changes meanwhile.
  Object source;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (call.anonymous) {
      return storageError(403, "AccessDenied", "AccessDenied");
    }
    const Bucket& bucket = buckets_.at(call.bucket);
    auto found = bucket.objects.find(call.key);
    if (found == bucket.objects.end()) {
      return storageError(404, "NoSuchKey", "The specified key does not exist.", {{"Key", call.key}});
    }
    source = found->second;
  }
  // Expected form: x-blb-process=trigger/callback,callback_<base64>,callback-var_<base64>. The
  // search for ",callback_" cannot hit ",callback-var_", whose hyphen differs; a missing variables
  // piece means no variables.
  if (body->starts_with("x-blb-process=trigger/callback,")) {
    const std::string callback = pieceAfter(*body, ",callback_").value_or("");
    const std::string variables = pieceAfter(*body, ",callback-var_").value_or("");
    return *callbackAnswer(callback, variables, {call.bucket, call.key, source.size, source.eTag});
  }
  // Any x-blb-process body holding a |sys/saveas, step is a persist, whatever steps come before
  // it.
  if (body->starts_with("x-blb-process=") && body->find("|sys/saveas,") != std::string::npos) {
    return persist(call, *body, source);
  }
  return storageError(400, "InvalidArgument", "The process you asked for is not supported.");
}

// Saves the source object, unchanged, as the object that the body names: the local service does not process
// images, it only records the action in the new object's "x-blb-meta-persisted-action" header.
StorageReply LocalStorageStore::persist(StorageCall& call, const std::string& body, Object object) {
  // 14 is the length of "x-blb-process=", so the action is all text between it and |sys/saveas;
  // e.g. "x-blb-process=image/resize,w_100|sys/saveas,o_<key>,b_<bucket>" gives
  // "image/resize,w_100".
  const std::string action = body.substr(14, body.find("|sys/saveas,") - 14);
  Expected<std::string> toKey = base64Decode(pieceAfter(body, "|sys/saveas,o_").value_or(""));
  Expected<std::string> toBucket = base64Decode(pieceAfter(body, ",b_").value_or(""));
  if (!toKey.ok() || !toBucket.ok() || toKey->empty() || toBucket->empty() || action.empty()) {
    return storageError(400, "InvalidArgument", "The saveas parameters are not valid.");
  }
  {
    // Only the target bucket's existence is checked here, before the copy, so a missing bucket
    // costs no copy.
    std::lock_guard<std::mutex> lock(mu_);
    if (buckets_.count(*toBucket) == 0) {
      return storageError(404, "NoSuchBucket", "The specified bucket does not exist.", {{"BucketName", *toBucket}});
    }
  }
  // The copy runs without the lock; on failure the target bucket is left untouched.
  if (Result copied = copyIntoNewFile(object); !copied.ok()) {
    return storageError(500, "InternalError", copied.message());
  }
  object.headers["x-blb-meta-persisted-action"] = action;
  // The new object gets the default ACL and the call's time rather than the source's.
  object.acl = "default";
  object.lastModifiedMs = call.nowMs;
  std::string replaced;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Bucket& bucket = buckets_.at(*toBucket);
    // The file of an object being overwritten is noted under the lock and unlinked after the lock
    // is released, so file removal never holds mu_.
    if (auto old = bucket.objects.find(*toKey); old != bucket.objects.end()) {
      replaced = old->second.file;
    }
    bucket.objects[*toKey] = std::move(object);
  }
  if (!replaced.empty()) {
    ::unlink(replaced.c_str());
  }
  return StorageReply(200);
}

}  // namespace doridoraz
