/*
 * Serves an emulated storage HTTP API on loopback: an accept thread starts one thread per
 * connection, and each Connection reads one request head, finds the bucket and key, takes the
 * scripted faults that match, checks a BLB header or query signature, hands the call to a
 * LocalStorageStore kept in a fresh temporary folder, and writes the reply before the connection
 * is shut down and closed. The service's mutex guards the faults and their use counts, the clock
 * offset, the recorded requests, the request numbers and the open connection fds. The destructor
 * marks stopping, shuts down open sockets, signals the eventfd that blocking polls watch, joins
 * every thread, then deletes the folder.
 */
#include "testing/local_storage_service.h"

#include <arpa/inet.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/base64.h"
#include "platform/digest.h"
#include "platform/hex.h"
#include "platform/random_id.h"
#include "testing/http_test_support.h"
#include "testing/local_storage_store.h"

namespace doridoraz {

namespace {

// A head that grows past this many bytes before its blank line fails readHead.
constexpr size_t kMostHeadBytes = 64 * 1024;
// Only this much of a request body is kept in the record; bodySize still counts every byte.
constexpr size_t kRecordedBodyBytes = 64 * 1024;
// With the slow-body fault, this many body bytes go out before the pause.
constexpr size_t kSlowBodyFirstBytes = 64 * 1024;
// File-backed reply bodies are read with pread in chunks of this size.
constexpr size_t kFileChunkBytes = 256 * 1024;
// A signed Date may be this far from the service clock in either direction (15 minutes).
constexpr int64_t kAllowedSkewMs = 15 * 60 * 1000;

// The sub-resources that are part of the signed resource.
constexpr const char* kSignedSubresources[] = {
    "acl",     "uploadId", "partNumber", "uploads", "logging",  "website",        "location",      "lifecycle",
    "referer", "cors",     "delete",     "append",  "position", "security-token", "x-blb-process", "sequential"};

// The sub-resources that are part of the resource signed in a URL's query.
constexpr const char* kQuerySignedSubresources[] = {
    "acl", "uploads", "location", "cors", "logging", "website", "referer", "lifecycle", "delete", "append",
    "tagging", "objectMeta", "uploadId", "partNumber", "security-token", "position", "img", "style", "styleName",
    "replication", "replicationProgress", "replicationLocation", "cname", "bucketInfo", "comp", "qos", "live",
    "status", "vod", "startTime", "endTime", "symlink", "x-blb-process", "response-content-type",
    "response-content-language", "response-expires", "response-cache-control", "response-content-disposition",
    "response-content-encoding"};

// Strips spaces and tabs at both ends; an all-blank text gives "". For "  ab " first is 2, the
// last non-blank is 3, so two characters are kept.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// ASCII letters only, with no locale, so header names and hosts compare the same way everywhere.
std::string lowerCased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// A "%" followed by two hex digits becomes that byte; anything else, such as "%4" at the end or
// "%zz", is copied as is, and "+" stays "+".
std::string percentDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) != 0 &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0) {
      decoded += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Splits on "&", skips empty items, maps a name with no "=" to "", and keeps the last value of a
// repeated name. "uploads&partNumber=2" gives {partNumber: "2", uploads: ""}.
std::map<std::string, std::string> queryOf(const std::string& text) {
  std::map<std::string, std::string> query;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string item = text.substr(start, end - start);
    if (!item.empty()) {
      const size_t equals = item.find('=');
      query[percentDecoded(item.substr(0, equals))] =
          equals == std::string::npos ? "" : percentDecoded(item.substr(equals + 1));
    }
    start = end + 1;
  }
  return query;
}

// Accepts only the exact "Sun, 06 Nov 1994 08:49:37 GMT" form with nothing after it, read as UTC
// via timegm, in milliseconds.
std::optional<int64_t> httpDateMs(const std::string& text) {
  tm parts{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (end == nullptr || *end != '\0') {
    return std::nullopt;
  }
  return static_cast<int64_t>(timegm(&parts)) * 1000;
}

// nftw callback: with FTW_DEPTH a folder's entries come before the folder, so std::remove finds it
// empty; errors are ignored and 0 keeps the walk going.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

}  // namespace

std::string LocalStorageRequest::header(const std::string& name) const { return headerIn(headers, name); }

bool LocalStorageRequest::hasHeader(const std::string& name) const { return hasHeaderIn(headers, name); }

