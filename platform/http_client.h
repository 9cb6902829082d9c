#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/result.h"

namespace doridoraz {

// Orders header names without regard to ASCII case, so that "ETag" and "Etag" name one header.
struct HeaderNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// Header names to values. A name matches whatever its case; a second entry of one name replaces the first.
using HttpHeaders = std::map<std::string, std::string, HeaderNameLess>;

// How long one exchange may take, from the start of the connection to the last byte of the answer, when the
// request names no other time.
inline constexpr Duration kDefaultHttpTimeout = std::chrono::seconds(60);

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // "http://" or "https://" only
  HttpHeaders headers;
  std::string body;  // sent when not empty, and always with "POST" and "PUT"
  Duration timeout = kDefaultHttpTimeout;
};

// An answer of any status; the exchange itself succeeded.
struct HttpResponse {
  int64_t statusCode = 0;
  HttpHeaders headers;  // repeated names are joined with ", "
  std::string body;
};

// The codes of failed exchanges (Result::code()), the same whatever the transport underneath.
struct HttpErrorCode {
  static constexpr int kUnknown = -1;
  static constexpr int kCancelled = -999;
  static constexpr int kBadUrl = -1000;
  static constexpr int kTimedOut = -1001;
  static constexpr int kUnsupportedUrl = -1002;
  static constexpr int kCannotFindHost = -1003;
  static constexpr int kCannotConnectToHost = -1004;
  static constexpr int kNetworkConnectionLost = -1005;
  static constexpr int kBadServerResponse = -1011;
  static constexpr int kInvalidRequest = -1012;  // a method or header that cannot be sent as it is
  static constexpr int kSecureConnectionFailed = -1200;
  static constexpr int kServerCertificateUntrusted = -1202;
};

// One exchange in flight. Any thread.
class HttpTransfer {
 public:
  virtual ~HttpTransfer() = default;
  // Ends the exchange: its completion runs with HttpErrorCode::kCancelled, unless it has already run.
  virtual void cancel() = 0;
};

// The outcome of one exchange: the answer, or why there is none.
using HttpCompletion = std::function<void(Expected<HttpResponse> outcome)>;

// Sends HTTP requests. Implementations check TLS certificates and host names and never turn that off.
// Any thread.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Starts the exchange and returns at once. completion runs exactly once, on the client's own thread and never
  // inside send: with the answer, whatever its status, or with the failure (codes of HttpErrorCode). A request
  // whose method or headers hold a line break, a zero byte or an empty header name is refused with
  // kInvalidRequest and nothing is sent. The handle may be dropped; the exchange goes on.
  virtual std::shared_ptr<HttpTransfer> send(HttpRequest request, HttpCompletion completion) = 0;
};

// Whether request can be sent as it is: a method of letters only, header names that are not empty, and no CR, LF
// or zero byte in any header name or value (":" neither in a name). A failure says which part is wrong.
Result checkHttpRequestIsSendable(const HttpRequest& request);

}  // namespace doridoraz
