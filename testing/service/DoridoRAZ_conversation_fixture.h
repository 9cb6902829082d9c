#pragma once

// The fixture of the façade's conversation tests on mock time: the façade of DoridoRAZ_test_fixture.h, with the
// engine kit over a native engine that records what the façade asks of it, and call and room delegates that record
// what the host hears. The engine raises nothing by itself: a test plays the engine through engineEvents().

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/VEXOEngineKit.h"
#include "bridge/VexoEngineDelegate.h"
#include "bridge/VexoManager.h"
#include "calls/AudioRoom.h"
#include "calls/Call.h"
#include "calls/CallDelegate.h"
#include "calls/VideoRoom.h"
#include "platform/dispatch.h"
#include "signaling/StatisticModel.h"
#include "testing/bridge/VexoManager_test_support.h"
#include "testing/service/DoridoRAZ_test_fixture.h"

namespace doridoraz {

// The native engine calls that show what the façade asked of the engine, in order, one line each. Any thread: the
// manager makes joins on its own thread.
class EngineCallLog {
 public:
  void add(std::string call) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(std::move(call));
    }
    added_.notify_all();
  }
  // Waits up to 10 s for call.
  bool waitFor(const std::string& call) const {
    std::unique_lock<std::mutex> lock(mu_);
    return added_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // The calls from the index'th on.
  std::vector<std::string> since(size_t index) const {
    std::vector<std::string> all = calls();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(index, all.size())), all.end());
  }
  // The calls from the index'th on that start with prefix.
  std::vector<std::string> since(size_t index, const std::string& prefix) const {
    std::vector<std::string> found;
    for (std::string& call : since(index)) {
      if (call.rfind(prefix, 0) == 0) {
        found.push_back(std::move(call));
      }
    }
    return found;
  }
  // The device id of each engine set-up, in order.
  void addDeviceId(std::string deviceId) {
    std::lock_guard<std::mutex> lock(mu_);
    deviceIds_.push_back(std::move(deviceId));
  }
  std::vector<std::string> deviceIds() const {
    std::lock_guard<std::mutex> lock(mu_);
    return deviceIds_;
  }
  // The next channel the engine makes: "made-<n>".
  std::string nextChannel() {
    std::lock_guard<std::mutex> lock(mu_);
    return "made-" + std::to_string(++channelsMade_);
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable added_;
  std::vector<std::string> calls_;
  std::vector<std::string> deviceIds_;
  int channelsMade_ = 0;
};

class DoridoRAZConversationTest : public DoridoRAZTest {
 protected:
  explicit DoridoRAZConversationTest(bool engineBesideMain = false) : DoridoRAZTest(engineBesideMain) {
    VexoManager::setNativeEngineSource({[log = log_] { return makeEngine(log); },
                                        [] {
                                          delete engine_;
                                          engine_ = nullptr;
                                        }});
    callDelegate_->onCallStopped_withCode_andMsg = [this](const std::shared_ptr<Call>&, int64_t code,
                                                          const std::string& message) {
      hear("call stopped " + std::to_string(code) + " " + message);
    };
    callDelegate_->onReceivingAudioCall = [this](const std::shared_ptr<Call>&) { hear("call incoming audio"); };
    callDelegate_->onReceivingVideoCall = [this](const std::shared_ptr<Call>&) { hear("call incoming video"); };
    callDelegate_->onCallAnswered = [this](const std::shared_ptr<Call>&) { hear("call answered"); };
    callDelegate_->onMediaStatistics_withModel = [this](const std::shared_ptr<Call>&, const StatisticModel& model) {
      hear("call statistics");
      statistics_.push_back(model);
    };
    callDelegate_->onNetworkQuality_withQuality = [this](const std::shared_ptr<Call>&, int32_t quality) {
      hear("call quality " + std::to_string(quality));
    };
    facade_.setCallDelegate(callDelegate_);
    audioRoomDelegate_->onAudioStoppped_withCode_andMsg = [this](const std::shared_ptr<AudioRoom>&, int64_t code,
                                                                 const std::string& message) {
      hear("audio room stopped " + std::to_string(code) + " " + message);
    };
    audioRoomDelegate_->onMediaStatistics_withModel = [this](const std::shared_ptr<Room>&,
                                                             const StatisticModel& model) {
      hear("audio room statistics");
      statistics_.push_back(model);
    };
    audioRoomDelegate_->onNetworkQuality_withQuality = [this](const std::shared_ptr<Room>&, int32_t quality) {
      hear("audio room quality " + std::to_string(quality));
    };
    videoRoomDelegate_->onVideoStoppped_withCode_andMsg = [this](const std::shared_ptr<VideoRoom>&, int64_t code,
                                                                 const std::string& message) {
      hear("video room stopped " + std::to_string(code) + " " + message);
    };
    videoRoomDelegate_->onMediaStatistics_withModel = [this](const std::shared_ptr<Room>&,
                                                             const StatisticModel& model) {
      hear("video room statistics");
      statistics_.push_back(model);
    };
    videoRoomDelegate_->onNetworkQuality_withQuality = [this](const std::shared_ptr<Room>&, int32_t quality) {
      hear("video room quality " + std::to_string(quality));
    };
  }
  ~DoridoRAZConversationTest() override {
    // The engine goes with the session that destroy ends, before the source is restored.
    facade_.destroy();
    step();
    VexoManager::setNativeEngineSource({});
  }

