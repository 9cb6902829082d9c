#include "signaling/NVToken.h"

#include "engine/safe_json.h"
#include "platform/dispatch.h"
#include "signaling/NVLogger.h"
#include "signaling/model_readings.h"

namespace doridoraz {

namespace {

// A number field holds what the host's server sent for it, when that is a single value.
NVToken::Number readNumberField(const Json::Value& dictionary, const char* key) {
  const Json::Value* value = jsonMember(dictionary, key);
  if (value == nullptr || !(value->isNumeric() || value->isBool() || value->isString())) {
    return std::nullopt;
  }
  return *value;
}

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
  dictionary["tokenUpdating"] = tokenUpdating_.load();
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
  if (tokenUpdating_.load()) {
    nvLog(kLogInfo, "Token正在更新中...");
    return;
  }
  std::shared_ptr<NVTokenDelegate> host = delegate();
  if (!host || !host->updateToken) {
    nvLog(kLogWarn, "updateToken代理方法没有实现！");
    return;
  }
  // Two requests racing past the check above: only the one that sets the flag asks the host.
  bool expected = false;
  if (!tokenUpdating_.compare_exchange_strong(expected, true)) {
    nvLog(kLogInfo, "Token正在更新中...");
    return;
  }
  host->updateToken([weak = weak_from_this(), handler = std::move(handler)](std::shared_ptr<NVToken> token) {
    if (auto self = weak.lock()) {
      self->tokenUpdating_.store(false);
    }
    if (handler) {
      mainQueue().async([handler, token = std::move(token)] { handler(token); });
    }
  });
}

}  // namespace doridoraz
