#pragma once

// Test support for the native engine's tests: an event handler that records what the engine tells the bridge, and
// a fixture that runs a real engine (real managers, guard threads and speed-test workers) against the scripted
// service, with the stand-in media engine made through the platform hook, on mock time.

#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/safe_json.h"
#include "engine/vexo_log.h"
#include "engine/vexo_native_engine_event_handler.h"
#include "engine/vexo_native_engine_impl.h"
#include "engine/vexo_platform.h"
#include "mediaengine/media_engine_entry.h"
#include "mediaengine/standin_control.h"
#include "mediaengine/standin_media_engine.h"
#include "testing/engine/engine_test_support.h"
#include "testing/mock_time.h"
#include "testing/scripted_engine_service.h"

namespace doridoraz {

inline std::string flagText(bool value) { return value ? "1" : "0"; }

// Records every call of the engine as one line ("onError(4,-1,joinChannel timeout)"), in the order made, from any
// thread; statistics, qualities and elapsed times go to lists of their own, so that lines stay comparable. Hands
// outgoing messages to the scripted service.
class RecordingEngineEvents final : public VexoNativeEngineEventHandler {
 public:
  struct Seen {
    std::vector<std::string> lines;
    std::vector<int> joinElapsedMs;
    std::vector<VexoStats> stats;
    std::vector<int> qualities;
    std::vector<int> firstRemoteFrameElapsedMs;
    std::vector<std::vector<std::string>> activeSpeakers;
    std::vector<std::vector<std::string>> usersInChannel;
    std::vector<void*> capturedFrames;
  };

  explicit RecordingEngineEvents(ScriptedEngineService* service) : service_(service) {}