  static VexoNativeEngine* makeEngine(const std::shared_ptr<EngineCallLog>& log) {
    using ::testing::_;
    auto* engine = new ::testing::NiceMock<managertest::MockVexoNativeEngine>();
    ON_CALL(*engine, initialize(_)).WillByDefault([log](VexoSignalingChannelConfig& config) {
      log->addDeviceId(config.deviceId);
      return 0;
    });
    ON_CALL(*engine, initMediaEngine()).WillByDefault([log] {
      log->add("initMediaEngine");
      return 0;
    });
    ON_CALL(*engine, deInitMediaEngine()).WillByDefault([log] { log->add("deInitMediaEngine"); });
    ON_CALL(*engine, createChannel(_)).WillByDefault([log](const std::string&) { return log->nextChannel(); });
    ON_CALL(*engine, joinChannel(_)).WillByDefault([log](const std::string& channelId) {
      log->add("joinChannel " + channelId);
      return 0;
    });
    ON_CALL(*engine, leaveChannel(_)).WillByDefault([log](const std::string&) {
      log->add("leaveChannel");
      return 0;
    });
    ON_CALL(*engine, changeUserId(_)).WillByDefault([log](const std::string& userId) {
      log->add(userId.empty() ? "changeUserId(none)" : "changeUserId");
    });
    ON_CALL(*engine, callDevices(_)).WillByDefault([log](VexoCallDevicesInfo& info) {
      log->add("callDevices " + info.channelId + " " + devicesOf(info));
      return 0;
    });
    ON_CALL(*engine, cancelCallDevices(_)).WillByDefault([log](VexoCallDevicesInfo& info) {
      log->add("cancelCallDevices " + info.channelId + " " + devicesOf(info));
      return 0;
    });
    ON_CALL(*engine, answer(_, _, _, _, _))
        .WillByDefault([log](const std::string& channelId, const std::string& callId, const std::string& userId,
                             int answer, const std::string&) {
          log->add("answer " + channelId + " " + callId + " " + userId + " " + std::to_string(answer));
          return 0;
        });
    engine_ = engine;
    return engine;
  }
  static std::string devicesOf(const VexoCallDevicesInfo& info) {
    std::string devices;
    for (const VexoCallDeviceInfo& device : info.devices) {
      devices += (devices.empty() ? "" : ",") + device.deviceId;
    }
    return devices;
  }

  // The engine hands its leave of channelId to the service before its leaveChannel returns, as the native engine
  // does.
  void engineHandsOverItsLeave(const std::string& channelId) {
    auto* engine = static_cast<::testing::NiceMock<managertest::MockVexoNativeEngine>*>(engine_);
    ON_CALL(*engine, leaveChannel(::testing::_)).WillByDefault([log = log_, channelId](const std::string&) {
      log->add("leaveChannel");
      static constexpr uint8_t kLeave[] = {'{', '}'};
      VexoManager::current()->onSendingSignalingMessage("leaveChannel", channelId, "seq-leave", "", kLeave,
                                                        sizeof kLeave);
      return 0;
    });
  }

  // The engine kit's delegate: the façade's.
  std::shared_ptr<VexoEngineDelegate> engineEvents() {
    auto events = VEXOEngineKit::getInstance()->callback().lock();
    EXPECT_NE(nullptr, events);
    return events;
  }