// One connection: reads one request, answers it (or plays a fault) and closes. Its own thread.
class LocalStorageService::Connection final : public StorageRequestBody {
 public:
  // The fd stays owned by serveConnection, which shuts it down and closes it after serve returns.
  Connection(LocalStorageService& service, int fd) : service_(service), fd_(fd) {}

  void serve() {
    if (!readHead()) {
      return;
    }
    // A number is given only once a whole head has been read, so onRequest faults count parsed
    // requests, in the order their heads complete.
    request_.number = service_.nextRequestNumber();
    request_.receivedAt = std::chrono::steady_clock::now();
    // faultsFor counts a use of each fault now, whether or not the reply later reaches the client.
    const std::vector<LocalStorageFault> faults = service_.faultsFor(request_);
    auto has = [&](LocalStorageFault::Kind kind) -> const LocalStorageFault* {
      for (const LocalStorageFault& fault : faults) {
        if (fault.kind == kind) {
          return &fault;
        }
      }
      return nullptr;
    };
    // The interim 100 Continue goes out before any body is read, so a client that waits for it
    // starts sending.
    if (lowerCased(request_.header("Expect")).find("100-continue") != std::string::npos) {
      const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      sendAll(fd_, kContinue, sizeof(kContinue) - 1);
    }
    // A dropped connection still takes in the whole body and is recorded, with no status;
    // returning sends nothing and the connection closes.
    if (has(LocalStorageFault::Kind::kDropConnection) != nullptr) {
      drain();
      service_.record(std::move(request_));
      return;
    }
    // The store reads the body through this object while it handles the call; drain then takes
    // whatever it left, so the client is never cut off mid-upload.
    StorageReply reply = answer(has(LocalStorageFault::Kind::kAnswer));
    drain();
    // Records the status the reply would have had but sends nothing.
    if (has(LocalStorageFault::Kind::kUnanswered) != nullptr) {
      request_.status = reply.status;
      service_.record(std::move(request_));
      return;
    }
    // Each CRC header value is raised by one ("17" becomes "18"; a non-number reads as 0 and
    // becomes "1"); with no such header, "1" is added.
    if (has(LocalStorageFault::Kind::kWrongCrc) != nullptr) {
      bool replaced = false;
      for (auto& [name, value] : reply.headers) {
        if (strcasecmp(name.c_str(), "x-blb-hash-crc64ecma") == 0) {
          value = std::to_string(std::strtoull(value.c_str(), nullptr, 10) + 1);
          replaced = true;
        }
      }
      if (!replaced) {
        reply.addHeader("x-blb-hash-crc64ecma", "1");
      }
    }
    // Padding applies only to in-memory bodies shorter than paddedBodyBytes, filled with spaces.
    if (const LocalStorageFault* padded = has(LocalStorageFault::Kind::kPaddedBody);
        padded != nullptr && reply.fileFd < 0 && reply.body.size() < padded->paddedBodyBytes) {
      reply.body.resize(static_cast<size_t>(padded->paddedBodyBytes), ' ');
    }
    // Recorded before sending, so waitForRequests can return while the body is still going out;
    // method is copied first because request_ is moved away.
    request_.status = reply.status;
    const std::string method = request_.method;
    service_.record(std::move(request_));
    send(reply, method == "HEAD", has(LocalStorageFault::Kind::kNoDate) == nullptr,
         has(LocalStorageFault::Kind::kNoLength) == nullptr, has(LocalStorageFault::Kind::kSlowBody));
  }

