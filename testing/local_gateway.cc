/*
 * Emulates the open-platform gateway on top of a handler-driven LocalHttpServer. The serving
 * thread hands each request to serve, which converts it to a LocalGatewayRequest and lets answer
 * parse the form, check key and signature, and pick a raw, error, scripted or default body. serve
 * then records the request under mu_ before the HTTP response goes back. Scripted results, raw
 * answers, kept requests and records, the request count and the hold flag are shared under mu_
 * between the serving thread and test threads. requestAnswered_ wakes waiters both on the request
 * count and on held uploads.
 */
#include "testing/local_gateway.h"

#include <json/reader.h>

#include <algorithm>
#include <cctype>

#include "platform/aes.h"
#include "platform/base64.h"
#include "platform/digest.h"
#include "platform/hex.h"
#include "platform/json_object_reader.h"
#include "platform/json_text.h"

namespace doridoraz {

namespace {

// Bytes pass through unsigned char, so bytes with the high bit set never reach tolower as negative
// values.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// -1 marks a byte that is not a hex digit, which makes percentDecoded leave a malformed escape as
// it stands.
int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// Decodes "%XX" only when two hex digits follow: "a%3Db" gives "a=b", while "50%" and "%zz" are
// copied unchanged.
std::string percentDecoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Splits on '&' and each pair at its first '='. Pairs without '=' are dropped, only values are
// decoded, and a repeated name keeps its last value: "a=1&b&a=2" gives {a: "2"}.
std::map<std::string, std::string> formOf(std::string_view body) {
  std::map<std::string, std::string> form;
  while (!body.empty()) {
    const size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos) {
      form[std::string(pair.substr(0, equals))] = percentDecoded(pair.substr(equals + 1));
    }
    // Once no '&' is left, the rest was the last pair and the loop ends.
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
  }
  return form;
}

// The signature the provider expects: MD5 of secret, each name and value (names in order, empty values and "sign"
// left out), secret. The gateway's own parameter names hold no digits, so byte order is the natural order.
std::string expectedSignature(const std::map<std::string, std::string>& params, const std::string& secret) {
  std::string text = secret;
  for (const auto& [name, value] : params) {
    if (name != "sign" && !value.empty()) {
      text += name + value;
    }
  }
  text += secret;
  auto digest = md5(text);
  // The expected value is upper-case hex and is compared exactly, so a "sign" sent in lower-case
  // hex fails the check.
  return digest.ok() ? hexUpper(*digest) : std::string();
}

// A reader is built on each call, so no parser object is shared between the serving thread and
// test threads.
std::optional<Json::Value> jsonObjectOf(std::string_view text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return readJsonObject(*reader, text);
}

// Drops the oldest items of list until at most kept are left.
template <typename Item>
void keepNewest(std::deque<Item>& list, size_t kept) {
  // With kept 1000 and 1010 items, the ten oldest go.
  while (list.size() > kept) {
    list.pop_front();
  }
}

// The request as the gateway keeps it: header names in lower case, the form not read yet.
LocalGatewayRequest gatewayRequestOf(const ReceivedHttpRequest& received) {
  // Lower-casing makes header lookups case-insensitive; a header sent twice keeps only its last
  // value.
  LocalGatewayRequest request;
  request.method = received.method;
  request.path = received.target;
  for (const auto& [name, value] : received.headers) {
    request.headers[lowered(name)] = value;
  }
  // params, signatureValid and appKeyValid stay at their defaults here; answer fills them in.
  request.body = received.body;
  return request;
}

}  // namespace

// The gateway exists before the server so the handler can hold its raw pointer. server_ is its
// member and is destroyed first, stopping the serving thread before the rest of the gateway goes.
Expected<std::unique_ptr<LocalGateway>> LocalGateway::start(LocalGatewayOptions options) {
  std::unique_ptr<LocalGateway> gateway(new LocalGateway(std::move(options)));
  auto server = LocalHttpServer::start(
      [raw = gateway.get()](const ReceivedHttpRequest& received) { return raw->serve(received); });
  if (!server.ok()) {
    // On failure the gateway is destroyed with no server, so the handler never runs.
    return server.result();
  }
  // serve never reads server_, so a request arriving before this assignment is still answered.
  gateway->server_ = std::move(*server);
  return gateway;
}

