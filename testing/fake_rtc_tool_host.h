/*
 * Stands in for RTCToolHost in tests. Getters read a copy of State taken under mu_. Setters and
 * notifications either change state_ or append a text line to actions_, and
 * storeMessageRequestId_withDic keeps each participant under its request id. A test seeds values
 * through update(), runs the code under test, and then compares actions() and storedRequests()
 * with what it expects. Two notifications also call a hook after recording, so a test can react as
 * the façade would.
 */
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "signaling/RTCToolHost.h"

namespace doridoraz {

// The façade's side of the signaling tool, for tests: state that a test sets, and a record of what the tool asked
// for ("end 3110001 <message>", "unavailable 3110001 <message> <session id>", "cancelHeartBeatTimer",
// "cancelMqttReconnectTimer", "givenUp <message type> <request id>", "handleSendDtmfDataByFIFO", "rtcState <n>").
// A hook may act on top of an action, as the façade would. Any thread, guarded by mu_; hooks run outside the lock.
class FakeRtcToolHost final : public RTCToolHost {
 public:
  // Starting values returned until a test changes them through update() or the tool calls one of
  // the setters.
  struct State {
    std::shared_ptr<NVToken> token;
    std::string rtcId;
    int64_t partnerId = -1;
    int64_t rtcState = 2;
    int64_t chatType = 0;
    bool isFirstUploadLocation = false;
    std::optional<std::string> channelId;
    std::optional<std::pair<double, double>> videoRoomResolution;
    int64_t msgSeed = 0;
    int32_t msgIndex = 0;
  };

  // Returns a copy, so the caller can keep reading it after the lock is released while other
  // threads change state_.
  State state() const {
    std::lock_guard<std::mutex> lock(mu_);
    return state_;
  }
  // change runs while mu_ is held, so it must not call back into this object, or it deadlocks on
  // the non-recursive mutex.
  void update(const std::function<void(State&)>& change) {
    std::lock_guard<std::mutex> lock(mu_);
    change(state_);
  }
  // A copy, so the list a test checks does not move under it while the tool keeps acting.
  std::vector<std::string> actions() const {
    std::lock_guard<std::mutex> lock(mu_);
    return actions_;
  }
  std::map<std::string, Json::Value> storedRequests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return storedRequests_;
  }
  // Runs after the action is recorded.
  void setOnDtmfAdvance(std::function<void()> hook) { onDtmfAdvance_ = std::move(hook); }
  void setOnServiceUnavailable(std::function<void()> hook) { onServiceUnavailable_ = std::move(hook); }

  // Each getter takes its own snapshot, so two getters called in turn may see values from
  // different updates.
  std::shared_ptr<NVToken> paramter() const override { return state().token; }
  std::string rtcIdString() const override { return state().rtcId; }
  int64_t partnerId() const override { return state().partnerId; }
  int64_t rtcState() const override { return state().rtcState; }
  // Unlike setMsgSeed and setMsgIndex, this also records an action; for example, setRtcState(3)
  // appends "rtcState 3".
  void setRtcState(int64_t rtcState) override {
    std::lock_guard<std::mutex> lock(mu_);
    state_.rtcState = rtcState;
    actions_.push_back("rtcState " + std::to_string(rtcState));
  }
  int64_t chatType() const override { return state().chatType; }
  bool isFirstUploadLocation() const override { return state().isFirstUploadLocation; }
  std::optional<std::string> currentCallChannelId() const override { return state().channelId; }
  std::optional<std::pair<double, double>> videoRoomResolution() const override { return state().videoRoomResolution; }
  void setMsgSeed(int64_t seed) override {
    std::lock_guard<std::mutex> lock(mu_);
    state_.msgSeed = seed;
  }
  void setMsgIndex(int32_t index) override {
    std::lock_guard<std::mutex> lock(mu_);
    state_.msgIndex = index;
  }
  // A repeated request id replaces the participant stored before.
  void storeMessageRequestId_withDic(const std::string& requestId, const Json::Value& participant) override {
    std::lock_guard<std::mutex> lock(mu_);
    storedRequests_[requestId] = participant;
  }
  // The code is printed in decimal ahead of the message; for example, code 7 with "bye" gives "end
  // 7 bye".
  void endCurrentConversationWithCode_message(int64_t code, const std::string& message) override {
    act("end " + std::to_string(code) + " " + message);
  }
  void showOnServiceUnavailableWithCode_andMsg_sessionId(int64_t code, const std::string& message,
                                                         const std::string& sessionId) override {
    act("unavailable " + std::to_string(code) + " " + message + " " + sessionId);
    // act() has released mu_ by now, so the hook may call back into this object, for instance to
    // read actions().
    if (onServiceUnavailable_) {
      onServiceUnavailable_();
    }
  }
  void requestGivenUp(const std::string& messageType, const std::string& requestId) override {
    act("givenUp " + messageType + " " + requestId);
  }
  void cancelHeartBeatTimer() override { act("cancelHeartBeatTimer"); }
  void cancelMqttReconnectTimer() override { act("cancelMqttReconnectTimer"); }
  void handleSendDtmfDataByFIFO() override {
    act("handleSendDtmfDataByFIFO");
    if (onDtmfAdvance_) {
      onDtmfAdvance_();
    }
  }

 private:
  // Holds mu_ only for the append, so an action is recorded before any hook runs.
  void act(std::string action) {
    std::lock_guard<std::mutex> lock(mu_);
    actions_.push_back(std::move(action));
  }

  // mutable so that the const getters can lock it.
  mutable std::mutex mu_;
  // Guarded by mu_.
  State state_;
  std::vector<std::string> actions_;
  std::map<std::string, Json::Value> storedRequests_;
  // Set before use; main queue.
  std::function<void()> onDtmfAdvance_;
  std::function<void()> onServiceUnavailable_;
};

}  // namespace doridoraz