  Seen seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  std::vector<std::string> lines() { return seen().lines; }
  // The lines that start with prefix.
  std::vector<std::string> linesStartingWith(const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
      if (line.rfind(prefix, 0) == 0) {
        found.push_back(line);
      }
    }
    return found;
  }
  size_t count(const std::string& prefix) { return linesStartingWith(prefix).size(); }
  // Waits until done(seen) holds; false after the deadline.
  bool waitFor(const std::function<bool(const Seen&)>& done) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kEngineTestDeadline, [&] { return done(seen_); });
  }
  // Waits until count lines start with prefix.
  bool waitForLines(const std::string& prefix, size_t wanted = 1) {
    return waitFor([&](const Seen& s) {
      size_t found = 0;
      for (const std::string& line : s.lines) {
        found += line.rfind(prefix, 0) == 0 ? 1 : 0;
      }
      return found >= wanted;
    });
  }

  void onJoinChannelSuccess(const std::string& channelId, int elapsedMs) override {
    record("onJoinChannelSuccess(" + channelId + ")", [&](Seen& s) { s.joinElapsedMs.push_back(elapsedMs); });
  }
  void onUserJoinedChannel(const std::string& channelId, const std::string& userId) override {
    record("onUserJoinedChannel(" + channelId + "," + userId + ")");
  }
  void onUserLeftChannel(const std::string& channelId, const std::string& userId, VexoUserLeftChannelReason reason,
                         const std::string& exten) override {
    record("onUserLeftChannel(" + channelId + "," + userId + "," + std::to_string(static_cast<int>(reason)) + "," +
           exten + ")");
  }
  void onChannelClosed(const std::string& channelId, const std::string& reason, int status,
                       const std::string& exten) override {
    record("onChannelClosed(" + channelId + "," + reason + "," + std::to_string(status) + "," + exten + ")");
  }
  void onLeaveChannel(const std::string& channelId, const std::string& exten) override {
    record("onLeaveChannel(" + channelId + "," + exten + ")");
  }
  void onWarning(VexoWarningEvent warning, int code, const std::string& text) override {
    record("onWarning(" + std::to_string(static_cast<int>(warning)) + "," + std::to_string(code) + "," + text + ")");
  }
  // "onError(<event>,<code>,<text>)", with ",<channel>" before the ")" when the error names a channel.
  void onError(VexoErrorEvent error, int code, const std::string& text, const std::string& channelId) override {
    record("onError(" + std::to_string(static_cast<int>(error)) + "," + std::to_string(code) + "," + text +
           (channelId.empty() ? "" : "," + channelId) + ")");
  }
  void onLastmileQuality(int quality) override {
    record("", [&](Seen& s) { s.qualities.push_back(quality); });
  }
  void onVexoStats(VexoStats stats) override {
    record("", [&](Seen& s) { s.stats.push_back(stats); });
  }
  void onConnectionInterrupted() override { record("onConnectionInterrupted()"); }
  void onConnectionLost() override { record("onConnectionLost()"); }
  void onFirstRemoteVideoFrame(int width, int height, int elapsedMs) override {
    record("onFirstRemoteVideoFrame(" + std::to_string(width) + "," + std::to_string(height) + ")",
           [&](Seen& s) { s.firstRemoteFrameElapsedMs.push_back(elapsedMs); });
  }
  void onActiveSpeakerDetected(std::vector<std::string> userIds) override {
    record("", [&](Seen& s) { s.activeSpeakers.push_back(userIds); });
  }
  void onCall(const std::string& channelId, const std::string& callId, const std::string& calleeUserId, int errorCode,
              const std::string& errorMessage, const std::string& exten) override {
    record("onCall(" + channelId + "," + callId + "," + calleeUserId + "," + std::to_string(errorCode) + "," +
           errorMessage + "," + exten + ")");
  }
  void onCalled(const std::string& channelId, const std::string& callId, const std::string& callerUserId,
                bool isVideoCall, int role, const std::string& exten) override {
    record("onCalled(" + channelId + "," + callId + "," + callerUserId + "," + flagText(isVideoCall) + "," +
           std::to_string(role) + "," + exten + ")");
  }
  void onInvite(const std::string& channelId, const std::string& callId, const std::string& calleeUserId, int errorCode,
                const std::string& errorMessage, const std::string& exten) override {
    record("onInvite(" + channelId + "," + callId + "," + calleeUserId + "," + std::to_string(errorCode) + "," +
           errorMessage + "," + exten + ")");
  }
  void onInvited(const std::string& channelId, const std::string& callId, const std::string& callerUserId,
                 bool isVideoCall, const std::string& exten) override {
    record("onInvited(" + channelId + "," + callId + "," + callerUserId + "," + flagText(isVideoCall) + "," + exten +
           ")");
  }
  void onCallTimeout(const std::string& channelId, const std::string& calleeUserId) override {
    record("onCallTimeout(" + channelId + "," + calleeUserId + ")");
  }
  void onAnswer(const std::string& channelId, const std::string& callId, int errorCode, const std::string& errorMessage,
                const std::string& exten) override {
    record("onAnswer(" + channelId + "," + callId + "," + std::to_string(errorCode) + "," + errorMessage + "," + exten +
           ")");
  }
  void onAnswered(const std::string& channelId, const std::string& callId, const std::string& calleeUserId, int answer,
                  int role, const std::string& exten) override {
    record("onAnswered(" + channelId + "," + callId + "," + calleeUserId + "," + std::to_string(answer) + "," +
           std::to_string(role) + "," + exten + ")");
  }
  void onKick(const std::string& channelId, const std::string& kickedUserId, int errorCode,
              const std::string& errorMessage, const std::string& exten) override {
    record("onKick(" + channelId + "," + kickedUserId + "," + std::to_string(errorCode) + "," + errorMessage + "," +
           exten + ")");
  }
  void onKicked(const std::string& channelId, const std::string& kickingUserId, const std::string& exten) override {
    record("onKicked(" + channelId + "," + kickingUserId + "," + exten + ")");
  }
  void onCancelCall(const std::string& channelId, const std::string& calleeUserId, int errorCode,
                    const std::string& errorMessage, const std::string& exten) override {
    record("onCancelCall(" + channelId + "," + calleeUserId + "," + std::to_string(errorCode) + "," + errorMessage +
           "," + exten + ")");
  }
  void onCanceledCall(const std::string& channelId, const std::string& callerUserId, int reason,
                      const std::string& exten) override {
    record("onCanceledCall(" + channelId + "," + callerUserId + "," + std::to_string(reason) + "," + exten + ")");
  }
  void onChannelUserList(const std::vector<VexoNativeEngineUserInfo>& users) override {
    std::string ids;
    for (const VexoNativeEngineUserInfo& user : users) {
      ids += (ids.empty() ? "" : ",") + user.userId;
    }
    record("onChannelUserList(" + ids + ")");
  }
  void onUserInChannel(const std::vector<std::string>& userIds) override {
    record("onUserInChannel()", [&](Seen& s) { s.usersInChannel.push_back(userIds); });
  }
  void onRestart() override { record("onRestart()"); }
  void onCpuOverload() override { record("onCpuOverload()"); }
  void onVideoFrameCaptured(void* frame, int) override {
    record("", [&](Seen& s) { s.capturedFrames.push_back(frame); });
  }
  void onAudioFrameProcess(bool, int16_t*, unsigned long sampleCount, int, bool) override {
    record("onAudioFrameProcess(" + std::to_string(sampleCount) + ")");
  }
  void onUseBackCamera(bool back) override { record("onUseBackCamera(" + flagText(back) + ")"); }
  void onVideoResolutionChanged(int width, int height) override {
    record("onVideoResolutionChanged(" + std::to_string(width) + "," + std::to_string(height) + ")");
  }
  void onSendingSignalingMessage(const std::string& api, const std::string& channelId, const std::string& seqId,
                                 const std::string& fansId, const uint8_t* data, int length) override {
    if (service_ != nullptr) {
      service_->onSendingSignalingMessage(api, channelId, seqId, fansId, data, length);
    }
  }
  void onUserPublishVideo(std::string userId, int, int, int, int, int, int, int, bool) override {
    record("onUserPublishVideo(" + userId + ")");
  }
  void onUserUnpublishVideo(std::string userId) override { record("onUserUnpublishVideo(" + userId + ")"); }
  void onShowBackgroundView() override { record("onShowBackgroundView()"); }
  void onHideBackgroundView() override { record("onHideBackgroundView()"); }
  void onCreateBackgroundView() override { record("onCreateBackgroundView()"); }
  void onUserMutedLocal(const std::string& channelId, const std::string& userId, int muteType, bool mute,
                        const std::string& exten) override {
    record("onUserMutedLocal(" + channelId + "," + userId + "," + std::to_string(muteType) + "," + flagText(mute) +
           "," + exten + ")");
  }
  void onRinging(const std::string& channelId, const std::string& callId, const std::string& userId,
                 const std::string& deviceId, const std::string& exten) override {
    record("onRinging(" + channelId + "," + callId + "," + userId + "," + deviceId + "," + exten + ")");
  }
  void onUserSwitchedMedia(const std::string& channelId, const std::string& userId, int type, bool enable,
                           const std::string& exten) override {
    record("onUserSwitchedMedia(" + channelId + "," + userId + "," + std::to_string(type) + "," + flagText(enable) +
           "," + exten + ")");
  }
  void onSwitchMedia(const std::string& channelId, const std::string& userId, int type, int enable) override {
    record("onSwitchMedia(" + channelId + "," + userId + "," + std::to_string(type) + "," + std::to_string(enable) +
           ")");
  }
  void onUserDisconnected(const std::string& channelId, const std::string& userId, const std::string& exten) override {
    record("onUserDisconnected(" + channelId + "," + userId + "," + exten + ")");
  }

 private:
  void record(std::string line, const std::function<void(Seen&)>& change = {}) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!line.empty()) {
        seen_.lines.push_back(std::move(line));
      }
      if (change) {
        change(seen_);
      }
    }
    changed_.notify_all();
  }

  ScriptedEngineService* const service_;
  std::mutex mu_;
  std::condition_variable changed_;
  Seen seen_;
};

