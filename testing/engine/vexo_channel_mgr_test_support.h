#pragma once

// Test support for the channel manager's tests: a recording handler, and a fixture that runs the manager on a real
// signaling channel, reading every outgoing message before compression and every engine log line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/vexo_channel_config.h"
#include "engine/vexo_channel_mgr.h"
#include "engine/vexo_channel_mgr_handler.h"
#include "engine/vexo_join_channel_config.h"
#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"
#include "engine/vexo_signaling_channel_mgr.h"
#include "platform/network_interfaces.h"
#include "testing/engine/engine_test_support.h"
#include "testing/mock_time.h"
#include "testing/mock_vexo_native_engine_event_handler.h"

namespace doridoraz {

// Records every call of the channel manager as one line ("onUserJoinedChannel(ch-1, bob)"); keeps the
// configurations and user lists whole. Calls may come from any thread.
class RecordingChannelHandler final : public VexoChannelMgrHandler {
 public:
  struct Join {
    std::string channelId;
    int result;
    VexoChannelConfig config;
  };

  void onJoinChannel(const std::string& channelId, int result, const VexoChannelConfig& config) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      joins_.push_back({channelId, result, config});
    }
    record("onJoinChannel(" + channelId + ", " + std::to_string(result) + ")");
    if (onJoin) {
      onJoin(channelId);
    }
  }
  void onLeaveChannel(const std::string& channelId, int result, const std::string& exten) override {
    record("onLeaveChannel(" + channelId + ", " + std::to_string(result) + ", " + exten + ")");
  }
  void onUserJoinedChannel(const std::string& channelId, const std::string& userId) override {
    record("onUserJoinedChannel(" + channelId + ", " + userId + ")");
  }
  void onUserLeftChannel(const std::string& channelId, const std::string& userId, int userStatus,
                         const std::string& exten) override {
    record("onUserLeftChannel(" + channelId + ", " + userId + ", " + std::to_string(userStatus) + ", " + exten + ")");
  }
  void onChannelClosed(const std::string& channelId, const std::string& reason, int status,
                       const std::string& exten) override {
    record("onChannelClosed(" + channelId + ", " + reason + ", " + std::to_string(status) + ", " + exten + ")");
  }
  void onChannelUserList(const std::vector<VexoNativeEngineUserInfo>& users) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      userLists_.push_back(users);
    }
    record("onChannelUserList(" + std::to_string(users.size()) + ")");
  }
  void onConfigUpdate(const VexoChannelConfig& config) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      updates_.push_back(config);
    }
    record("onConfigUpdate()");
  }
  void onUserMutedLocal(const std::string& channelId, const std::string& userId, int muteType, bool mute,
                        const std::string& exten) override {
    record("onUserMutedLocal(" + channelId + ", " + userId + ", " + std::to_string(muteType) + ", " +
           (mute ? "true" : "false") + ", " + exten + ")");
  }
  void onUserSwitchedMedia(const std::string& channelId, const std::string& userId, int type, bool enable,
                           const std::string& exten) override {
    record("onUserSwitchedMedia(" + channelId + ", " + userId + ", " + std::to_string(type) + ", " +
           (enable ? "true" : "false") + ", " + exten + ")");
  }
  void onUserDisconnected(const std::string& channelId, const std::string& userId, const std::string& exten) override {
    record("onUserDisconnected(" + channelId + ", " + userId + ", " + exten + ")");
  }

  std::vector<std::string> calls() { return calls_.lines(); }
  std::vector<Join> joins() {
    std::lock_guard<std::mutex> lock(mu_);
    return joins_;
  }
  std::vector<std::vector<VexoNativeEngineUserInfo>> userLists() {
    std::lock_guard<std::mutex> lock(mu_);
    return userLists_;
  }
  std::vector<VexoChannelConfig> updates() {
    std::lock_guard<std::mutex> lock(mu_);
    return updates_;
  }
  void clear() {
    calls_.clear();
    std::lock_guard<std::mutex> lock(mu_);
    joins_.clear();
    userLists_.clear();
    updates_.clear();
  }
  // Waits until at least count calls have been recorded; false when the deadline passes first.
  bool waitForCalls(size_t count) { return calls_.waitForCount(count); }

  // Runs inside onJoinChannel, on the calling thread, after the call is recorded.
  std::function<void(const std::string& channelId)> onJoin;

 private:
  void record(std::string call) { calls_.add(std::move(call)); }

  LineRecorder calls_;
  std::mutex mu_;
  // Guarded by mu_.
  std::vector<Join> joins_;
  std::vector<std::vector<VexoNativeEngineUserInfo>> userLists_;
  std::vector<VexoChannelConfig> updates_;
};

// The interfaces a test sets, so that "joinChannel" reports a known local address.
class FixedNetworkInterfaces final : public NetworkInterfaces {
 public:
  explicit FixedNetworkInterfaces(std::vector<InterfaceAddress> addresses) : addresses_(std::move(addresses)) {}
  Expected<std::vector<InterfaceAddress>> addresses() const override { return addresses_; }

