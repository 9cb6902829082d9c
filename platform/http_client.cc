/*
 * Holds the check run before a request is sent and the streaming fallback for clients that cannot
 * stream. checkHttpRequestIsSendable looks at the method, the headers, and the proxy and
 * connect-to names in that order, and returns the first failure it finds. The default stream sends
 * the request with send. Once the whole answer has arrived, it replays it as one onResponse, one
 * onData and then the completion. That replay runs either on the thread that ran send's completion
 * or through callbackExecutor.
 */
#include "platform/http_client.h"

#include <algorithm>
#include <cctype>

namespace doridoraz {

namespace {

bool hasLineBreakOrZero(std::string_view text) {
  // The length of 3 keeps the zero byte in the set; a plain C string literal would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
}

// Reports the whole answer of a client that cannot stream as one head and one chunk, then completes.
void reportWholeAnswer(const HttpStreamHandlers& handlers, const HttpCompletion& completion,
                       Expected<HttpResponse> outcome) {
  // The head is a copy without the body, and a failing onResponse replaces the outcome, so onData
  // is skipped and the completion receives that failure.
  if (outcome.ok() && handlers.onResponse) {
    const HttpResponse head{outcome->statusCode, outcome->headers, ""};
    if (Result taken = handlers.onResponse(head); !taken.ok()) {
      outcome = std::move(taken);
    }
  }
  if (outcome.ok() && handlers.onData) {
    // Moved out so that the completion's response has an empty body, as it does for a client that
    // streams the body to onData.
    std::string body = std::move(outcome->body);
    // A moved-from string is valid but unspecified; clear makes it empty for certain.
    outcome->body.clear();
    // An empty body never calls onData.
    if (Result stored = body.empty() ? Result::success() : handlers.onData(body); !stored.ok()) {
      outcome = std::move(stored);
    }
  }
  if (completion) {
    completion(std::move(outcome));
  }
}

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  // Each char goes through unsigned char because tolower of a negative value is undefined; a name
  // that is a prefix of another sorts first.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

Result checkHttpRequestIsSendable(const HttpRequest& request) {
  // isalpha follows the current C locale; an empty method, or one holding a hyphen or a digit,
  // fails.
  const bool methodIsWord =
      !request.method.empty() && std::all_of(request.method.begin(), request.method.end(),
                                             [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
  if (!methodIsWord) {
    return Result::failure(HttpErrorCode::kInvalidRequest, "the method is not a word");
  }
  for (const auto& [name, value] : request.headers) {
    // A colon would end the name early once written out as a header line.
    if (name.empty() || hasLineBreakOrZero(name) || name.find(':') != std::string::npos) {
      return Result::failure(HttpErrorCode::kInvalidRequest, "a header name is empty or holds a separator");
    }
    if (hasLineBreakOrZero(value)) {
      return Result::failure(HttpErrorCode::kInvalidRequest, "the value of header " + name + " holds a line break");
    }
  }
  if (request.proxy && hasLineBreakOrZero(request.proxy->host)) {
    return Result::failure(HttpErrorCode::kInvalidRequest, "the proxy's host holds a line break");
  }
  if (request.connectTo &&
      (hasLineBreakOrZero(request.connectTo->host) || hasLineBreakOrZero(request.connectTo->address))) {
    return Result::failure(HttpErrorCode::kInvalidRequest, "the connect-to names hold a line break");
  }
  return Result::success();
}

std::shared_ptr<HttpTransfer> HttpClient::stream(HttpRequest request, HttpStreamHandlers handlers,
                                                 HttpCompletion completion) {
  return send(std::move(request),
              [handlers = std::move(handlers), completion = std::move(completion)](Expected<HttpResponse> outcome) {
                // Without an executor the report runs at once, on the thread that ran send's
                // completion.
                if (!handlers.callbackExecutor) {
                  reportWholeAnswer(handlers, completion, std::move(outcome));
                  return;
                }
                handlers.callbackExecutor->execute(
                    [handlers, completion, outcome = std::move(outcome)]() mutable {
                      reportWholeAnswer(handlers, completion, std::move(outcome));
                    });
              });
}

}  // namespace doridoraz