// A real engine against the scripted service, on mock time (the engine's clocks stand still until the test moves
// them; its threads wait in real time). The media engine comes from the stand-in's entry point, whose control the
// test may set; the last one made is kept for the test to drive.
class VexoNativeEngineImplTest : public testing::Test {
 protected:
  VexoNativeEngineImplTest() {
    VexoSetConsoleLogSwitch(false);
    vexo_set_logcallback_available(true);
    control_->reset();
    // Statistics only when a test asks for them, so that event sequences stay exact.
    control_->setStatsPeriodMs(3'600'000);
    VexoPlatform::install(hooks());
  }

  ~VexoNativeEngineImplTest() override {
    // Nothing may be delivered to an engine that is going; the hooks go once the engine's threads have ended.
    service_.detach();
    engine_.reset();
    VexoPlatform::install({});
    vexo_set_logcallback_available(false);
    control_->reset();
  }

  static VexoSignalingChannelConfig engineConfig() {
    VexoSignalingChannelConfig config = engineTestConfig();
    config.networkType = "WIFI";
    return config;
  }

  // Short waits for the engine's own threads; the service's values unless a test says otherwise.
  static VexoNativeEngineOptions fastOptions() {
    VexoNativeEngineOptions options;
    options.pingReceiveWait = std::chrono::milliseconds(1);
    // The relays and servers of these tests listen on 127.0.0.1.
    options.allowLoopbackProbes = true;
    return options;
  }

  // Makes the engine with the recorder as its handler and initialises it.
  void makeEngine(VexoNativeEngineOptions options = fastOptions()) {
    engine_ = std::make_unique<VexoNativeEngineImpl>(std::move(options));
    ASSERT_EQ(0, engine_->registerHandler(&events_));
    VexoSignalingChannelConfig config = engineConfig();
    ASSERT_EQ(0, engine_->initialize(config));
  }

