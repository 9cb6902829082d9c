#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/executor.h"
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
// How long opening the connection may take, and how long an exchange may go on without a byte moving either way,
// when the request names no other times.
inline constexpr Duration kDefaultHttpConnectTimeout = std::chrono::seconds(30);
inline constexpr Duration kDefaultHttpIdleTimeout = std::chrono::seconds(60);
// The most bytes of an answer's body collected in memory when the request names no other maximum: room for any
// JSON answer of the services, small beside the memory of the process.
inline constexpr size_t kDefaultHttpMaxBodyBytes = size_t{1} << 20;

// A proxy that relays "http://" requests and tunnels "https://" ones.
struct HttpProxy {
  std::string host;
  uint16_t port = 0;
};

// Opens the connection of a request for host and port at address instead, while the request stays one for host:
// its Host header, the name sent for TLS and the name the server's certificate is checked against are host's.
// address is an IPv4 literal, an IPv6 literal (with or without brackets) or another host name.
struct HttpConnectTo {
  std::string host;   // the URL's host
  uint16_t port = 0;  // the URL's port (the scheme's default when the URL names none); 0 matches any port
  std::string address;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // "http://" or "https://" only; sent as it is, dot segments included
  HttpHeaders headers;
  std::string body;                        // sent when not empty, and always with "POST" and "PUT"
  Duration timeout = kDefaultHttpTimeout;  // 0 or less: the default
  // Sent instead of body when set, without a copy.
  std::shared_ptr<const std::string> sharedBody;
  // Sent instead of body when set: the regular file at this path, read as the exchange goes and never held whole
  // in memory. A file that cannot be opened or read fails the exchange with kCannotReadBodyFile.
  std::optional<std::string> bodyFile;
  Duration connectTimeout = kDefaultHttpConnectTimeout;  // 0 or less: the default
  Duration idleTimeout = kDefaultHttpIdleTimeout;        // 0 or less: the default; ends the exchange with kTimedOut
  std::optional<HttpProxy> proxy;                        // none: the system's proxy settings
  std::optional<HttpConnectTo> connectTo;
  // The most bytes of the answer's body collected in memory (for the completion's response): one byte more ends the
  // exchange at once with kResponseTooLarge, so a server that answers without end costs no more memory than this,
  // and a Content-Length above it ends the exchange so before a byte of the body is read.
  // A body streamed to onData is not collected, and not bounded. 0: the default.
  size_t maxBodyBytes = kDefaultHttpMaxBodyBytes;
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
  static constexpr int kCannotReadBodyFile = -1100;
  // The body passed, or its Content-Length declared more than, the request's maxBodyBytes. Final: the same request
  // would get the same answer, so a caller that tries failed requests again does not try this one again.
  static constexpr int kResponseTooLarge = -1103;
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

// What a streamed exchange reports while it runs. Every callback is optional and runs on the client's own thread
// (or on callbackExecutor), never inside stream(), one at a time, in the order of the events and before the
// completion.
struct HttpStreamHandlers {
  // The status and headers of the final answer (no body), as soon as they have arrived; interim 1xx answers are
  // not reported. A failure ends the exchange, no chunk of the body is handed to onData after it, and the completion
  // receives that failure as it is.
  std::function<Result(const HttpResponse& head)> onResponse;
  // One chunk of the answer's body, in order, as it arrives. When set the body is not collected: the completion's
  // response has an empty body. A failure ends the exchange, and the completion receives that failure as it is.
  std::function<Result(std::string_view chunk)> onData;
  // Bytes of the request body sent: by this step, so far, and in all.
  std::function<void(int64_t bytesSent, int64_t totalBytesSent, int64_t totalBytesExpectedToSend)> onBodySent;
  // Where the callbacks above and the completion run instead of the client's own thread, so that a callback that
  // blocks holds up its own exchange only. They still run one at a time and in order, even on an executor of
  // several threads. The client holds back only a bounded amount of the body for them: while that much waits, the
  // exchange stops reading from the network. Reports of bytes sent that wait together may arrive as one. When the
  // executor drops their work unrun, the exchange ends, and the callbacks and completion are destroyed unrun.
  ExecutorPtr callbackExecutor;
};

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
  // As send, reporting the answer's head, its body chunk by chunk and the upload's progress through handlers while
  // the exchange runs. This default form, for clients that cannot stream, sends the request with send and reports
  // the whole answer when it is complete (on the handlers' callbackExecutor when they name one): it collects the
  // body, so the request's maxBodyBytes bounds it even when onData is set.
  virtual std::shared_ptr<HttpTransfer> stream(HttpRequest request, HttpStreamHandlers handlers,
                                               HttpCompletion completion);
};

// Whether request can be sent as it is: a method of letters only, header names that are not empty, no CR, LF or
// zero byte in any header name or value (":" neither in a name), nor in the proxy's or the connect-to's names.
// A failure says which part is wrong.
Result checkHttpRequestIsSendable(const HttpRequest& request);

}  // namespace doridoraz
