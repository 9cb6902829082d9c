#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/vexo_log.h"
#include "engine/vexo_message_mgr.h"
#include "engine/vexo_message_mgr_handler.h"
#include "engine/vexo_platform.h"
#include "engine/vexo_signaling_channel_mgr.h"
#include "engine/vexo_test_speed_results.h"
#include "testing/engine/engine_test_support.h"
#include "testing/mock_time.h"
#include "testing/mock_vexo_native_engine_event_handler.h"

namespace doridoraz {

// The engine's side of the media message manager: keeps every call as one line of text, from any thread.
class RecordingMessageMgrHandler final : public VexoMessageMgrHandler {
 public:
  struct Call {
    std::string text;
    std::thread::id thread;
    std::chrono::steady_clock::time_point at;
  };

  void onReceiveSdpCandidates(const std::string& channelId, const VexoSdpInfo& sdp,
                              const std::vector<VexoCandidateInfo>& candidates) override {
    std::string text = "sdpCandidates " + channelId + " " + sdpText(sdp) + " [";
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (i > 0) {
        text += ',';
      }
      text += candidateText(candidates[i]);
    }
    record(text + "]");
    if (onSdpCandidates) {
      onSdpCandidates();
    }
  }
  void onReceiveSdp(const std::string& channelId, const VexoSdpInfo& sdp) override {
    record("sdp " + channelId + " " + sdpText(sdp));
  }
  void onReceiveCandidate(const std::string& channelId, const VexoCandidateInfo& candidate) override {
    record("candidate " + channelId + " " + candidateText(candidate));
  }
  void onPingTurnRequest(const VexoTestSpeedResults& request) override {
    std::string text = "pingTurnRequest [";
    for (size_t i = 0; i < request.items.size(); ++i) {
      const VexoTestSpeedResultItem& item = request.items[i];
      text += (i == 0 ? "" : ",") + item.ip + "|" + item.port + "|" + item.set + "|" +
              std::to_string(item.packetsCount) + "|" + std::to_string(item.avgRtt) + "|" +
              std::to_string(item.maxRtt) + "|" + std::to_string(item.minRtt) + "|" + std::to_string(item.loss);
    }
    record(text + "]");
  }
  void onRestart(const std::string& channelId) override { record("restart " + channelId); }
  void onDisableFaceBeauty(bool disable) override {
    record(std::string("disableFaceBeauty ") + (disable ? "true" : "false"));
  }
  void onDisableVideoPreProcess(bool disable) override {
    record(std::string("disableVideoPreProcess ") + (disable ? "true" : "false"));
  }
  void onRequest4gPhoneNumber(const VexoGet4GPhoneNumberParams& params) override {
    record("request4gPhoneNumber " + params.serverAddress + "|" + std::to_string(params.serverPort) + "|" +
           params.request);
  }
  void onSwitchMedia(const std::string& channelId, const std::string& userId, int type, int enable) override {
    record("switchMedia " + channelId + " " + userId + " " + std::to_string(type) + " " + std::to_string(enable));
  }

  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const Call& call : calls()) {
      out.push_back(call.text);
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }
  // Waits until at least count calls were made; false when the deadline passes first.
  bool waitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return called_.wait_for(lock, kEngineTestDeadline, [&] { return calls_.size() >= count; });
  }

  // Runs inside onReceiveSdpCandidates, on the thread that calls it.
  std::function<void()> onSdpCandidates;

 private:
  static std::string sdpText(const VexoSdpInfo& sdp) { return (sdp.isOffer ? "offer " : "answer ") + sdp.sdp; }
  static std::string candidateText(const VexoCandidateInfo& candidate) {
    return candidate.id + "|" + std::to_string(candidate.label) + "|" + candidate.candidate;
  }
  void record(std::string text) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back({std::move(text), std::this_thread::get_id(), std::chrono::steady_clock::now()});
    }
    called_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable called_;
  // Guarded by mu_.
  std::vector<Call> calls_;
};

// A real signaling channel whose event handler records what goes out (compression is the identity here, so the
// handed bytes are the styled text), and a manager under test that reports to a recording handler. Log lines go
// to a list that tests can wait on.
class VexoMessageMgrTest : public testing::Test {
 protected:
  VexoMessageMgrTest() {
    VexoSetConsoleLogSwitch(false);
    VexoPlatformHooks hooks;
    hooks.dataUseZLibCompressWithDataCpp = passTextThrough;
    hooks.vexoGetNetworkType = networkType_.hook();
    hooks.on_vexo_log_callback = [this](uint32_t, const std::string& line) { logLines_.add(line); };
    VexoPlatform::install(hooks);
    vexo_set_logcallback_available(true);
    sent_.recordFrom(events_);
  }
  ~VexoMessageMgrTest() override {
    mgr_.reset();
    vexo_set_logcallback_available(false);
    VexoPlatform::install({});
  }

  static VexoSignalingChannelConfig config() {
    VexoSignalingChannelConfig config = engineTestConfig();
    config.carriers = "carrier-x";
    config.networkType = "networkType at start";
    config.osVersion = "16.1";
    config.sdkVersion = "2.0.4";
    return config;
  }

  // The full identity of config(), with the network type the platform gives now.
  Json::Value userInfo() { return expectedIdentity(config(), networkType_.get()); }

  // Makes the manager under test, initialised with config() and reporting to handler_.
  void makeManager(VexoMessageMgrOptions options = {}) {
    mgr_ = std::make_unique<VexoMessageMgr>(&channel_, std::move(options));
    ASSERT_EQ(0, mgr_->initialize(config()));
    ASSERT_EQ(0, mgr_->registerHandler(&handler_));
  }
  static VexoMessageMgrOptions guardTimeout(std::chrono::milliseconds timeout) {
    VexoMessageMgrOptions options;
    options.sdpGuardTimeout = timeout;
    return options;
  }

  std::vector<SentSignalingMessage> sent() { return sent_.messages(); }
  void setNetworkType(std::string type) { networkType_.set(std::move(type)); }
  size_t logLineCount(const std::string& text) { return logLines_.countContaining(text); }
  // Waits until count log lines hold text; false when the deadline passes first.
  bool waitForLogLines(const std::string& text, size_t count) { return logLines_.waitForContaining(text, count); }

  // A received message's text: {"api": api, "data": data} with a fresh "seqId", so the channel delivers it.
  std::string receivedText(const std::string& api, const Json::Value& data) {
    Json::Value root;
    root["api"] = api;
    root["data"] = data;
    root["seqId"] = "recv-" + std::to_string(++receivedCount_);
    return root.toStyledString();
  }
  static Json::Value parse(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
  }

  // Mock time comes first: the channel and the layout's "localTime" read its clock.
  MockTimeEnvironment env_;
  testing::NiceMock<MockVexoNativeEngineEventHandler> events_;
  VexoSignalingChannelMgr channel_{&events_};
  RecordingMessageMgrHandler handler_;
  std::unique_ptr<VexoMessageMgr> mgr_;

 private:
  int receivedCount_ = 0;
  // The manager sends and logs from several threads; these recorders take that.
  SentMessageRecorder sent_;
  LineRecorder logLines_;
  SettableNetworkType networkType_{"WiFi"};
};

}  // namespace doridoraz