LocalGateway::~LocalGateway() {
  // An answer held on the serving thread would keep the server from stopping.
  releaseAnswers();
}

// Only requests that reach serve's locked block after this call are held.
void LocalGateway::holdUploadAnswers() {
  std::lock_guard<std::mutex> lock(mu_);
  holdUploads_ = true;
}

// The flag is cleared under the lock before the notify, so a held serve call re-checks its
// predicate and sees it false.
void LocalGateway::releaseAnswers() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    holdUploads_ = false;
  }
  requestAnswered_.notify_all();
}

// heldUploads_ never decreases, so count is compared against every upload held since the start,
// not only those held now.
bool LocalGateway::waitForHeldUploads(size_t count, Duration timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return requestAnswered_.wait_for(lock, timeout, [&] { return heldUploads_ >= count; });
}

// An empty path leaves only scheme, host and port.
std::string LocalGateway::baseUrl() const { return server_->url(""); }

// Replaces the results still queued for apiMethod rather than appending to them.
void LocalGateway::scriptResults(const std::string& apiMethod, std::vector<Json::Value> results) {
  std::lock_guard<std::mutex> lock(mu_);
  std::deque<Json::Value>& queue = scripted_[apiMethod];
  queue.assign(results.begin(), results.end());
}

// Replaces every raw answer still queued.
void LocalGateway::scriptRawAnswers(std::vector<std::pair<int, std::string>> answers) {
  std::lock_guard<std::mutex> lock(mu_);
  rawAnswers_.assign(answers.begin(), answers.end());
}

// Copied under the lock, so the caller gets a snapshot that later requests do not change.
std::vector<LocalGatewayRequest> LocalGateway::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {requests_.begin(), requests_.end()};
}

// serve raises requestCount_ before the answer is sent, so a true return means the request is
// already in requests().
bool LocalGateway::waitForRequests(size_t count, Duration timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return requestAnswered_.wait_for(lock, timeout, [&] { return requestCount_ >= count; });
}

size_t LocalGateway::requestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requestCount_;
}

std::vector<Json::Value> LocalGateway::monitorRecords() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {monitorRecords_.begin(), monitorRecords_.end()};
}

std::vector<Json::Value> LocalGateway::logRecords() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {logRecords_.begin(), logRecords_.end()};
}

// The IV is the first 16 bytes of aesIv, padded with spaces when shorter: an aesIv of "abc" gives
// "abc" plus 13 spaces. A base64, cipher or JSON failure gives none.
std::optional<Json::Value> LocalGateway::decryptSecurity(const std::string& s) const {
  auto cipher = base64Decode(s);
  if (!cipher.ok()) {
    return std::nullopt;
  }
  std::string iv = options_.aesIv.substr(0, 16);
  iv.resize(16, ' ');
  auto plain = aesCbcDecrypt(options_.aesKey, iv, *cipher);
  if (!plain.ok()) {
    return std::nullopt;
  }
  return jsonObjectOf(*plain);
}

Json::Value LocalGateway::responseOf(const std::string& apiMethod, const Json::Value& result,
                                     const std::string& requestId) {
  std::string key = apiMethod;
  std::replace(key.begin(), key.end(), '.', '_');
  Json::Value answer(Json::objectValue);
  answer[key + "_response"]["result"] = result;
  answer[key + "_response"]["request_id"] = requestId;
  return answer;
}

