/*
 * Builds the service token that the host hands over, writes it back out as a dictionary, and runs
 * the singleton's token requests to the host one at a time. The constructor reads each field from
 * a JSON dictionary through readText and readNumberField, and toDictionary writes the set fields
 * back through putText and putNumber. refreshTokenWithHandler numbers each request from
 * requestsMade_ and claims updatingRequest_ with a compare-and-swap. It then hands the host a
 * completion that releases the slot through finishRequest before posting the handler to the main
 * queue. abandonTokenRequest empties the slot, so a late answer's finishRequest fails.
 */
#include "signaling/NVToken.h"

#include "engine/safe_json.h"
#include "platform/dispatch.h"
#include "signaling/NVLogger.h"
#include "signaling/model_readings.h"

namespace doridoraz {

namespace {

// A number field holds what the host's server sent for it, when that is a single value.
NVToken::Number readNumberField(const Json::Value& dictionary, const char* key) {
  // A null result from jsonMember, or a list, dictionary or null value, leaves the field absent. A
  // number, boolean or text is kept as it came, unconverted: "port": "1883" stays the text "1883".
  const Json::Value* value = jsonMember(dictionary, key);
  if (value == nullptr || !(value->isNumeric() || value->isBool() || value->isString())) {
    return std::nullopt;
  }
  return *value;
}

// An absent field writes no key at all, so the dictionary never holds a null placeholder; a set
// empty text still writes, as "dataTopic": "" does.
void putText(Json::Value& dictionary, const char* key, const NVToken::Text& value) {
  if (value) {
    dictionary[key] = *value;
  }
}

void putNumber(Json::Value& dictionary, const char* key, const NVToken::Number& value) {
  if (value) {
    dictionary[key] = *value;
  }
}

}  // namespace

NVToken& NVToken::shareInstance() {
  // Never destroyed: a host may answer a token request while the process exits. Held by a shared pointer so that
  // the host's completion can hold it weakly.
  static const std::shared_ptr<NVToken>* const instance = new std::shared_ptr<NVToken>(std::make_shared<NVToken>());
  return **instance;
}

// The password is read here like any other field, but toDictionary leaves it out, so a round trip
// through the dictionary form loses it.
NVToken::NVToken(const Json::Value& dictionary)
    : tokenData_(readText(dictionary, "tokenData")),
      username_(readText(dictionary, "username")),
      cleansession_(readNumberField(dictionary, "cleansession")),
      clientId_(readText(dictionary, "clientId")),
      conferenceTopic_(readText(dictionary, "conferenceTopic")),
      dataTopic_(readText(dictionary, "dataTopic")),
      host_(readText(dictionary, "host")),
      meetingEventKeepAliveInterval_(readNumberField(dictionary, "meetingEventKeepAliveInterval")),
      phoneTopic_(readText(dictionary, "phoneTopic")),
      port_(readNumberField(dictionary, "port")),
      reconnectTimeout_(readNumberField(dictionary, "reconnectTimeout")),
      registerTime_(readNumberField(dictionary, "registerTime")),
      sdkClientPort_(readNumberField(dictionary, "sdkClientPort")),
      serverId_(readText(dictionary, "serverId")),
      sgwServerTopic_(readText(dictionary, "sgwServerTopic")),
      tlsport_(readNumberField(dictionary, "tlsport")),
      useTLS_(readNumberField(dictionary, "useTLS")),
      vRtcId_(readText(dictionary, "vRtcId")),
      password_(readText(dictionary, "password")) {}

Json::Value NVToken::toDictionary() const {
  Json::Value dictionary(Json::objectValue);
  // Read from this instance's own request slot, so it is false for any token on which
  // refreshTokenWithHandler was never called.
  dictionary["tokenUpdating"] = tokenUpdating();
  putText(dictionary, "tokenData", tokenData_);
  putText(dictionary, "username", username_);
  putNumber(dictionary, "cleansession", cleansession_);
  putText(dictionary, "clientId", clientId_);
  putText(dictionary, "conferenceTopic", conferenceTopic_);
  putText(dictionary, "dataTopic", dataTopic_);
  putText(dictionary, "host", host_);
  putNumber(dictionary, "meetingEventKeepAliveInterval", meetingEventKeepAliveInterval_);
  putText(dictionary, "phoneTopic", phoneTopic_);
  putNumber(dictionary, "port", port_);
  putNumber(dictionary, "reconnectTimeout", reconnectTimeout_);
  putNumber(dictionary, "registerTime", registerTime_);
  putNumber(dictionary, "sdkClientPort", sdkClientPort_);
  putText(dictionary, "serverId", serverId_);
  putText(dictionary, "sgwServerTopic", sgwServerTopic_);
  putNumber(dictionary, "tlsport", tlsport_);
  putNumber(dictionary, "useTLS", useTLS_);
  putText(dictionary, "vRtcId", vRtcId_);
  return dictionary;
}

std::shared_ptr<NVTokenDelegate> NVToken::delegate() const {
  std::lock_guard<std::mutex> lock(delegateMu_);
  return delegate_.lock();
}

void NVToken::setDelegate(const std::shared_ptr<NVTokenDelegate>& delegate) {
  std::lock_guard<std::mutex> lock(delegateMu_);
  delegate_ = delegate;
}

void NVToken::refreshTokenWithHandler(Handler handler) {
  // A quick check before the delegate lookup; two callers can both pass it, and the
  // compare-and-swap below settles which one asks.
  if (tokenUpdating()) {
    nvLog(kLogInfo, "Token正在更新中...");
    return;
  }
  std::shared_ptr<NVTokenDelegate> host = delegate();
  if (!host || !host->updateToken) {
    nvLog(kLogWarn, "updateToken代理方法没有实现！");
    return;
  }
  // Two requests racing past the check above: only the one that takes the slot asks the host.
  const uint64_t request = requestsMade_.fetch_add(1) + 1;
  uint64_t none = 0;
  // Numbers start at 1 and only grow, so 0 never names a request: with requestsMade_ at 4, this
  // call takes 5 and stores it only if the slot still holds 0. A caller that loses the swap has
  // still used up its number.
  if (!updatingRequest_.compare_exchange_strong(none, request)) {
    nvLog(kLogInfo, "Token正在更新中...");
    return;
  }
  // The host may keep the completion and call it again, from any thread: the first call decides.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The slot is already taken, so a host that calls the completion before updateToken returns
  // still finds its request waited for.
  host->updateToken(
      [weak = weak_from_this(), request, answered, handler = std::move(handler)](std::shared_ptr<NVToken> token) {
        if (answered->exchange(true)) {
          nvLog(kLogWarn, "Token request answered again; the answer is ignored");
          return;
        }
        // When the singleton is gone the answer is still passed on; otherwise finishRequest clears
        // the slot only if it still holds this request's number.
        if (auto self = weak.lock(); self && !self->finishRequest(request)) {
          nvLog(kLogWarn, "Token request answered after it was given up; the answer is ignored");
          return;
        }
        if (handler) {
          // The slot is cleared before the task is posted, so a handler that asks for a token
          // again is not turned away as still updating.
          mainQueue().async([handler, token = std::move(token)] { handler(token); });
        }
      });
}

bool NVToken::finishRequest(uint64_t request) {
  uint64_t expected = request;
  // Compare-and-swap against the request's own number: once abandonTokenRequest emptied the slot,
  // or a newer request took it, expected no longer matches and the slot is left as it is.
  return updatingRequest_.compare_exchange_strong(expected, 0);
}

// Numbers of requests given up are never reused, so their late answers keep failing finishRequest
// even after newer requests start.
void NVToken::abandonTokenRequest() { updatingRequest_.store(0); }

}  // namespace doridoraz
