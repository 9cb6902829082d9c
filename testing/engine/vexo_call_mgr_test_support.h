#pragma once

// Shared by the call manager's tests: a handler that records what it hears, and a fixture with a real signaling
// channel whose event handler keeps every outgoing message (the compression hook hands the text on unchanged, so
// the bytes are the styled JSON), analytics and engine log lines recorded through the platform hooks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/vexo_call_mgr.h"
#include "engine/vexo_call_mgr_handler.h"
#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"
#include "engine/vexo_signaling_channel_mgr.h"
#include "testing/engine/engine_test_support.h"
#include "testing/mock_time.h"
#include "testing/mock_vexo_native_engine_event_handler.h"

namespace doridoraz {

// Records every handler call as one line, "onName(arg|arg|...)". Any thread.
class RecordingCallMgrHandler final : public VexoCallMgrHandler {
 public:
  void onCall(const std::string& channelId, const std::string& callId, const std::string& calleeUserId, int errorCode,
              const std::string& errorMessage, const std::string& exten) override {
    record("onCall", {channelId, callId, calleeUserId, std::to_string(errorCode), errorMessage, exten});
  }
  void onCalled(const std::string& serviceName, const std::string& channelId, const std::string& callId,
                const std::string& callerUserId, bool isVideoCall, int role, const std::string& callType,
                const std::string& bizId, const std::string& exten) override {
    record("onCalled", {serviceName, channelId, callId, callerUserId, isVideoCall ? "true" : "false",
                        std::to_string(role), callType, bizId, exten});
    if (whenCalled) {
      whenCalled(callId, callerUserId);
    }
  }
  void onAnswer(const std::string& channelId, const std::string& callId, int errorCode, const std::string& errorMessage,
                const std::string& exten) override {
    record("onAnswer", {channelId, callId, std::to_string(errorCode), errorMessage, exten});
  }
  void onAnswered(const std::string& channelId, const std::string& callId, const std::string& calleeUserId, int answer,
                  int role, const std::string& exten) override {
    record("onAnswered", {channelId, callId, calleeUserId, std::to_string(answer), std::to_string(role), exten});
  }
  void onInvite(const std::string& channelId, const std::string& callId, const std::string& calleeUserId, int errorCode,
                const std::string& errorMessage, const std::string& exten) override {
    record("onInvite", {channelId, callId, calleeUserId, std::to_string(errorCode), errorMessage, exten});
  }
  void onInvited(const std::string& serviceName, const std::string& channelId, const std::string& callId,
                 const std::string& callerUserId, bool isVideoCall, const std::string& bizId,
                 const std::string& exten) override {
    record("onInvited", {serviceName, channelId, callId, callerUserId, isVideoCall ? "true" : "false", bizId, exten});
  }
  void onKicked(const std::string& channelId, const std::string& kickingUserId, const std::string& exten) override {
    record("onKicked", {channelId, kickingUserId, exten});
  }
  void onKick(const std::string& channelId, const std::string& kickedUserId, int errorCode,
              const std::string& errorMessage, const std::string& exten) override {
    record("onKick", {channelId, kickedUserId, std::to_string(errorCode), errorMessage, exten});
  }
  void onCanceledCall(const std::string& channelId, const std::string& callerUserId, int reason,
                      const std::string& exten) override {
    record("onCanceledCall", {channelId, callerUserId, std::to_string(reason), exten});
  }
  void onCancelCall(const std::string& channelId, const std::string& calleeUserId, int errorCode,
                    const std::string& errorMessage, const std::string& exten) override {
    record("onCancelCall", {channelId, calleeUserId, std::to_string(errorCode), errorMessage, exten});
  }
  void onCallTimeout(const std::string& channelId, const std::string& calleeUserId) override {
    record("onCallTimeout", {channelId, calleeUserId});
    if (whenTimedOut) {
      whenTimedOut(channelId, calleeUserId);
    }
  }
  void onRinging(const std::string& channelId, const std::string& callId, const std::string& userId,
                 const std::string& deviceId, const std::string& exten) override {
    record("onRinging", {channelId, callId, userId, deviceId, exten});
  }

  std::vector<std::string> calls() { return calls_.lines(); }
  // Waits until count calls are recorded; false at the deadline.
  bool waitForCalls(size_t count) { return calls_.waitForCount(count); }

  // Run after the call is recorded, on the calling thread.
  std::function<void(const std::string& callId, const std::string& callerUserId)> whenCalled;
  std::function<void(const std::string& channelId, const std::string& calleeUserId)> whenTimedOut;

