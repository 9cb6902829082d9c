#include "storage/BLBAuthCredentialProvider.h"

#include <json/reader.h>
#include <json/value.h>

#include <future>

#include "platform/curl_http_client.h"
#include "platform/json_object_reader.h"
#include "storage/BLBLog.h"
#include "storage/NSString_BLB.h"

namespace doridoraz {

namespace {

constexpr int kSuccessStatusCode = 200;

// "StatusCode" read as an integer: a number, or the leading digits of a text.
int64_t statusCodeOf(const Json::Value& answer) {
  const Json::Value& code = answer["StatusCode"];
  if (code.isIntegral()) {
    return code.isInt64() ? code.asInt64() : INT64_MAX;
  }
  if (code.isDouble()) {
    return static_cast<int64_t>(code.asDouble());
  }
  return code.isString() ? blb_longLongValue(code.asString()) : 0;
}

std::string textOf(const Json::Value& answer, const char* key) {
  const Json::Value& value = answer[key];
  return value.isString() ? value.asString() : std::string();
}

// The server's answer is untrusted: a body nested past the reader's limit reads as no answer instead of throwing.
std::optional<Json::Value> jsonObjectOf(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return readJsonObject(*reader, text);
}

}  // namespace

BLBAuthCredentialProvider::BLBAuthCredentialProvider(std::string authServerUrl, BLBResponseDecoderBlock responseDecoder,
                                                     std::shared_ptr<HttpClient> httpClient)
    // The getter is owned by this object and runs only inside its getToken, so it cannot outlive it.
    : BLBFederationCredentialProvider([this, decoder = std::move(responseDecoder)] { return fetchToken(decoder); }),
      httpClient_(httpClient ? std::move(httpClient) : sharedHttpClient()),
      authServerUrl_(std::move(authServerUrl)) {}

std::string BLBAuthCredentialProvider::authServerUrl() const {
  std::lock_guard<std::mutex> lock(mu_);
  return authServerUrl_;
}

void BLBAuthCredentialProvider::setAuthServerUrl(std::string url) {
  std::lock_guard<std::mutex> lock(mu_);
  authServerUrl_ = std::move(url);
}

BLBResponseDecoderBlock BLBAuthCredentialProvider::responseDecoder() const {
  std::lock_guard<std::mutex> lock(mu_);
  return responseDecoder_;
}

void BLBAuthCredentialProvider::setResponseDecoder(BLBResponseDecoderBlock decoder) {
  std::lock_guard<std::mutex> lock(mu_);
  responseDecoder_ = std::move(decoder);
}

std::shared_ptr<BLBFederationToken> BLBAuthCredentialProvider::fetchToken(
    const BLBResponseDecoderBlock& decoder) const {
  HttpRequest request;
  request.url = authServerUrl();
  auto outcome = std::make_shared<std::promise<Expected<HttpResponse>>>();
  std::future<Expected<HttpResponse>> answered = outcome->get_future();
  httpClient_->send(std::move(request),
                    [outcome](Expected<HttpResponse> response) { outcome->set_value(std::move(response)); });
  // The request's time-out bounds this wait.
  Expected<HttpResponse> response = answered.get();
  if (!response.ok()) {
    return nullptr;
  }
  std::optional<std::string> body = std::move(response->body);
  if (decoder) {
    body = decoder(*body);
  }
  const std::optional<Json::Value> answer = body ? jsonObjectOf(*body) : std::nullopt;
  // The answer's own status decides, not the HTTP status.
  if (!answer || statusCodeOf(*answer) != kSuccessStatusCode) {
    return nullptr;
  }
  auto token = std::make_shared<BLBFederationToken>();
  token->setTAccessKey(textOf(*answer, "AccessKeyId"));
  token->setTSecretKey(textOf(*answer, "AccessKeySecret"));
  token->setTToken(textOf(*answer, "SecurityToken"));
  if ((*answer)["Expiration"].isString()) {
    token->setExpirationTimeInGMTFormat((*answer)["Expiration"].asString());
  }
  blbLogDebug("get federation token from the auth server, expiration: %s",
              token->expirationTimeInGMTFormat().value_or("(null)"));
  return token;
}

}  // namespace doridoraz
