#pragma once

#include <json/value.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/result.h"
#include "testing/local_http_server.h"

namespace doridoraz {

// The gateway's application key and secret and the records' cipher, as the provider's side knows them.
struct LocalGatewayOptions {
  std::string appKey = "20240611";
  std::string appSecret = "5f1d0c3b9a8e7d6c5b4a39281706f5e4";
  std::string aesKey = "a1b2c3d4e5f60718";
  std::string aesIv = "0102030405060708";
  // How long the answer of each log upload waits once the gateway has taken the upload (its request and records are
  // kept), while the gateway answers other requests: a gateway that answers late. The gateway's end closes the
  // connection without the answer.
  Duration uploadAnswerDelay{0};
};

// One request as the gateway read it.
struct LocalGatewayRequest {
  std::string method;  // the HTTP method
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::map<std::string, std::string> params;  // the form, decoded
  bool signatureValid = false;                // "sign" is the MD5 of the secret-wrapped parameters
  bool appKeyValid = false;
};

// Test support: the open-platform gateway on 127.0.0.1, on a port the kernel picks. It checks each form POST to
// "/router/rest" (application key, MD5 signature under the secret), answers the configuration query and log uploads
// with scripted "result" objects (by default {"code": "OK", "msg": "success"}, the configuration's with an empty
// "model"), a bad key or signature with an "error_response", and keeps what it received: the requests and, from
// every signed log upload, the monitor and log records, whose "s" it can decrypt. It keeps the newest kRequestsKept
// requests and kRecordsKept records of each kind only, so that a gateway that runs for long (the service emulator's)
// holds bounded memory. Serves one connection at a time; a late answer (uploadAnswerDelay) holds up no other. Any
// thread.
class LocalGateway {
 public:
  static constexpr char kConfigMethod[] = "brontal.fenrik.sdk.query.config";
  static constexpr char kLogUploadMethod[] = "brontal.fenrik.sdk.log.upload";

  static Expected<std::unique_ptr<LocalGateway>> start(LocalGatewayOptions options = {});
  ~LocalGateway();
  LocalGateway(const LocalGateway&) = delete;
  LocalGateway& operator=(const LocalGateway&) = delete;

  // "http://127.0.0.1:<port>".
  std::string baseUrl() const;
  const LocalGatewayOptions& options() const { return options_; }

  // The "result" objects of the next signed requests of apiMethod, in order; the default once they are used up.
  void scriptResults(const std::string& apiMethod, std::vector<Json::Value> results);
  // Whole answers (status and body) of the next requests, whatever they ask, before any other answer.
  void scriptRawAnswers(std::vector<std::pair<int, std::string>> answers);

  // From now on the answer of each log upload waits, once the gateway has taken the upload (its request and records
  // are kept), until releaseAnswers() or the gateway's end: a gateway that answers late.
  void holdUploadAnswers();
  void releaseAnswers();
  // Waits until at least count log uploads have been held since the start; false when timeout passes first.
  bool waitForHeldUploads(size_t count, Duration timeout) const;

  // The most requests, and records of each kind, kept.
  static constexpr size_t kRequestsKept = LocalHttpServer::kRequestsKept;
  static constexpr size_t kRecordsKept = 1000;

  // The requests answered, oldest first: every one while there were at most kRequestsKept, else the newest of them.
  std::vector<LocalGatewayRequest> requests() const;
  // Waits until at least count requests have been answered since the start, whether still kept or not; false when
  // timeout passes first.
  bool waitForRequests(size_t count, Duration timeout) const;
  // How many requests have been answered since the start, whether still kept or not.
  size_t requestCount() const;
  // The records of the signed log uploads, in the order received: every one while there were at most kRecordsKept,
  // else the newest of them.
  std::vector<Json::Value> monitorRecords() const;
  std::vector<Json::Value> logRecords() const;
  // The JSON object that a record's "s" encrypts; none when it does not decrypt to one.
  std::optional<Json::Value> decryptSecurity(const std::string& s) const;

  // The object as the gateway writes it to answer apiMethod: {"<method with _>_response": {"result": result,
  // "request_id": requestId}}.
  static Json::Value responseOf(const std::string& apiMethod, const Json::Value& result, const std::string& requestId);

 private:
  explicit LocalGateway(LocalGatewayOptions options) : options_(std::move(options)) {}
  ScriptedHttpResponse serve(const ReceivedHttpRequest& received);
  // The status and body that answer request, which it completes with what was checked.
  std::pair<int, std::string> answer(LocalGatewayRequest& request);

  const LocalGatewayOptions options_;

  mutable std::mutex mu_;
  mutable std::condition_variable requestAnswered_;
  // Guarded by mu_.
  std::map<std::string, std::deque<Json::Value>> scripted_;
  std::deque<std::pair<int, std::string>> rawAnswers_;
  std::deque<LocalGatewayRequest> requests_;
  // Every request answered, kept or not.
  size_t requestCount_ = 0;
  std::deque<Json::Value> monitorRecords_;
  std::deque<Json::Value> logRecords_;
  uint64_t nextRequestId_ = 1;
  bool holdUploads_ = false;
  size_t heldUploads_ = 0;

  // Last, so that it stops serving before the state above goes.
  std::unique_ptr<LocalHttpServer> server_;
};

}  // namespace doridoraz