  // The request body: the bytes read with the head first, then the socket, up to Content-Length.
  Expected<size_t> read(char* buffer, size_t capacity) override {
    // 0 marks the end of the body once Content-Length bytes have been handed out.
    if (bodyLeft_ == 0) {
      return size_t{0};
    }
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(capacity, bodyLeft_));
    size_t n = 0;
    // Bytes that arrived with the head come first; only once they are used up is the socket read.
    if (!pending_.empty()) {
      n = std::min(wanted, pending_.size());
      std::copy_n(pending_.data(), n, buffer);
      pending_.erase(0, n);
    } else {
      Expected<size_t> received = receive(buffer, wanted);
      if (!received.ok()) {
        return received;
      }
      // A peer that closes before Content-Length is reached makes the read fail rather than end.
      if (*received == 0) {
        return Result::failure(Result::kGeneric, "the connection closed before the body ended");
      }
      n = *received;
    }
    bodyLeft_ -= n;
    // Appends only up to kRecordedBodyBytes in all.
    if (request_.body.size() < kRecordedBodyBytes) {
      request_.body.append(buffer, std::min(n, kRecordedBodyBytes - request_.body.size()));
    }
    request_.bodySize += n;
    return n;
  }

 private:
  // Up to capacity bytes from the socket; 0 when the peer closed; a failure when the service stops.
  Expected<size_t> receive(char* buffer, size_t capacity) {
    // Blocks with no timeout on both the socket and the stop eventfd; stop is checked first, so it
    // wins even when data is waiting. EINTR retries both poll and recv.
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {service_.stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return Result::fromErrno("poll", errno);
      }
      if ((fds[1].revents & POLLIN) != 0) {
        return Result::failure(Result::kGeneric, "stopping");
      }
      const ssize_t n = ::recv(fd_, buffer, capacity, 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return Result::fromErrno("recv", errno);
      }
      return static_cast<size_t>(n);
    }
  }

  // Reads until the first blank line; a close, a stop or a head over kMostHeadBytes gives false.
  bool readHead() {
    std::string data;
    size_t headEnd = std::string::npos;
    char buffer[16384];
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      Expected<size_t> n = receive(buffer, sizeof(buffer));
      if (!n.ok() || *n == 0 || data.size() + *n > kMostHeadBytes) {
        return false;
      }
      data.append(buffer, *n);
    }
    // Whatever followed the blank line is the start of the body.
    pending_ = data.substr(headEnd + 4);
    // The request line runs to the first CRLF, which exists because the blank line was found.
    size_t lineStart = data.find("\r\n") + 2;
    const std::string requestLine = data.substr(0, lineStart - 2);
    const size_t firstSpace = requestLine.find(' ');
    const size_t lastSpace = requestLine.rfind(' ');
    // The method ends at the first space and the target at the last, so a line needs at least two
    // spaces.
    if (firstSpace == std::string::npos || lastSpace == firstSpace) {
      return false;
    }
    request_.method = requestLine.substr(0, firstSpace);
    request_.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    while (lineStart < headEnd) {
      const size_t lineEnd = data.find("\r\n", lineStart);
      const std::string line = data.substr(lineStart, lineEnd - lineStart);
      // Lines with no colon are skipped; names are kept as sent and values are trimmed.
      if (const size_t colon = line.find(':'); colon != std::string::npos) {
        request_.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
      }
      lineStart = lineEnd + 2;
    }
    // A missing or unreadable Content-Length reads as 0: no body is taken.
    bodyLeft_ = std::strtoull(request_.header("Content-Length").c_str(), nullptr, 10);
    const size_t question = request_.target.find('?');
    // The path is decoded here, while queryOf decodes each query name and value on its own.
    const std::string path = percentDecoded(request_.target.substr(0, question));
    request_.query = question == std::string::npos ? std::map<std::string, std::string>{}
                                                   : queryOf(request_.target.substr(question + 1));
    addressOf(path);
    return true;
  }

  // Bucket and key from the Host header ("<bucket>.<serviceHost>") or from the path ("/<bucket>/<key>").
  void addressOf(const std::string& path) {
    // The port is cut from the Host only when the host has no "]", so a bracketed address keeps
    // its text.
    std::string host = lowerCased(request_.header("Host"));
    if (const size_t colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) {
      host.erase(colon);
    }
    std::string rest = path.starts_with("/") ? path.substr(1) : path;
    const std::string suffix = "." + service_.options_.serviceHost;
    // The host must be strictly longer than ".<serviceHost>": with serviceHost "storage.local",
    // "photos.storage.local" gives bucket "photos" and the whole path as key, while the bare
    // service host falls to path style.
    if (host.size() > suffix.size() && host.ends_with(suffix)) {
      request_.bucket = host.substr(0, host.size() - suffix.size());
      request_.key = rest;
      return;
    }
    // Path style: "/photos/a/b.txt" gives bucket "photos" and key "a/b.txt"; "/photos" gives key
    // ""; "/" gives an empty bucket.
    const size_t slash = rest.find('/');
    request_.bucket = rest.substr(0, slash);
    request_.key = slash == std::string::npos ? "" : rest.substr(slash + 1);
  }

  // Reads and discards the rest of the body; stops at its end or at any failure.
  void drain() {
    char buffer[65536];
    for (;;) {
      Expected<size_t> n = read(buffer, sizeof(buffer));
      if (!n.ok() || *n == 0) {
        return;
      }
    }
  }

  // Wall clock plus the service's offset, so setClockOffset moves date checks, expiry checks and
  // the Date header together.
  int64_t nowMs() const {
    const auto system =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return (system + service_.clockOffset()).count();
  }

  StorageReply answer(const LocalStorageFault* scripted) {
    // A scripted answer skips signature checks and the store; serve drains the body afterwards.
    if (scripted != nullptr) {
      return storageError(scripted->status, scripted->code, "scripted answer");
    }
    StorageCall call;
    call.method = request_.method;
    call.bucket = request_.bucket;
    call.key = request_.key;
    call.query = request_.query;
    call.headers = request_.headers;
    call.host = request_.header("Host");
    call.nowMs = nowMs();
    call.body = this;
    // Only Content-Length bodies are read, so any Transfer-Encoding is refused with 501 before the
    // signature check.
    if (request_.header("Transfer-Encoding").size() > 0) {
      return storageError(501, "NotImplemented", "A header you provided implies functionality that is not implemented");
    }
    // An Authorization header takes precedence over a Signature in the query; with neither the
    // call is anonymous and the store decides.
    if (request_.hasHeader("Authorization")) {
      if (std::optional<StorageReply> refused = checkSignature(call.nowMs)) {
        return std::move(*refused);
      }
    } else if (request_.query.count("Signature") != 0) {
      if (std::optional<StorageReply> refused = checkQuerySignature(call.nowMs)) {
        return std::move(*refused);
      }
    } else {
      call.anonymous = true;
    }
    return service_.store_->handle(call);
  }

  // Nothing when the request's signature and date are good; else the refusal.
  std::optional<StorageReply> checkSignature(int64_t now) const {
    const std::string authorization = request_.header("Authorization");
    // The last colon splits "BLB <keyId>:<signature>": "BLB abc:xyz" gives key id "abc".
    // starts_with makes any colon fall at position 4 or later.
    const size_t colon = authorization.rfind(':');
    if (!authorization.starts_with("BLB ") || colon == std::string::npos) {
      return storageError(400, "InvalidArgument", "Authorization header is invalid.");
    }
    const std::string keyId = authorization.substr(4, colon - 4);
    auto credential = service_.options_.credentials.find(keyId);
    if (credential == service_.options_.credentials.end()) {
      return storageError(403, "InvalidAccessKeyId", "The access key id you provided does not exist in our records.",
                          {{"AccessKeyId", keyId}});
    }
    const std::string date = request_.header("Date");
    const std::optional<int64_t> dateMs = httpDateMs(date);
    if (!dateMs) {
      return storageError(403, "AccessDenied", "Invalid date: " + date);
    }
    // The skew is checked in both directions: a date 16 minutes early or late is refused.
    if (std::llabs(*dateMs - now) > kAllowedSkewMs) {
      return storageError(403, "RequestTimeTooSkewed",
                          "The difference between the request time and the current time is too large.",
                          {{"RequestTime", date},
                           {"ServerTime", storageHttpDate(now)},
                           {"MaxAllowedSkewMilliseconds", std::to_string(kAllowedSkewMs)}});
    }
    // A token is required only for key ids that have one configured.
    if (auto token = service_.options_.securityTokens.find(keyId);
        token != service_.options_.securityTokens.end() && request_.header("x-blb-security-token") != token->second) {
      return storageError(403, "InvalidSecurityToken", "The security token you provided is not valid.");
    }
    const std::string content = stringToSign(date, std::begin(kSignedSubresources), std::end(kSignedSubresources));
    Expected<std::string> mac = hmacSha1(credential->second, content);
    // The expected header is rebuilt from the HMAC-SHA1 of the signed text, base64-encoded, and
    // compared with the whole header.
    if (!mac.ok() || "BLB " + keyId + ":" + base64Encode(*mac) != authorization) {
      // Like the real service, it echoes what the request was signed with.
      return storageError(
          403, "SignatureDoesNotMatch",
          "The request signature we calculated does not match the signature you provided.",
          {{"AccessKeyId", keyId}, {"StringToSign", content}, {"SignatureProvided", authorization.substr(colon + 1)}});
    }
    return std::nullopt;
  }

  // Nothing when the signature, key id, expiry and security token in the query of a presigned URL are good; else
  // the refusal.
  std::optional<StorageReply> checkQuerySignature(int64_t now) const {
    auto query = [&](const char* name) {
      auto found = request_.query.find(name);
      return found != request_.query.end() ? found->second : std::string();
    };
    const std::string keyId = query("BLBAccessKeyId");
    auto credential = service_.options_.credentials.find(keyId);
    if (credential == service_.options_.credentials.end()) {
      return storageError(403, "InvalidAccessKeyId", "The access key id you provided does not exist in our records.",
                          {{"AccessKeyId", keyId}});
    }
    const std::string expires = query("Expires");
    // Expires must be a non-empty run of decimal digits, in seconds.
    if (expires.empty() || expires.find_first_not_of("0123456789") != std::string::npos) {
      return storageError(403, "AccessDenied", "Invalid expires: " + expires);
    }
    // Refused only when the expiry is before now; an expiry exactly at now passes.
    if (std::strtoll(expires.c_str(), nullptr, 10) * 1000 < now) {
      return storageError(403, "AccessDenied", "Request has expired.", {{"Expires", expires}});
    }
    if (auto token = service_.options_.securityTokens.find(keyId);
        token != service_.options_.securityTokens.end() && query("security-token") != token->second) {
      return storageError(403, "InvalidSecurityToken", "The security token you provided is not valid.");
    }
    const std::string content =
        stringToSign(expires, std::begin(kQuerySignedSubresources), std::end(kQuerySignedSubresources));
    Expected<std::string> mac = hmacSha1(credential->second, content);
    if (!mac.ok() || base64Encode(*mac) != query("Signature")) {
      return storageError(403, "SignatureDoesNotMatch",
                          "The request signature we calculated does not match the signature you provided.",
                          {{"StringToSign", content}});
    }
    return std::nullopt;
  }

  // The text a signature covers, with dateOrExpires on the date line and the sub-resources of the query that are
  // among [first, last) in the resource.
  std::string stringToSign(const std::string& dateOrExpires, const char* const* first, const char* const* last) const {
    // x-blb- headers are lowercased and sorted by the map; of two with the same name, the later
    // wins.
    std::map<std::string, std::string> signedHeaders;
    for (const auto& [name, value] : request_.headers) {
      if (std::string lower = lowerCased(name); lower.starts_with("x-blb-")) {
        signedHeaders[lower] = value;
      }
    }
    // Method, Content-MD5, Content-Type and the date or expiry each take one line; a missing
    // header leaves its line empty.
    std::string content = request_.method + "\n" + request_.header("Content-MD5") + "\n" +
                          request_.header("Content-Type") + "\n" + dateOrExpires + "\n";
    for (const auto& [name, value] : signedHeaders) {
      content += name + ":" + value + "\n";
    }
    // "/<bucket>/<key>", or "/" followed by the key when there is no bucket.
    std::string resource = request_.bucket.empty() ? "/" : "/" + request_.bucket + "/";
    resource += request_.key;
    std::string subresources;
    // The query map is sorted, so listed sub-resources come out in name order: {uploadId: "u",
    // partNumber: "2"} adds "?partNumber=2&uploadId=u". A name with an empty value appears bare.
    for (const auto& [name, value] : request_.query) {
      if (std::find_if(first, last, [&](const char* listed) { return name == listed; }) == last) {
        continue;
      }
      subresources += (subresources.empty() ? "" : "&") + (value.empty() ? name : name + "=" + value);
    }
    return content + resource + (subresources.empty() ? "" : "?" + subresources);
  }

  void send(const StorageReply& reply, bool headOnly, bool withDate, bool withLength, const LocalStorageFault* slow) {
    // The reason phrase is always "Status", whatever the code.
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
    head += "Server: LocalStorageService\r\n";
    if (withDate) {
      head += "Date: " + storageHttpDate(nowMs()) + "\r\n";
    }
    // Twelve random bytes in upper-case hex; "0" when they cannot be had.
    Expected<std::string> requestId = randomBytes(12);
    head += "x-blb-request-id: " + (requestId.ok() ? hexUpper(*requestId) : std::string("0")) + "\r\n";
    for (const auto& [name, value] : reply.headers) {
      head += name + ": " + value + "\r\n";
    }
    // Without Content-Length the client can only find the body's end when the connection closes.
    if (withLength) {
      head += "Content-Length: " + std::to_string(reply.bodyLength()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    // A HEAD reply stops after the head, though its Content-Length describes the body.
    if (!sendAll(fd_, head.data(), head.size()) || headOnly) {
      return;
    }
    uint64_t sent = 0;
    const uint64_t length = reply.bodyLength();
    // A chunk buffer is needed only for file-backed bodies.
    std::string buffer(reply.fileFd >= 0 ? kFileChunkBytes : 0, '\0');
    // Sends the body up to byte upTo; false when the peer has gone. (send, not sendfile: only send can be told not
    // to raise SIGPIPE when the peer has closed.)
    auto sendPart = [&](uint64_t upTo) {
      while (sent < upTo) {
        if (reply.fileFd < 0) {
          if (!sendAll(fd_, reply.body.data() + sent, static_cast<size_t>(upTo - sent))) {
            return false;
          }
          sent = upTo;
          continue;
        }
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(upTo - sent, buffer.size()));
        // pread at fileOffset + sent leaves the file position alone; a read of 0 (file shorter
        // than the length) or an error ends the body early.
        const ssize_t n = ::pread(reply.fileFd, buffer.data(), wanted, static_cast<off_t>(reply.fileOffset + sent));
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n <= 0 || !sendAll(fd_, buffer.data(), static_cast<size_t>(n))) {
          return false;
        }
        sent += static_cast<uint64_t>(n);
      }
      return true;
    };
    // Sends at most the first 64 KiB, then waits for the pause in milliseconds, ending at once if
    // the service is stopping.
    if (slow != nullptr) {
      if (!sendPart(std::min<uint64_t>(length, kSlowBodyFirstBytes))) {
        return;
      }
      pollfd stop{service_.stopFd_, POLLIN, 0};
      (void)::poll(&stop, 1, static_cast<int>(slow->pause.count()));
      if ((stop.revents & POLLIN) != 0) {
        return;
      }
    }
    (void)sendPart(length);
  }

  LocalStorageService& service_;
  const int fd_;
  LocalStorageRequest request_;
  std::string pending_;  // body bytes read with the head
  uint64_t bodyLeft_ = 0;
};