  // Makes the engine, its media engine and a channel, joins it and waits for the join success.
  std::string joinAndConnect(VexoNativeEngineOptions options = fastOptions()) {
    makeEngine(std::move(options));
    EXPECT_EQ(0, engine_->initMediaEngine());
    const std::string channelId = engine_->createChannel("biz-1");
    EXPECT_EQ(0, engine_->joinChannel(channelId));
    EXPECT_TRUE(events_.waitForLines("onJoinChannelSuccess("));
    return channelId;
  }

  // Waits until the media engine has reported everything it was asked to report before: its thread reports in
  // order, so the camera report asked for now comes after them. Turns the camera over.
  void passMediaThread() {
    const size_t before = events_.count("onUseBackCamera(");
    ASSERT_EQ(0, engine_->switchCamera());
    ASSERT_TRUE(events_.waitForLines("onUseBackCamera(", before + 1));
  }

  // Analytics records of mtp (the "ice" connection steps, "perf", "ts").
  std::vector<VexoQeRecord> records(const std::string& mtp) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<VexoQeRecord> found;
    for (const VexoQeRecord& record : records_) {
      auto type = record.find("mtp");
      if (type != record.end() && type->second == mtp) {
        found.push_back(record);
      }
    }
    return found;
  }
  bool waitForRecords(const std::string& mtp, size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kEngineTestDeadline, [&] {
      size_t found = 0;
      for (const VexoQeRecord& record : records_) {
        auto type = record.find("mtp");
        found += type != record.end() && type->second == mtp ? 1 : 0;
      }
      return found >= count;
    });
  }
  // The "val" of each connection-step record, in order.
  std::vector<std::string> iceSteps() {
    std::vector<std::string> steps;
    for (const VexoQeRecord& record : records("ice")) {
      steps.push_back(record.at("val"));
    }
    return steps;
  }
  // The texts of the API analytics records.
  std::vector<std::string> apiRecords() {
    std::lock_guard<std::mutex> lock(mu_);
    return apiRecords_;
  }
  bool logged(const std::string& text) { return logLines_.contains(text); }
  size_t loggedCount(const std::string& text) { return logLines_.countContaining(text); }
  // Waits until a log line holds text; false after the deadline.
  bool waitForLogged(const std::string& text) { return logLines_.waitForContaining(text, 1); }
  // The "userStatus" of every "reportStatus" the engine sent.
  std::vector<int> reportedStatuses() {
    std::vector<int> statuses;
    for (const Json::Value& message : service_.received("reportStatus")) {
      statuses.push_back(message["data"]["userStatus"].asInt());
    }
    return statuses;
  }
  // The last media engine made.
  StandinMediaEngine* media() { return lastMedia_.load(); }

  MockTimeEnvironment env_;
  StandinMediaEngineControl* const control_ = VexoMediaEngineStandin_control();
  ScriptedEngineService service_{[this](const std::string& message) {
    if (engine_) {
      engine_->onRecvSignalingMessage(message);
    }
  }};
  RecordingEngineEvents events_{&service_};
  std::unique_ptr<VexoNativeEngineImpl> engine_;

 private:
  VexoPlatformHooks hooks() {
    VexoPlatformHooks hooks;
    hooks.dataUseZLibCompressWithDataCpp = ScriptedEngineService::compress;
    hooks.vexoGetNetworkType = [] { return std::string("WIFI"); };
    hooks.VexoSendQeData = [this](const VexoQeRecord& record) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        records_.push_back(record);
      }
      changed_.notify_all();
      return 0;
    };
    hooks.sendVexoAPIQEData = [this](const std::string&, const std::string&, const std::string&,
                                     const std::string& text) {
      std::lock_guard<std::mutex> lock(mu_);
      apiRecords_.push_back(text);
    };
    hooks.on_vexo_log_callback = [this](uint32_t, const std::string& line) { logLines_.add(line); };
    hooks.VexoMediaEngineCreate = [this]() -> VexoMediaEngine* {
      VexoMediaEngine* made = VexoMediaEngineCreator_Agent_VexoMediaEngineCreate();
      // The entry point makes stand-ins only.
      lastMedia_.store(static_cast<StandinMediaEngine*>(made));
      return made;
    };
    return hooks;
  }

  std::atomic<StandinMediaEngine*> lastMedia_{nullptr};
  LineRecorder logLines_;
  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_.
  std::vector<VexoQeRecord> records_;
  std::vector<std::string> apiRecords_;
};

}  // namespace doridoraz