  // What the host heard since the last call, and forgets it.
  std::vector<std::string> heard() { return std::exchange(heard_, {}); }

  // An outgoing internet call to callees, started: the engine has made its channel ("made-<n>") and is asked to
  // join it.
  std::shared_ptr<Call> startedVoipCall(const std::vector<std::string>& callees, int64_t cancelFlag = 0,
                                        const std::string& extension = "") {
    auto call = facade_.createVoipCall_cancleFlag_withExtendString(callees, cancelFlag, extension);
    EXPECT_NE(nullptr, call);
    if (call) {
      call->start();
      step();
      EXPECT_TRUE(call->channelId().has_value());
    }
    return call;
  }
  // An outgoing internet call to callees that has joined its channel: the engine rings each callee.
  std::shared_ptr<Call> ringingVoipCall(const std::vector<std::string>& callees, int64_t cancelFlag = 0) {
    auto call = startedVoipCall(callees, cancelFlag);
    if (call) {
      engineEvents()->onJoinChannelSuccess_time(call->channelId().value_or(""), 120);
      step();
    }
    return call;
  }
  // The service announces the caller, then the engine offers the call on channelId.
  std::shared_ptr<Call> incomingCall(const std::string& channelId, bool video = false,
                                     const std::string& caller = "carol") {
    Json::Value body(Json::objectValue);
    body["callerInfo"]["rtcId"] = caller;
    deliver(serviceRequest("called", body, "vexo_media"));
    engineEvents()->onCalled_callID_userID_result_role_exten(channelId, "call-" + channelId, caller, video, 0, "");
    step();
    return facade_.call();
  }

  // Answers the last channel-id request with channelId.
  void answerChannelId(const std::string& channelId) {
    const auto requests = published_.ofType("cs_get_channel_id");
    ASSERT_FALSE(requests.empty());
    Json::Value body(Json::objectValue);
    body["channelId"] = channelId;
    answer(requests.back().message, 200, body);
  }
  // A room started and given channelId, which the engine has been asked to join (state 2).
  template <typename RoomKind>
  void startRoom(const std::shared_ptr<RoomKind>& room, const std::string& channelId) {
    if (!room) {
      return;
    }
    room->start();
    step();
    answerChannelId(channelId);
    step();
    EXPECT_TRUE(log_->waitFor("joinChannel " + channelId));
  }
  std::shared_ptr<AudioRoom> startedAudioRoom(const std::string& roomId, const std::string& channelId) {
    auto room = facade_.createAudioRoomWithRoomId_withExtendString(roomId, "");
    EXPECT_NE(nullptr, room);
    if (room) {
      room->setDelegate(audioRoomDelegate_);
    }
    startRoom(room, channelId);
    return room;
  }
  std::shared_ptr<VideoRoom> startedVideoRoom(const std::string& roomId, const std::string& channelId) {
    auto room = facade_.createVideoRoomWithRoomId_withExtendString(roomId, "");
    EXPECT_NE(nullptr, room);
    if (room) {
      room->setDelegate(videoRoomDelegate_);
    }
    startRoom(room, channelId);
    return room;
  }

  // Ends the current call and rooms, as their hosts would.
  void endConversation() {
    if (auto call = facade_.call()) {
      call->destroyCallWithErrorCode_errorMessage(1, "next case");
    }
    if (auto room = facade_.audioRoom()) {
      room->stop();
    }
    if (auto room = facade_.videoRoom()) {
      room->stop();
    }
    step();
  }

  static inline VexoNativeEngine* engine_ = nullptr;
  std::shared_ptr<EngineCallLog> log_ = std::make_shared<EngineCallLog>();
  std::shared_ptr<CallDelegate> callDelegate_ = std::make_shared<CallDelegate>();
  std::shared_ptr<AudioRoomDelegate> audioRoomDelegate_ = std::make_shared<AudioRoomDelegate>();
  std::shared_ptr<VideoRoomDelegate> videoRoomDelegate_ = std::make_shared<VideoRoomDelegate>();
  // The statistics the call and room delegates received, in order.
  std::vector<StatisticModel> statistics_;

 private:
  void hear(const std::string& line) { heard_.push_back(line + (isMainThread() ? "" : " [off main]")); }

  std::vector<std::string> heard_;
};

}  // namespace doridoraz