Expected<std::unique_ptr<LocalStorageService>> LocalStorageService::start(LocalStorageServiceOptions options) {
  // On any failure below, dropping this pointer runs the destructor, which removes the folder
  // already made.
  std::unique_ptr<LocalStorageService> service(new LocalStorageService(std::move(options)));
  const char* base = std::getenv("TMPDIR");
  // TMPDIR is used only when it is an absolute path; otherwise /tmp.
  std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/local-storage-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Result::fromErrno("mkdtemp", errno);
  }
  service->folder_ = pattern;
  service->store_ = std::make_unique<LocalStorageStore>(service->folder_);
  // Buckets are made before the listener opens, so the first request already sees them.
  for (const std::string& bucket : service->options_.buckets) {
    if (Result made = service->createBucket(bucket); !made.ok()) {
      return made;
    }
  }
  Expected<LoopbackListener> listener = listenOnLoopback(64);
  if (!listener.ok()) {
    return listener.result();
  }
  service->listenFd_ = listener->fd;
  service->port_ = listener->port;
  service->stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (service->stopFd_ < 0) {
    return Result::fromErrno("eventfd", errno);
  }
  // The raw pointer stays valid because the destructor joins this thread before anything is freed.
  service->acceptThread_ = std::thread([raw = service.get()] { raw->acceptLoop(); });
  return service;
}