ScriptedHttpResponse LocalGateway::serve(const ReceivedHttpRequest& received) {
  // answer does the parsing and checks before taking mu_ itself, so they run unlocked.
  LocalGatewayRequest request = gatewayRequestOf(received);
  const auto [status, body] = answer(request);
  const auto method = request.params.find("method");
  // An upload is recognised from the form alone, so an upload that failed its checks is still held
  // and delayed.
  const bool upload = method != request.params.end() && method->second == kLogUploadMethod;
  // Kept before the answer leaves, so that whoever reads the answer finds the request here.
  {
    std::unique_lock<std::mutex> lock(mu_);
    ++requestCount_;
    requests_.push_back(std::move(request));
    keepNewest(requests_, kRequestsKept);
    if (upload && holdUploads_) {
      ++heldUploads_;
      // Wakes waitForHeldUploads before this thread blocks.
      requestAnswered_.notify_all();
      // wait releases mu_, so test threads can read state and call releaseAnswers. The serving
      // thread itself stays blocked, so no other connection is served meanwhile.
      requestAnswered_.wait(lock, [this] { return !holdUploads_; });
    }
  }
  // Wakes waitForRequests once the lock is dropped.
  requestAnswered_.notify_all();
  ScriptedHttpResponse response;
  if (upload) {
    // A non-zero delay makes the server hand the socket to its late-answer thread, so the serving
    // thread goes on with other connections.
    response.answerAfter = options_.uploadAnswerDelay;
  }
  response.status = status;
  // Error answers from answer also carry status 200 and report the failure in the body.
  response.reason = status == 200 ? "OK" : "Error";
  response.headers = {{"Content-Type", "application/json;charset=utf-8"}};
  response.body = body;
  return response;
}

std::pair<int, std::string> LocalGateway::answer(LocalGatewayRequest& request) {
  // Filled in before mu_ is taken, since parsing and checking touch no shared state.
  request.params = formOf(request.body);
  const auto sign = request.params.find("sign");
  request.signatureValid =
      sign != request.params.end() && sign->second == expectedSignature(request.params, options_.appSecret);
  const auto appKey = request.params.find("app_key");
  request.appKeyValid = appKey != request.params.end() && appKey->second == options_.appKey;
  const auto method = request.params.find("method");
  const std::string apiMethod = method != request.params.end() ? method->second : std::string();

  std::lock_guard<std::mutex> lock(mu_);
  // An id is used up by every request, raw answers included, so ids seen in bodies can skip
  // numbers.
  const std::string requestId = "gw-" + std::to_string(nextRequestId_++);
  // Raw answers come before every check, method and scripted result.
  if (!rawAnswers_.empty()) {
    std::pair<int, std::string> raw = std::move(rawAnswers_.front());
    rawAnswers_.pop_front();
    return raw;
  }
  const auto errorAnswer = [&](int code, const char* msg) {
    Json::Value answer(Json::objectValue);
    Json::Value& error = answer["error_response"];
    error["code"] = code;
    error["msg"] = msg;
    error["request_id"] = requestId;
    // If encoding fails, the body is empty.
    return std::pair<int, std::string>(200, compactJsonText(answer).value_or(""));
  };
  // A wrong HTTP method, path, key or signature gives code 25, whatever api method was asked for.
  if (request.method != "POST" || request.path != "/router/rest" || !request.appKeyValid || !request.signatureValid) {
    return errorAnswer(25, "Invalid signature");
  }
  Json::Value result(Json::objectValue);
  result["code"] = "OK";
  result["msg"] = "success";
  if (apiMethod == kConfigMethod) {
    // "model" is the string "{}", not an object.
    result["model"] = "{}";
  } else if (apiMethod == kLogUploadMethod) {
    const auto uploaded = request.params.find("upload_log_info");
    // A missing or non-object upload_log_info still gets the success answer, and no records are
    // kept.
    if (std::optional<Json::Value> info =
            jsonObjectOf(uploaded != request.params.end() ? uploaded->second : std::string())) {
      for (const auto& [key, kept] :
           {std::pair{"uploadMonitorDTOList", &monitorRecords_}, std::pair{"uploadLogDTOList", &logRecords_}}) {
        const Json::Value* list = info->find(key, key + std::char_traits<char>::length(key));
        if (list != nullptr && list->isArray()) {
          // Each upload's records are appended in array order, then cut to the newest
          // kRecordsKept.
          kept->insert(kept->end(), list->begin(), list->end());
          keepNewest(*kept, kRecordsKept);
        }
      }
    }
  } else {
    // A correctly signed request for any other method gets code 22, and results scripted for it
    // are never used.
    return errorAnswer(22, "Invalid method");
  }
  // A scripted result replaces the whole default object, "code" and "msg" included.
  if (auto scripted = scripted_.find(apiMethod); scripted != scripted_.end() && !scripted->second.empty()) {
    result = std::move(scripted->second.front());
    scripted->second.pop_front();
  }
  return {200, compactJsonText(responseOf(apiMethod, result, requestId)).value_or("")};
}

}  // namespace doridoraz
