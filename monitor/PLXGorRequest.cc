/*
 * Sends signed form POSTs to the configured gateway on one serial operation queue and turns the
 * gateway's JSON body into a PLXGorAnswer. Each request's parameters are the common ones (method,
 * app key, local timestamp, version, sign method, format) with the business ones laid over them.
 * The sign is the MD5 of the app secret, each name with a non-empty value in natural order, and
 * the secret again, and it ends the percent-encoded form body. The HTTP client is the injected one
 * when set, else one made again whenever the configured CA file changes, shared under a mutex, and
 * each caller's handler runs at most once.
 */
#include "monitor/PLXGorRequest.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "monitor/MonitorDeviceFacts.h"
#include "monitor/MonitorServiceCore.h"
#include "monitor/PLXCommonUtils.h"
#include "monitor/PLXMonitorSettings.h"
#include "monitor/PLXSecurityUtils.h"
#include "monitor/PLXUploadInfoBuilder.h"
#include "platform/clock.h"
#include "platform/curl_http_client.h"
#include "platform/json_object_reader.h"

namespace doridoraz {

namespace {

constexpr char kQueueName[] = "com.plx.gorRequest.queue";
// The answer's message when the base URL, app key or app secret is empty; no request is sent then.
constexpr char kNotConfigured[] = "the gateway is not configured";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// -1, 0 or 1 as a is before, with or after b, runs of digits compared by their value.
int naturalCompare(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t endA = i;
      size_t endB = j;
      while (endA < a.size() && isDigit(a[endA])) {
        ++endA;
      }
      while (endB < b.size() && isDigit(b[endB])) {
        ++endB;
      }
      // Leading zeros are skipped but the last digit is kept, so "007" compares as "7" and "000"
      // as "0".
      while (i + 1 < endA && a[i] == '0') {
        ++i;
      }
      while (j + 1 < endB && b[j] == '0') {
        ++j;
      }
      // Without leading zeros the longer run is the larger number: "k9" is before "k10" because 1
      // digit is fewer than 2.
      if (endA - i != endB - j) {
        return endA - i < endB - j ? -1 : 1;
      }
      // Runs of the same length compare digit by digit as text, which for equal lengths is the
      // order of their values.
      if (int digits = a.substr(i, endA - i).compare(b.substr(j, endB - j)); digits != 0) {
        return digits < 0 ? -1 : 1;
      }
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) {
      // Other characters compare as unsigned bytes, so bytes at or above 0x80 come after all
      // ASCII.
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    }
    ++i;
    ++j;
  }
  // One text ran out: it is the prefix and comes first, as "k" before "k1".
  if (i < a.size() || j < b.size()) {
    return i < a.size() ? 1 : -1;
  }
  return 0;
}

bool isEncoded(unsigned char c) {
  static constexpr std::string_view kReserved = "?!@#$^&%*+,:;='\"`<>()[]{}/\\| ";
  // Every byte of a multi-byte UTF-8 character is at or above 0x80 and is encoded; letters, digits
  // and marks outside kReserved such as '-', '.', '_' and '~' pass unchanged.
  return c >= 0x80 || kReserved.find(static_cast<char>(c)) != std::string_view::npos;
}

// "yyyy-MM-dd HH:mm:ss" of the process clock's now, in the device's time zone.
std::string localTimestamp() {
  // Milliseconds are cut to whole seconds.
  const std::time_t now = static_cast<std::time_t>(processClock().nowMs() / 1000);
  std::tm parts{};
  if (::localtime_r(&now, &parts) == nullptr) {
    // An empty timestamp is left out of both the form body and the sign, since each skips empty
    // values.
    return {};
  }
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

const Json::Value* member(const Json::Value& object, const std::string& name) {
  return object.isObject() ? object.find(name.data(), name.data() + name.size()) : nullptr;
}

std::optional<std::string> textMember(const Json::Value& object, const std::string& name) {
  const Json::Value* value = member(object, name);
  // A present member that is not a string counts as absent; it is not converted.
  if (value == nullptr || !value->isString()) {
    return std::nullopt;
  }
  return value->asString();
}

// The object copied with "requestId" added: the text under "request_id" of holder, else the empty text.
Json::Value withRequestId(const Json::Value& object, const Json::Value& holder) {
  Json::Value data = object;
  data["requestId"] = textMember(holder, "request_id").value_or("");
  return data;
}

// Runs the caller's handler at most once, however often the transport calls back.
PLXGorAnswerHandler once(PLXGorAnswerHandler handler) {
  // The flag is shared by every copy of the returned handler, and exchange lets only the first
  // call through, even from threads racing.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [handler = std::move(handler), done](const PLXGorAnswer& answer) {
    if (handler && !done->exchange(true)) {
      handler(answer);
    }
  };
}