 private:
  const std::vector<InterfaceAddress> addresses_;
};

// A channel manager on a real signaling channel, on mock time: the guards run out only when the test moves the
// clock. Outgoing messages are read as the styled text the channel writes (the compressor hook passes the text
// through), received ones go in through the channel's recvMessage, and every engine log line is kept.
class VexoChannelMgrTest : public testing::Test {
 protected:
  static constexpr const char* kLocalAddress = "192.0.2.5";

  VexoChannelMgrTest() {
    VexoSetConsoleLogSwitch(false);
    vexo_set_logcallback_available(true);
    VexoPlatform::install(recordingHooks());
    installNetworkInterfaces(std::make_shared<FixedNetworkInterfaces>(std::vector<InterfaceAddress>{
        {"en0", AddressFamily::kIPv4, kLocalAddress, true}, {"en0", AddressFamily::kIPv6, "fe80::1", true}}));
    sent_.recordFrom(events_);
    signaling_ = std::make_unique<VexoSignalingChannelMgr>(&events_);
  }

  ~VexoChannelMgrTest() override {
    // The manager's guard threads log through the hooks, so it goes before them.
    mgr_.reset();
    signaling_.reset();
    VexoPlatform::install({});
    vexo_set_logcallback_available(false);
    installNetworkInterfaces(nullptr);
  }

  static VexoSignalingChannelConfig engineConfig() {
    VexoSignalingChannelConfig config = engineTestConfig();
    config.networkType = "at-start";
    config.sdkVersion = "2.0.4";
    return config;
  }

  // Makes the manager (replacing an earlier one), initialised and with the recording handler.
  void makeManager(VexoChannelMgrOptions options = {}) {
    mgr_.reset();
    mgr_ = std::make_unique<VexoChannelMgr>(signaling_.get(), options);
    ASSERT_EQ(0, mgr_->initialize(engineConfig()));
    ASSERT_EQ(0, mgr_->registerHandler(&handler_));
  }

  // Makes the manager and has it ask to join channelId (with the real 15 s guard, which mock time never reaches).
  void makeManagerJoinedTo(const std::string& channelId) {
    makeManager();
    VexoJoinChannelConfig join;
    join.channelId = channelId;
    ASSERT_EQ(0, mgr_->joinChannel(join));
  }

  // Gives text to the signaling channel as the bridge would. Test messages carry no sequence id, so the channel
  // delivers each of them every time.
  void deliver(const std::string& text) { signaling_->recvMessage("quillrun", text); }

  // The messages handed out, parsed.
  std::vector<Json::Value> sent() {
    std::vector<Json::Value> messages;
    for (SentSignalingMessage& handed : sent_.messages()) {
      messages.push_back(std::move(handed.message));
    }
    return messages;
  }
  // "<api>|<channelId>" of each message handed out.
  std::vector<std::string> sentApis() {
    std::vector<std::string> apis;
    for (const SentSignalingMessage& handed : sent_.messages()) {
      apis.push_back(handed.api + "|" + handed.channelId);
    }
    return apis;
  }
  std::vector<std::string> logLines() { return logLines_.lines(); }
  bool logged(const std::string& text) { return logLines_.contains(text); }
  std::vector<std::vector<std::string>> remoteLogs() {
    std::lock_guard<std::mutex> lock(mu_);
    return remoteLogs_;
  }
  void setNetworkType(std::string type) { networkType_.set(std::move(type)); }

  // First, so that it outlives the manager's guard threads, which wait on its clock.
  MockTimeEnvironment env_;
  RecordingChannelHandler handler_;
  testing::NiceMock<MockVexoNativeEngineEventHandler> events_;
  std::unique_ptr<VexoSignalingChannelMgr> signaling_;
  std::unique_ptr<VexoChannelMgr> mgr_;

 private:
  VexoPlatformHooks recordingHooks() {
    VexoPlatformHooks hooks;
    hooks.dataUseZLibCompressWithDataCpp = passTextThrough;
    hooks.vexoGetNetworkType = networkType_.hook();
    hooks.uploadVexoQLog = [this](std::string title, std::string reason, std::string tag, std::string userId,
                                  std::string deviceId) {
      std::lock_guard<std::mutex> lock(mu_);
      remoteLogs_.push_back({title, reason, tag, userId, deviceId});
    };
    hooks.on_vexo_log_callback = [this](uint32_t, const std::string& line) { logLines_.add(line); };
    return hooks;
  }

  SentMessageRecorder sent_;
  LineRecorder logLines_;
  SettableNetworkType networkType_{"WIFI"};
  std::mutex mu_;
  // Guarded by mu_.
  std::vector<std::vector<std::string>> remoteLogs_;
};

}  // namespace doridoraz