 private:
  void record(const char* name, const std::vector<std::string>& args) {
    std::string line = std::string(name) + "(";
    for (size_t i = 0; i < args.size(); ++i) {
      line += (i == 0 ? "" : "|") + args[i];
    }
    line += ")";
    calls_.add(std::move(line));
  }

  LineRecorder calls_;
};

struct ApiRecord {
  std::string uid, did, cid, prm;
  bool operator==(const ApiRecord&) const = default;
};

class VexoCallMgrTestBase : public testing::Test {
 protected:
  VexoCallMgrTestBase() {
    VexoSetConsoleLogSwitch(false);
    vexo_set_logcallback_available(true);
    VexoPlatform::install(recordingHooks());
    sent_.recordFrom(events_);
  }
  ~VexoCallMgrTestBase() override {
    manager_.reset();
    vexo_set_logcallback_available(false);
    VexoPlatform::install({});
  }

  static VexoSignalingChannelConfig ownConfig() {
    VexoSignalingChannelConfig config = engineTestConfig();
    config.networkType = "WiFi";
    config.osVersion = "16.1";
    config.sdkVersion = "2.0.4";
    return config;
  }

  // This user's identity as messages carry it, the network type as the hook answers now.
  Json::Value ownIdentity(bool withRole, int role = VexoCallMgr::kDefaultRole) {
    Json::Value identity = expectedIdentity(ownConfig(), networkType_.get());
    if (withRole) {
      identity["role"] = role;
    }
    return identity;
  }

  // Builds, initialises and registers the manager under test.
  VexoCallMgr& makeManager(VexoCallMgrOptions options = {}) {
    manager_ = std::make_unique<VexoCallMgr>(&channel_, std::move(options));
    EXPECT_EQ(0, manager_->initialize(ownConfig()));
    EXPECT_EQ(0, manager_->registerHandler(&handler_));
    return *manager_;
  }

  // Delivers message through the signaling channel, as the engine does with what the bridge receives.
  void receive(const Json::Value& message) { channel_.recvMessage("quillrun", message.toStyledString()); }
  void receiveText(const std::string& text) { channel_.recvMessage("quillrun", text); }

  std::vector<SentSignalingMessage> sent() { return sent_.messages(); }
  std::vector<ApiRecord> apiRecords() {
    std::lock_guard<std::mutex> lock(mu_);
    return apiRecords_;
  }
  // The engine log lines that contain text.
  std::vector<std::string> logLinesWith(const std::string& text) { return logLines_.linesContaining(text); }
  // Waits until count engine log lines contain text; false at the deadline.
  bool waitForLogLines(const std::string& text, size_t count) { return logLines_.waitForContaining(text, count); }
  size_t logLineCount(const std::string& text) { return logLines_.countContaining(text); }
  void setNetworkType(std::string type) { networkType_.set(std::move(type)); }
  void failCompression() {
    VexoPlatform::update([](VexoPlatformHooks& hooks) { hooks.dataUseZLibCompressWithDataCpp = nullptr; });
  }

  // Mock time comes first: the signaling channel reads its clock.
  MockTimeEnvironment env_;
  testing::NiceMock<MockVexoNativeEngineEventHandler> events_;
  VexoSignalingChannelMgr channel_{&events_};
  RecordingCallMgrHandler handler_;
  std::unique_ptr<VexoCallMgr> manager_;

 private:
  VexoPlatformHooks recordingHooks() {
    VexoPlatformHooks hooks;
    // Hands the text on as it is: the test reads the message before it would be compressed.
    hooks.dataUseZLibCompressWithDataCpp = passTextThrough;
    hooks.sendVexoAPIQEData = [this](const std::string& uid, const std::string& did, const std::string& cid,
                                     const std::string& prm) {
      std::lock_guard<std::mutex> lock(mu_);
      apiRecords_.push_back({uid, did, cid, prm});
    };
    hooks.vexoGetNetworkType = networkType_.hook();
    hooks.on_vexo_log_callback = [this](uint32_t, const std::string& line) { logLines_.add(line); };
    return hooks;
  }

  SentMessageRecorder sent_;
  LineRecorder logLines_;
  SettableNetworkType networkType_{"4G"};
  std::mutex mu_;
  // Guarded by mu_.
  std::vector<ApiRecord> apiRecords_;
};

}  // namespace doridoraz