// Hands the triple of an answer to complete, when given.
PLXGorAnswerHandler tripleOf(PLXGorCompletion complete) {
  if (!complete) {
    return nullptr;
  }
  return [complete = std::move(complete)](const PLXGorAnswer& answer) {
    complete(answer.success, answer.message, answer.data);
  };
}

struct Session {
  // injected, when set, wins over made; madeCaFile is the CA file made was built with, compared on
  // each use.
  std::mutex mu;
  // Guarded by mu.
  std::shared_ptr<HttpClient> injected;
  std::shared_ptr<HttpClient> made;
  std::optional<std::string> madeCaFile;
};

Session& session() {
  static Session* const instance = new Session();  // kept for the life of the process
  return *instance;
}

}  // namespace

// ---- Requests

void PLXGorRequest::requestConfigWithComplete(PLXGorCompletion complete) {
  // The work runs on the serial queue, so the device facts and unique id inside the terminal info
  // are read there, not on the caller's thread.
  getGorRequestQueue().addOperation([complete = std::move(complete)]() mutable {
    const PLXGorParams params =
        paramsForGorRequest_bizParams(kConfigMethod, {{"terminal_info", getJSONParamsWithExtraInfos(Json::Value())}});
    gorRequestWithAPI_params_complete(kConfigMethod, params, std::move(complete));
  });
}

void PLXGorRequest::uploadMonitorOrLoggerJsonInfo_complete(std::string jsonInfo, PLXGorCompletion complete) {
  uploadJsonInfo(std::move(jsonInfo), tripleOf(std::move(complete)));
}

void PLXGorRequest::uploadJsonInfo(std::string jsonInfo, PLXGorAnswerHandler handler) {
  getGorRequestQueue().addOperation([jsonInfo = std::move(jsonInfo), handler = std::move(handler)]() mutable {
    const PLXGorParams params =
        paramsForGorRequest_bizParams(kLogUploadMethod, {{"upload_log_info", jsonInfo}, {"business_type", "voip"}});
    gorRequestWithAPI_params_answer(kLogUploadMethod, params, std::move(handler));
  });
}

void PLXGorRequest::gorRequestWithAPI_params_complete(const std::string& api, const PLXGorParams& params,
                                                      PLXGorCompletion complete) {
  gorRequestWithAPI_params_answer(api, params, tripleOf(std::move(complete)));
}

