#pragma once

#include <json/value.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/operation_queue.h"

namespace doridoraz {

// A gateway request's parameters, name to text.
using PLXGorParams = std::map<std::string, std::string>;

// What a gateway request comes to: whether the gateway accepted it, the gateway's or the transport's message, and
// the gateway's "result" (or "error_response") object with the answer's "requestId" added.
struct PLXGorAnswer {
  bool success = false;
  std::optional<std::string> message;
  std::optional<Json::Value> data;
  // The answer was refused for its size (HttpErrorCode::kResponseTooLarge): the same request sent again would get
  // the same answer, so it is not worth sending again.
  bool refusedForSize = false;
};

// Receives the answer of one request, exactly once.
using PLXGorCompletion = std::function<void(bool success, const std::optional<std::string>& message,
                                            const std::optional<Json::Value>& data)>;
// The same, with the whole answer.
using PLXGorAnswerHandler = std::function<void(const PLXGorAnswer& answer)>;

// The client of the open-platform API gateway: every call is a form POST to "<base URL>/router/rest" naming an API
// method, with the gateway's common parameters, signed by MD5 under the application secret (the secret itself is
// never sent). The answer's JSON is reduced to a (success, message, data) triple; the HTTP status is not consulted.
// No retry; a request cannot be cancelled; it fails at the latest when the gateway time-out (a setting, 3 s)
// passes. Requests are built and sent one at a time on the serial queue "com.plx.gorRequest.queue"; answers are
// parsed and completions run on the HTTP client's own thread. Class operations only; any thread.
class PLXGorRequest {
 public:
  static constexpr char kConfigMethod[] = "brontal.fenrik.sdk.query.config";
  static constexpr char kLogUploadMethod[] = "brontal.fenrik.sdk.log.upload";
  static constexpr char kEndpointPath[] = "/router/rest";
  static constexpr char kResultFormatError[] = "result format error";

  PLXGorRequest() = delete;

  // The configuration query, with the terminal's description; complete (when given) gets the triple.
  static void requestConfigWithComplete(PLXGorCompletion complete);
  // A log upload carrying jsonInfo as "upload_log_info"; complete (when given) gets the triple.
  static void uploadMonitorOrLoggerJsonInfo_complete(std::string jsonInfo, PLXGorCompletion complete);
  // The same log upload; handler (when given) gets the whole answer.
  static void uploadJsonInfo(std::string jsonInfo, PLXGorAnswerHandler handler);

  // Signs, encodes and posts params (whose "method" is api); complete gets the triple once. Fails at once, with a
  // message that names no setting's value, when the gateway's URL, key or secret is not set.
  static void gorRequestWithAPI_params_complete(const std::string& api, const PLXGorParams& params,
                                                PLXGorCompletion complete);
  // The same; handler gets the whole answer once.
  static void gorRequestWithAPI_params_answer(const std::string& api, const PLXGorParams& params,
                                              PLXGorAnswerHandler handler);
  // The common parameters ("method", "app_key", "timestamp" in the device's time zone, "v", "sign_method",
  // "format"), with bizParams over them.
  static PLXGorParams paramsForGorRequest_bizParams(const std::string& method, const PLXGorParams& bizParams);
  // MD5 (upper-case hex) of secret + each name and value whose value is not empty, names in natural order + secret.
  static std::string getGorRequestSignWithParam_appSecret(const PLXGorParams& params, const std::string& appSecret);
  // The terminal information as JSON text; the empty text when it cannot be made. extraInfos is not used.
  static std::string getJSONParamsWithExtraInfos(const Json::Value& extraInfos);
  // The terminal information's JSON text, encrypted under key when key is not empty; none when it cannot be made.
  static std::optional<std::string> getAParam_accessCode_csrf(const std::string& key, const std::string& accessCode,
                                                              const std::string& csrf);
  // The terminal information: eleven texts about the application and the device.
  static Json::Value getDeviceInfos();
  // The application key and secret (settings).
  static std::string getGorHead();
  static std::string getGorBody();
  // The serial queue requests are built and sent on.
  static OperationQueue& getGorRequestQueue();
  // The HTTP client: the one a test set, else one on libcurl trusting the gateway's certificate authorities (a
  // setting), made again when that setting changes.
  static std::shared_ptr<HttpClient> getURLSession();
  // Puts client in place of the libcurl one (null puts that back). For tests.
  static void setURLSession(std::shared_ptr<HttpClient> client);

  // The form body: "name=value" for each parameter whose value is not empty, joined by "&", values percent-encoded,
  // then "&sign=<sign>" when sign is not empty.
  static std::string formBody(const PLXGorParams& params, const std::string& sign);
  // Each byte outside 7-bit ASCII and each of ?!@#$^&%*+,:;='"`<>()[]{}/\| and space as "%XX"; all else unchanged.
  static std::string percentEncode(std::string_view value);
  // Orders names by character, runs of digits by their value ("k9" before "k10").
  static bool naturalLess(std::string_view a, std::string_view b);
  // The triple of the gateway's answer body to a request of method.
  static PLXGorAnswer answerOfBody(const std::string& method, std::string_view body);
};

}  // namespace doridoraz
