/*
 * Fetches temporary federation credentials from an authorisation server for the base provider's
 * getter. The constructor hands the base a getter that calls fetchToken with the decoder captured
 * at that point. fetchToken reads the URL under the mutex, sends a GET through the HTTP client,
 * and waits on a future for the callback's answer, then decodes it, parses it and fills a token.
 * One mutex guards the URL and the stored decoder for the accessors.
 */
#include "storage/BLBAuthCredentialProvider.h"

#include <json/value.h>

#include <future>

#include "platform/curl_http_client.h"
#include "storage/BLBLog.h"
#include "storage/NSDictionary_BLB.h"

namespace doridoraz {

namespace {

constexpr int kSuccessStatusCode = 200;

// A missing member, or one of another type, gives the empty text, so that token field is empty
// rather than absent.
std::string textOf(const Json::Value& answer, const char* key) {
  const Json::Value& value = answer[key];
  return value.isString() ? value.asString() : std::string();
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
  // The URL is copied under the lock, so a setAuthServerUrl during the request does not affect it.
  request.url = authServerUrl();
  // The callback shares ownership of the promise, so the promise stays alive however late the
  // client answers; the future carries the result back to this blocked thread.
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
  const std::optional<Json::Value> answer = body ? blb_jsonObjectOf(*body) : std::nullopt;
  // The answer's own status decides, not the HTTP status.
  if (!answer || blb_longLongValueOf((*answer)["StatusCode"]) != kSuccessStatusCode) {
    return nullptr;
  }
  auto token = std::make_shared<BLBFederationToken>();
  token->setTAccessKey(textOf(*answer, "AccessKeyId"));
  token->setTSecretKey(textOf(*answer, "AccessKeySecret"));
  token->setTToken(textOf(*answer, "SecurityToken"));
  // Expiration is set only when it is a text; otherwise the log line shows "(null)".
  if ((*answer)["Expiration"].isString()) {
    token->setExpirationTimeInGMTFormat((*answer)["Expiration"].asString());
  }
  blbLogDebug("get federation token from the auth server, expiration: %s",
              token->expirationTimeInGMTFormat().value_or("(null)"));
  return token;
}

}  // namespace doridoraz