LocalStorageService::LocalStorageService(LocalStorageServiceOptions options) : options_(std::move(options)) {}

LocalStorageService::~LocalStorageService() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock that acceptLoop holds when it takes a connection, so a connection
    // accepted after this is closed instead of served.
    stopping_ = true;
    for (int fd : connectionFds_) {
      ::shutdown(fd, SHUT_RDWR);  // ends a send that waits for a peer that reads nothing
    }
  }
  // Nothing shown here reads the eventfd, so its count stays set and wakes the blocking polls in
  // receive and the slow-body pause.
  if (stopFd_ >= 0) {
    const uint64_t one = 1;
    (void)::write(stopFd_, &one, sizeof(one));
  }
  // The accept thread is joined first, so no connection thread is added after the list is taken
  // below.
  if (acceptThread_.joinable()) {
    acceptThread_.join();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    threads.swap(connectionThreads_);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Closed only after every thread that polls them has ended.
  for (int fd : {listenFd_, stopFd_}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // The store goes before its folder is deleted.
  store_.reset();
  if (!folder_.empty()) {
    ::nftw(folder_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

std::string LocalStorageService::endpoint() const {
  return "http://" + options_.serviceHost + ":" + std::to_string(port_);
}

void LocalStorageService::addFault(LocalStorageFault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.push_back(std::move(fault));
}

// Use counts are reset as well, so faults added afterwards start from zero uses.
void LocalStorageService::clearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
  faultUses_.clear();
}

void LocalStorageService::setClockOffset(Duration offset) {
  std::lock_guard<std::mutex> lock(mu_);
  clockOffset_ = offset;
}

Duration LocalStorageService::clockOffset() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clockOffset_;
}

// The bucket's creation time follows the same offset clock as requests.
Result LocalStorageService::createBucket(const std::string& name, const std::string& acl) {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return store_->createBucket(name, acl, (now + clockOffset()).count());
}

std::optional<LocalStorageObject> LocalStorageService::object(const std::string& bucket, const std::string& key) const {
  return store_->object(bucket, key);
}

std::vector<std::string> LocalStorageService::uploadIds(const std::string& bucket) const {
  return store_->uploadIds(bucket);
}

Result LocalStorageService::alterStoredPart(const std::string& uploadId, int partNumber, bool keepDigests) {
  return store_->alterStoredPart(uploadId, partNumber, keepDigests);
}

std::vector<LocalStorageRequest> LocalStorageService::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// Counts recorded requests, not those still being served.
size_t LocalStorageService::requestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

bool LocalStorageService::waitForRequests(size_t count, Duration timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return requestRecorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// A fault applies when each of its filters matches: onRequest 0 means any number, an empty
// whenMethod any method, and every whenQuery pair must be present with exactly that value; times 0
// means no limit. With times 2, only the first two matching requests get it. All matching faults
// apply together.
std::vector<LocalStorageFault> LocalStorageService::faultsFor(const LocalStorageRequest& request) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<LocalStorageFault> applying;
  // Resizing keeps the counts of faults already there, so uses stay aligned by index when faults
  // are added later.
  faultUses_.resize(faults_.size());
  for (size_t i = 0; i < faults_.size(); ++i) {
    const LocalStorageFault& fault = faults_[i];
    if (fault.onRequest != 0 && fault.onRequest != request.number) {
      continue;
    }
    if (!fault.whenMethod.empty() && fault.whenMethod != request.method) {
      continue;
    }
    const bool queryMatches = std::all_of(fault.whenQuery.begin(), fault.whenQuery.end(), [&](const auto& wanted) {
      auto found = request.query.find(wanted.first);
      return found != request.query.end() && found->second == wanted.second;
    });
    if (!queryMatches || (fault.times != 0 && faultUses_[i] >= fault.times)) {
      continue;
    }
    ++faultUses_[i];
    applying.push_back(fault);
  }
  return applying;
}

size_t LocalStorageService::nextRequestNumber() {
  std::lock_guard<std::mutex> lock(mu_);
  // Incremented under the lock, so concurrent connections each get a distinct number.
  return ++requestsRead_;
}

void LocalStorageService::record(LocalStorageRequest request) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(std::move(request));
  }
  // Waiters are woken after the lock is released.
  requestRecorded_.notify_all();
}

void LocalStorageService::acceptLoop() {
  // Ends when acceptUnlessStopped returns a negative fd.
  for (int fd; (fd = acceptUnlessStopped(listenFd_, stopFd_)) >= 0;) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // The fd is listed so the destructor can shut it down while its thread still runs.
    connectionFds_.push_back(fd);
    connectionThreads_.emplace_back([this, fd] { serveConnection(fd); });
  }
}

void LocalStorageService::serveConnection(int fd) {
  Connection(*this, fd).serve();
  ::shutdown(fd, SHUT_WR);
  std::lock_guard<std::mutex> lock(mu_);
  // Removed from the list before the close below, under the same lock.
  connectionFds_.erase(std::remove(connectionFds_.begin(), connectionFds_.end(), fd), connectionFds_.end());
  ::close(fd);  // under the lock, so that the destructor never shuts down a number the kernel gave out again
}

}  // namespace doridoraz
