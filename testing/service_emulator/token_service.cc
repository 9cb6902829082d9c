/*
 * Answers the emulated token service's HTTP requests. The target is split at '?' into path and
 * query; path and method are checked, the query is percent-decoded into a multimap, doubled ids
 * are refused, and the ids go to TokenBook::issue. Every answer, refusals included, has a JSON
 * body; a failed issue becomes 503 for a broker refusal and 400 otherwise. startTokenService binds
 * this handler to a LocalHttpServer.
 */
#include "testing/service_emulator/token_service.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/json_text.h"

namespace doridoraz {

namespace {

std::optional<int> hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return std::nullopt;
}

// Percent-decoding, '+' as a space; nothing for a broken escape.
std::optional<std::string> decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] != '%') {
      out.push_back(text[i]);
    } else {
      // The escape needs two more characters: for "%4" (size 2, i 0) 0 + 2 >= 2 refuses it, while
      // "%41" passes and yields 'A'.
      if (i + 2 >= text.size()) {
        return std::nullopt;
      }
      auto high = hexDigit(text[i + 1]);
      auto low = hexDigit(text[i + 2]);
      if (!high || !low) {
        return std::nullopt;
      }
      out.push_back(static_cast<char>(*high * 16 + *low));
      // Skips the two hex digits; the loop's ++i then moves past the escape.
      i += 2;
    }
  }
  return out;
}

// The query's parameters; a name given twice is kept twice, so that it can be refused.
std::optional<std::multimap<std::string, std::string>> queryOf(const std::string& query) {
  std::multimap<std::string, std::string> parameters;
  size_t start = 0;
  // With <=, an empty query or one ending in '&' still ends the loop, since start passes size()
  // only after the last pair. Empty pairs, as in "a=1&&b=2", are skipped.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) {
      end = query.size();
    }
    const std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const size_t equals = pair.find('=');
      auto name = decoded(pair.substr(0, equals));
      // A pair without '=' gets an empty value, which issue later refuses as an empty id.
      auto value = decoded(equals == std::string::npos ? std::string() : pair.substr(equals + 1));
      if (!name || !value) {
        return std::nullopt;
      }
      parameters.emplace(std::move(*name), std::move(*value));
    }
    start = end + 1;
  }
  return parameters;
}

ScriptedHttpResponse jsonResponse(int status, std::string reason, const Json::Value& body) {
  ScriptedHttpResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.headers = {{"Content-Type", "application/json"}};
  // Falls back to an empty object when the body cannot be written as JSON, so the answer is still
  // valid JSON.
  response.body = compactJsonText(body).value_or("{}");
  return response;
}

ScriptedHttpResponse failure(int status, std::string reason, const std::string& why) {
  Json::Value body(Json::objectValue);
  body["error"] = why;
  return jsonResponse(status, std::move(reason), body);
}

}  // namespace

ScriptedHttpResponse answerTokenRequest(TokenBook& book, const ReceivedHttpRequest& request) {
  const size_t question = request.target.find('?');
  // With no '?', substr(0, npos) keeps the whole target as the path.
  const std::string path = request.target.substr(0, question);
  // The path is checked before the method, so a POST to another path gets 404, not 405.
  if (path != "/token") {
    return failure(404, "Not Found", "no such path: " + path);
  }
  if (request.method != "GET") {
    return failure(405, "Method Not Allowed", "tokens are fetched with GET");
  }
  auto query = queryOf(question == std::string::npos ? std::string() : request.target.substr(question + 1));
  if (!query) {
    return failure(400, "Bad Request", "the query holds a broken percent escape");
  }
  // Checked before lookup because find() would silently pick one of the doubled values.
  if (query->count("rtcId") > 1 || query->count("customId") > 1) {
    return failure(400, "Bad Request", "an id is given twice");
  }
  auto rtcId = query->find("rtcId");
  auto customId = query->find("customId");
  auto token = book.issue(rtcId == query->end() ? std::string() : rtcId->second,
                          customId == query->end() ? std::string() : customId->second);
  if (!token.ok()) {
    if (token.result().code() == kBrokerAdmissionFailed) {
      return failure(503, "Service Unavailable", token.result().message());
    }
    return failure(400, "Bad Request", token.result().message());
  }
  return jsonResponse(200, "OK", token.value());
}

Expected<std::unique_ptr<LocalHttpServer>> startTokenService(TokenBook& book) {
  return LocalHttpServer::start([&book](const ReceivedHttpRequest& request) { return answerTokenRequest(book, request); });
}

}  // namespace doridoraz
