#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/result.h"

namespace doridoraz {

class LocalStorageStore;

// A fault that the local storage service plays on purpose.
struct LocalStorageFault {
  enum class Kind {
    kDropConnection,  // reads the request, then closes the connection without an answer
    kUnanswered,      // does what was asked, then closes the connection without an answer, as when the client dies
                      // before the answer reaches it
    kAnswer,          // answers status with an error body naming code, without doing what was asked
    kWrongCrc,        // does what was asked, with a wrong "x-blb-hash-crc64ecma" in the answer
    kSlowBody,        // sends the head and the first 64 KiB of the answer's body, then waits pause before the rest
    kNoDate,          // answers without a Date header
    kNoLength,        // answers without a Content-Length header, the end of the body marked by closing
    kPaddedBody,      // does what was asked, with spaces after the answer's body up to paddedBodyBytes in all (an
                      // answer whose body is in memory: a listing, a result; not an object's bytes)
  };
  Kind kind = Kind::kDropConnection;
  // The number of the request it applies to, counted from 1 over every request the service reads; 0: every one.
  size_t onRequest = 0;
  // Further conditions: the method (empty: any) and query names with their exact decoded values that the request
  // must carry.
  std::string whenMethod;
  std::map<std::string, std::string> whenQuery;
  // How many of the requests it matches it applies to, in the order read; 0: all of them.
  size_t times = 0;
  int status = 500;                    // kAnswer
  std::string code = "InternalError";  // kAnswer
  Duration pause{};                    // kSlowBody
  uint64_t paddedBodyBytes = 0;        // kPaddedBody
};

// One request as the service read it.
struct LocalStorageRequest {
  size_t number = 0;  // from 1
  std::string method;
  std::string target;                        // path and query, as sent
  std::string bucket;                        // from the Host header or the path; empty for the service itself
  std::string key;                           // decoded; empty for a bucket or the service
  std::map<std::string, std::string> query;  // decoded; a name without "=" has the empty value
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;       // the first 64 KiB of the body
  uint64_t bodySize = 0;  // all of it
  int status = 0;         // of the answer; 0 when the connection was dropped
  MonoTime receivedAt;    // when its head had been read (steady clock)

  // The value of the first header of that name (any case); empty when there is none.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

// An object as the service keeps it.
struct LocalStorageObject {
  std::string data;
  std::string eTag;    // with its quotes
  uint64_t crc64 = 0;  // of the whole object
  std::string contentType;
  std::string acl;                             // "default", "private", "public-read" or "public-read-write"
  std::string type;                            // "Normal", "Appendable" or "Multipart"
  std::map<std::string, std::string> headers;  // stored request headers: user metadata and the standard ones
};

struct LocalStorageServiceOptions {
  // Requests for "<bucket>.<serviceHost>" address that bucket; requests for any other host name the bucket as the
  // first part of their path. Names under "localhost" reach 127.0.0.1 without a resolver.
  std::string serviceHost = "store.blb.localhost";
  // Access key ids and their secrets; a signed request must name one and carry its signature.
  std::map<std::string, std::string> credentials = {{"LocalAccessKeyId", "LocalAccessKeySecret"}};
  // Access key ids whose requests must carry this security token.
  std::map<std::string, std::string> securityTokens;
  // Buckets made at start, private.
  std::vector<std::string> buckets;
};

// Test support (also for the example host): the object storage service on 127.0.0.1, on a port the kernel picks.
// It speaks the service's REST protocol over HTTP/1.1, one request per connection, each connection on a thread of
// its own. Like the real service it checks every signed request's signature and refuses a Date more than 15 minutes
// away from its own clock ("RequestTimeTooSkewed"), lets unsigned requests through only where an ACL allows, keeps
// buckets and objects (their bytes in files of a temporary folder), answers with ETags (quoted upper-case MD5) and
// CRC-64 headers, and supports ACLs, append, copy, delete-multiple, listings and multipart uploads. Faults are played
// on request. Stops, closing its connections and removing its folder, when it goes. Any thread.
class LocalStorageService {
 public:
  static Expected<std::unique_ptr<LocalStorageService>> start(LocalStorageServiceOptions options = {});
  ~LocalStorageService();
  LocalStorageService(const LocalStorageService&) = delete;
  LocalStorageService& operator=(const LocalStorageService&) = delete;

  uint16_t port() const { return port_; }
  // "http://<serviceHost>:<port>": the endpoint for a storage client whose service domain is the serviceHost's
  // parent ("store.blb.localhost" is on ".blb.localhost").
  std::string endpoint() const;
  const std::string& folder() const { return folder_; }

  void addFault(LocalStorageFault fault);
  void clearFaults();
  // Moves the service's clock (its Date headers and the skew check) away from the system's.
  void setClockOffset(Duration offset);

  // Makes a bucket without a request; acl is "private", "public-read" or "public-read-write".
  Result createBucket(const std::string& name, const std::string& acl = "private");
  // An object as stored; nothing when there is none.
  std::optional<LocalStorageObject> object(const std::string& bucket, const std::string& key) const;
  // The ids of the multipart uploads in progress in bucket.
  std::vector<std::string> uploadIds(const std::string& bucket) const;
  // Changes the first byte of part partNumber of the upload in progress uploadId. With keepDigests its listed ETag
  // and CRC-64 stay those of the bytes received, as when stored bytes are damaged; without, they become those of the
  // new bytes, as when the service took other bytes than were sent. Fails when there is no such part.
  Result alterStoredPart(const std::string& uploadId, int partNumber, bool keepDigests);

  std::vector<LocalStorageRequest> requests() const;
  size_t requestCount() const;
  // Waits until at least count requests have been answered or dropped; false when timeout passes first.
  bool waitForRequests(size_t count, Duration timeout) const;

  // Called by the connection threads.
  class Connection;

 private:
  explicit LocalStorageService(LocalStorageServiceOptions options);
  void acceptLoop();
  void serveConnection(int fd);
  // The faults that apply to request (numbered), counting their uses.
  std::vector<LocalStorageFault> faultsFor(const LocalStorageRequest& request);
  size_t nextRequestNumber();
  void record(LocalStorageRequest request);
  Duration clockOffset() const;

  const LocalStorageServiceOptions options_;
  std::string folder_;
  std::unique_ptr<LocalStorageStore> store_;
  int listenFd_ = -1;
  int stopFd_ = -1;  // an eventfd that wakes every thread of the service to stop
  uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mu_;
  mutable std::condition_variable requestRecorded_;
  // Guarded by mu_.
  std::vector<LocalStorageFault> faults_;
  std::vector<size_t> faultUses_;  // by the index of faults_
  Duration clockOffset_{};
  size_t requestsRead_ = 0;
  std::vector<LocalStorageRequest> requests_;
  std::vector<std::thread> connectionThreads_;
  std::vector<int> connectionFds_;
  bool stopping_ = false;
};

}  // namespace doridoraz