void PLXGorRequest::gorRequestWithAPI_params_answer(const std::string& api, const PLXGorParams& params,
                                                    PLXGorAnswerHandler handler) {
  // Wrapped first, so the not-configured answer and any number of transport callbacks share one
  // at-most-once handler.
  auto finish = once(std::move(handler));
  const PLXMonitorSettings settings = PLXMonitorSettings::current();
  if (settings.gatewayBaseUrl.empty() || settings.gatewayAppKey.empty() || settings.gatewayAppSecret.empty()) {
    finish({false, kNotConfigured, std::nullopt});
    return;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = settings.gatewayBaseUrl + kEndpointPath;
  // The sign is computed over the same params the body carries, then appended to it.
  request.body = formBody(params, getGorRequestSignWithParam_appSecret(params, settings.gatewayAppSecret));
  // The only header of the client's own.
  request.headers["Content-Length"] = std::to_string(request.body.size());
  request.timeout = settings.gatewayTimeout;
  // api is captured by value because the callback runs after this call returns.
  getURLSession()->send(std::move(request), [api, finish](Expected<HttpResponse> outcome) {
    if (!outcome.ok()) {
      finish({false, outcome.result().message(), std::nullopt,
              outcome.result().code() == HttpErrorCode::kResponseTooLarge});
      return;
    }
    finish(answerOfBody(api, outcome->body));
  });
}

PLXGorParams PLXGorRequest::paramsForGorRequest_bizParams(const std::string& method, const PLXGorParams& bizParams) {
  PLXGorParams params = {
      {"method", method}, {"app_key", getGorHead()}, {"timestamp", localTimestamp()},
      {"v", "2.0"},       {"sign_method", "md5"},    {"format", "json"},
  };
  // Business names replace common ones of the same name, so a business "v" overrides "2.0".
  for (const auto& [name, value] : bizParams) {
    params[name] = value;
  }
  return params;
}

std::string PLXGorRequest::getGorRequestSignWithParam_appSecret(const PLXGorParams& params,
                                                                const std::string& appSecret) {
  // The views point into the keys of params, which outlive them here.
  std::vector<std::string_view> names;
  for (const auto& entry : params) {
    names.push_back(entry.first);
  }
  // For params {method: m, v: 2.0} and secret S the signed text is "S" "method" "m" "v" "2.0" "S",
  // that is "SmethodmvS2.0S" with the value of v in place: "Smethodmv2.0S".
  std::stable_sort(names.begin(), names.end(), naturalLess);
  std::string text = appSecret;
  for (std::string_view name : names) {
    const std::string& value = params.find(std::string(name))->second;
    // Names with empty values are skipped here as formBody skips them, so the sign covers exactly
    // what the body sends.
    if (!value.empty()) {
      text.append(name).append(value);
    }
  }
  text += appSecret;
  return PLXCommonUtils::encryptMD5(text);
}

// ---- Terminal information

std::string PLXGorRequest::getJSONParamsWithExtraInfos(const Json::Value& /*extraInfos*/) {
  // The extra infos are unused; an empty key gives plain JSON, and a failed conversion gives the
  // empty text.
  return getAParam_accessCode_csrf("", "", "").value_or("");
}

std::optional<std::string> PLXGorRequest::getAParam_accessCode_csrf(const std::string& key,
                                                                    const std::string& /*accessCode*/,
                                                                    const std::string& /*csrf*/) {
  std::optional<std::string> json = monitorServiceCore()->jsonStringWithDictionary(getDeviceInfos());
  // No JSON, or no key to encrypt with: the JSON is returned as it is.
  if (!json || key.empty()) {
    return json;
  }
  return PLXSecurityUtils::encryptAES_key(*json, key);
}

Json::Value PLXGorRequest::getDeviceInfos() {
  const std::shared_ptr<MonitorDeviceFacts> facts = monitorDeviceFacts();
  Json::Value infos(Json::objectValue);
  infos["appVersion"] = facts->rtcAppVersion();
  infos["bundleId"] = facts->rtcBundleId();
  infos["osVersion"] = facts->systemVersion();
  infos["deviceBrand"] = facts->rtcDeviceBrand();
  infos["deviceName"] = facts->rtcDeviceName();
  infos["sdkVersion"] = facts->rtcSDKVersion();
  infos["networkType"] = PLXUploadInfoBuilder::recordNetworkType();
  infos["innerIP"] = facts->getIPAddress(true);
  // Read now, not kept from start-up. The configuration query goes even while it cannot be read, with the empty text:
  // the query is made once a run, and the run's uploads wait for its answer.
  infos["uniqueId"] = PLXCommonUtils::getUniqueID();
  infos["businessType"] = "voip";
  infos["osType"] = "IOS";
  return infos;
}

std::string PLXGorRequest::getGorHead() { return PLXMonitorSettings::current().gatewayAppKey; }

std::string PLXGorRequest::getGorBody() { return PLXMonitorSettings::current().gatewayAppSecret; }

// ---- Queue and HTTP client

OperationQueue& PLXGorRequest::getGorRequestQueue() {
  // One operation at a time, so requests go out in the order they were added.
  static OperationQueue* const queue = new OperationQueue(kQueueName, 1);  // kept for the life of the process
  return *queue;
}

std::shared_ptr<HttpClient> PLXGorRequest::getURLSession() {
  // The setting is read before the lock is taken.
  const std::optional<std::string> caFile = PLXMonitorSettings::current().gatewayCaFile;
  Session& state = session();
  std::shared_ptr<HttpClient> replaced;  // dropped after the lock: its destructor ends its exchanges
  std::lock_guard<std::mutex> lock(state.mu);
  // An injected client is used whatever CA file is configured.
  if (state.injected) {
    return state.injected;
  }
  // A CA file set, changed or cleared makes a new client; the one it replaces is held in replaced
  // until this call returns.
  if (!state.made || state.madeCaFile != caFile) {
    replaced = std::move(state.made);
    state.made = std::make_shared<CurlHttpClient>(CurlHttpClientOptions{caFile});
    state.madeCaFile = caFile;
  }
  return state.made;
}

// Passing null clears the injection, and the next call uses or makes the client of its own.
void PLXGorRequest::setURLSession(std::shared_ptr<HttpClient> client) {
  std::lock_guard<std::mutex> lock(session().mu);
  session().injected = std::move(client);
}

// ---- Form and answer

std::string PLXGorRequest::formBody(const PLXGorParams& params, const std::string& sign) {
  std::string body;
  for (const auto& [name, value] : params) {
    if (value.empty()) {
      continue;
    }
    if (!body.empty()) {
      body += '&';
    }
    // Only values are encoded; names go as they are.
    body.append(name).append("=").append(percentEncode(value));
  }
  if (!sign.empty()) {
    body.append("&sign=").append(sign);
  }
  return body;
}

std::string PLXGorRequest::percentEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (isEncoded(byte)) {
      encoded += '%';
      // High nibble then low: a space (0x20) becomes "%20", "é" (0xC3 0xA9) becomes "%C3%A9".
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0f];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

bool PLXGorRequest::naturalLess(std::string_view a, std::string_view b) {
  const int natural = naturalCompare(a, b);
  // Names equal by value ("k01", "k1") still need one order.
  return natural != 0 ? natural < 0 : a < b;
}

PLXGorAnswer PLXGorRequest::answerOfBody(const std::string& method, std::string_view body) {
  Json::CharReaderBuilder builder;
  // Strict mode refuses comments and other lenient input, so such bodies fail here with the
  // reader's message.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Expected<Json::Value> answer = readJsonValue(*reader, body);
  if (!answer.ok()) {
    return {false, answer.result().message(), std::nullopt};
  }
  if (!answer->isObject()) {
    return {false, kResultFormatError, std::nullopt};
  }
  std::string responseKey = method;
  // Method "a.b.c" is answered under "a_b_c_response".
  std::replace(responseKey.begin(), responseKey.end(), '.', '_');
  responseKey += "_response";
  if (const Json::Value* response = member(*answer, responseKey)) {
    if (const Json::Value* result = member(*response, "result"); result != nullptr && result->isObject()) {
      // Success only when code is the string "OK"; the data is the result object with the
      // response's request_id added as requestId.
      return {textMember(*result, "code") == "OK", textMember(*result, "msg"), withRequestId(*result, *response)};
    }
  }
  if (const Json::Value* error = member(*answer, "error_response"); error != nullptr && error->isObject()) {
    // An error answer carries request_id in its own object, so it is both the data and the holder.
    return {false, textMember(*error, "msg"), withRequestId(*error, *error)};
  }
  // A body matching neither shape is a format error.
  return {false, kResultFormatError, std::nullopt};
}

}  // namespace doridoraz
