#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/export.h"

namespace doridoraz {

class NVToken;

// The host's token supplier. Empty members are operations the host does not implement.
struct NVTokenDelegate {
  using Completion = std::function<void(std::shared_ptr<NVToken> token)>;
  // The host fetches a token from its own server and calls completion once, on any thread, with the token or none.
  std::function<void(Completion completion)> updateToken;
};

// What the host hands the library to reach the signaling service: the broker's address and ports, the MQTT client
// id, user name and password, the topics, the signaling server's client id and the service token. Each field is
// absent until set; texts hold texts, and the number fields hold what the host's server sent for them (a number, a
// boolean or a text), unconverted.
//
// One instance (shareInstance) also holds the host's token delegate and runs token requests one at a time.
// A token handed over by the host is not changed by the library; read it from any thread. The singleton's
// request state and delegate may be touched from any thread.
class DORIDORAZ_EXPORT NVToken : public std::enable_shared_from_this<NVToken> {
 public:
  using Number = std::optional<Json::Value>;
  using Text = std::optional<std::string>;
  using Handler = std::function<void(std::shared_ptr<NVToken> token)>;

  static NVToken& shareInstance();

  // A token with no field set.
  NVToken() = default;
  // Takes each field from its key ("tokenData", "username", ...), as it comes; a missing key, or a value of a type
  // the field does not hold (a list, a dictionary, null, a number under a text key), leaves the field absent.
  explicit NVToken(const Json::Value& dictionary);
  NVToken(const NVToken&) = delete;
  NVToken& operator=(const NVToken&) = delete;

  // Every field that is set but the password, under its own name, and "tokenUpdating" (a boolean) always.
  Json::Value toDictionary() const;

  // Asks the host for a new token. While a request is running, logs "Token正在更新中..." and drops this one (its
  // handler is never called). Without a delegate that implements updateToken, logs "updateToken代理方法没有实现！"
  // and drops it. Otherwise calls updateToken on the calling thread; when the host answers, tokenUpdating is cleared
  // and then the handler (when given) runs on the main queue with the token or none. Only the first answer to a
  // request counts, and only while the request is still waited for: a later answer to it, or the answer to a request
  // given up, is ignored with one log line. Sent to the singleton.
  void refreshTokenWithHandler(Handler handler);
  // Stops waiting for the request under way, if any (the sign-in it was made for has ended): tokenUpdating is
  // cleared, so that the next request asks the host again, and the host's answer to it will be ignored. Any thread.
  void abandonTokenRequest();

  bool tokenUpdating() const { return updatingRequest_.load() != 0; }
  std::shared_ptr<NVTokenDelegate> delegate() const;
  // Held weakly.
  void setDelegate(const std::shared_ptr<NVTokenDelegate>& delegate);

  const Text& tokenData() const { return tokenData_; }
  void setTokenData(Text value) { tokenData_ = std::move(value); }
  const Text& username() const { return username_; }
  void setUsername(Text value) { username_ = std::move(value); }
  const Number& cleansession() const { return cleansession_; }
  void setCleansession(Number value) { cleansession_ = std::move(value); }
  const Text& clientId() const { return clientId_; }
  void setClientId(Text value) { clientId_ = std::move(value); }
  const Text& conferenceTopic() const { return conferenceTopic_; }
  void setConferenceTopic(Text value) { conferenceTopic_ = std::move(value); }
  const Text& dataTopic() const { return dataTopic_; }
  void setDataTopic(Text value) { dataTopic_ = std::move(value); }
  const Text& host() const { return host_; }
  void setHost(Text value) { host_ = std::move(value); }
  const Number& meetingEventKeepAliveInterval() const { return meetingEventKeepAliveInterval_; }
  void setMeetingEventKeepAliveInterval(Number value) { meetingEventKeepAliveInterval_ = std::move(value); }
  const Text& phoneTopic() const { return phoneTopic_; }
  void setPhoneTopic(Text value) { phoneTopic_ = std::move(value); }
  const Number& port() const { return port_; }
  void setPort(Number value) { port_ = std::move(value); }
  const Number& reconnectTimeout() const { return reconnectTimeout_; }
  void setReconnectTimeout(Number value) { reconnectTimeout_ = std::move(value); }
  const Number& registerTime() const { return registerTime_; }
  void setRegisterTime(Number value) { registerTime_ = std::move(value); }
  const Number& sdkClientPort() const { return sdkClientPort_; }
  void setSdkClientPort(Number value) { sdkClientPort_ = std::move(value); }
  const Text& serverId() const { return serverId_; }
  void setServerId(Text value) { serverId_ = std::move(value); }
  const Text& sgwServerTopic() const { return sgwServerTopic_; }
  void setSgwServerTopic(Text value) { sgwServerTopic_ = std::move(value); }
  const Number& tlsport() const { return tlsport_; }
  void setTlsport(Number value) { tlsport_ = std::move(value); }
  const Number& useTLS() const { return useTLS_; }
  void setUseTLS(Number value) { useTLS_ = std::move(value); }
  const Text& vRtcId() const { return vRtcId_; }
  void setVRtcId(Text value) { vRtcId_ = std::move(value); }
  // The broker password of username ("password"), for a broker that admits only its users. It goes to the broker
  // alone: toDictionary, whose form reaches monitoring, leaves it out.
  const Text& password() const { return password_; }
  void setPassword(Text value) { password_ = std::move(value); }

 private:
  // Ends the wait for request: true when it was the one waited for, false when it was given up.
  bool finishRequest(uint64_t request);

  // The number of the request the host is asked for and has not answered; 0 while none is. Requests are numbered
  // from 1, so that an answer can tell whether its own request is still waited for.
  std::atomic<uint64_t> updatingRequest_{0};
  std::atomic<uint64_t> requestsMade_{0};
  Text tokenData_;
  Text username_;
  Number cleansession_;
  Text clientId_;
  Text conferenceTopic_;
  Text dataTopic_;
  Text host_;
  Number meetingEventKeepAliveInterval_;
  Text phoneTopic_;
  Number port_;
  Number reconnectTimeout_;
  Number registerTime_;
  Number sdkClientPort_;
  Text serverId_;
  Text sgwServerTopic_;
  Number tlsport_;
  Number useTLS_;
  Text vRtcId_;
  Text password_;

  mutable std::mutex delegateMu_;
  // Guarded by delegateMu_.
  std::weak_ptr<NVTokenDelegate> delegate_;
};

}  // namespace doridoraz
