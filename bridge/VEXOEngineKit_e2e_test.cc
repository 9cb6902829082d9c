// The engine kit end to end in one process: a recording delegate in the façade's place, the kit, the real manager
// and native engine, the stand-in media engine found and loaded from a bundle in a temporary application folder,
// and the scripted service playing the server and the remote peer. Engine messages travel delegate → service →
// the kit's receive entry, as the façade carries them.

#include "bridge/VEXOEngineKit.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bridge/VexoManager.h"
#include "engine/vexo_log.h"
#include "engine/vexo_native_engine_impl.h"
#include "mediaengine/media_engine_entry.h"
#include "mediaengine/standin_control.h"
#include "platform/app_lifecycle.h"
#include "platform/audio_session.h"
#include "testing/bridge/EngineBridge_e2e_test_support.h"
#include "testing/bridge/VEXOEngineKit_test_support.h"
#include "testing/mock_time.h"

namespace doridoraz::e2etest {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kCreatedPrefix = "onCreateChannelSuccess(";

class VEXOEngineKitEndToEndTest : public testing::Test {
 protected:
  VEXOEngineKitEndToEndTest() {
    VexoSetConsoleLogSwitch(false);
    setVexoNativeEngineInstanceOptions(shortEngineOptions());
    delegate_.delegate->onSendingSignalingMessage_param_onSuccess_onError = courier_.handOffSlot();
  }

  ~VEXOEngineKitEndToEndTest() override {
    courier_.close();
    kit_->destroy();
    setVexoNativeEngineInstanceOptions({});
  }

  // Reaches the platform objects that the kit uses, so that whatever they start lazily is running before the
  // threads are counted; the audio category is the one a fresh application has.
  size_t warmUpAndCountThreads() {
    AudioSession::shared().setCategory(kAudioCategorySoloAmbient);
    EXPECT_FALSE(Application::shared().isIdleTimerDisabled());
    env_.runUntilIdle();
    return kittest::threadCount();
  }

  // Sets the kit up, starts the media engine from the bundle and makes a channel; returns the channel id.
  std::string setUpWithChannel() {
    VEXOEngineKitOptions options;
    options.serviceName = "norvel";
    options.userId = "alice";
    options.appKey = "key-1";
    options.deviceId = "dev-1";
    kit_->sharedEngineWithOption_delegate(options, delegate_.delegate);
    EXPECT_TRUE(kit_->initMediaEngine());
    media_ = bundle_.moduleControl();
    if (media_ != nullptr) {
      // Statistics only every hour, so that the delegate's calls stay the events of the test.
      media_->setStatsPeriodMs(3'600'000);
    }
    EXPECT_TRUE(kit_->createChannel("biz-1"));
    const Strings created = delegate_.calls.startingWith(kCreatedPrefix);
    if (created.size() != 1) {
      ADD_FAILURE() << "no channel was reported";
      return {};
    }
    return created.front().substr(std::string(kCreatedPrefix).size(),
                                  created.front().size() - std::string(kCreatedPrefix).size() - 1);
  }

  // Joins channelId and calls bob, who rings and answers.
  void joinAndCallBob(const std::string& channelId) {
    ASSERT_TRUE(kit_->setChannelProfile_isVideoCall_isAudioCall(1, false, true));
    ASSERT_TRUE(kit_->joinChannel(channelId));
    ASSERT_TRUE(delegate_.calls.waitFor("[loop] onJoinChannelSuccess_time(" + channelId + ",0)"));
    ASSERT_TRUE(kit_->call_remoteUserID_exten(channelId, "bob", "ext-1"));
    ASSERT_TRUE(
        delegate_.calls.waitFor("[loop] onAnswered_callID_userID_result_role(" + channelId + ",call-1,bob,1,1)"));
  }

  // Stops the receive road, then destroys the kit and lets the main queue run what destroy posted to it.
  void destroyKit() {
    EXPECT_TRUE(courier_.service().waitUntilIdle());
    courier_.close();
    kit_->destroy();
    env_.runUntilIdle();
  }

  MockTimeEnvironment env_;
  MediaEngineBundle bundle_;
  kittest::RecordingDelegate delegate_;
  VEXOEngineKit* const kit_ = VEXOEngineKit::getInstance();
  SignalingCourier courier_{[this](std::span<const uint8_t> bytes) { kit_->onRecvSignalingMessage(bytes); }};
  // The control of the module loaded from the bundle; null until set up.
  StandinMediaEngineControl* media_ = nullptr;
};

TEST_F(VEXOEngineKitEndToEndTest, CarriesACallFromSetUpToDestroyAndLeavesTheDeviceAsItFoundIt) {
  const size_t threadsBefore = warmUpAndCountThreads();
  const std::string ch = setUpWithChannel();
  ASSERT_FALSE(ch.empty());
  env_.runUntilIdle();
  EXPECT_TRUE(Application::shared().isIdleTimerDisabled());  // the screen stays on while the kit is set up

  // The media engine came from the bundle in the application folder: the module loaded from there, not the copy
  // that the service's remote peer uses.
  EXPECT_EQ(0u, bundle_.loadedModulePath().rfind(bundle_.appFolder() + "/Frameworks/", 0))
      << bundle_.loadedModulePath();
  ASSERT_NE(nullptr, media_);
  EXPECT_NE(VexoMediaEngineStandin_control(), media_);
  EXPECT_EQ(1, media_->liveCount());

  AudioSession::shared().setCategory(kAudioCategoryPlayAndRecord);  // as a call does
  joinAndCallBob(ch);
  ASSERT_TRUE(kit_->leaveChannel("bye"));
  ASSERT_TRUE(delegate_.calls.waitFor("[loop] onLeaveChannel()"));

  // Set-up and channel creation on the caller's thread; every engine event on the loop thread, in the engine's
  // order, each as the first variant the delegate implements.
  EXPECT_EQ(
      (Strings{"onInitializeSuccess()", "onCreateChannelSuccess(" + ch + ")",
               "[loop] onJoinChannelSuccess_time(" + ch + ",0)",
               "[loop] onCall_callID_userID_result_resultMsg(" + ch + ",call-1,bob,0,)",
               "[loop] onRinging_callId_userId_deviceId_extension(" + ch + ",call-1,bob,bob-device,)",
               "[loop] onAnswered_callID_userID_result_role(" + ch + ",call-1,bob,1,1)", "[loop] onLeaveChannel()"}),
      delegate_.calls.entries());
  // The call's record names bob and came on the caller's thread; the deferred join's came on the loop thread.
  ASSERT_EQ(1u, courier_.handOffs("call").size());
  const HandOff call = courier_.handOffs("call").front();
  EXPECT_EQ("bob", call.record->fansId);
  EXPECT_EQ(ch, call.record->channelId);
  EXPECT_EQ(2, call.record->timeout);
  EXPECT_EQ(std::this_thread::get_id(), call.thread);
  ASSERT_EQ(1u, courier_.handOffs("joinChannel").size());
  EXPECT_TRUE(courier_.handOffs("joinChannel").front().onLoopThread);
  EXPECT_EQ("bye", courier_.service().received("leaveChannel").at(0)["data"]["ext"].asString());

  destroyKit();
  EXPECT_FALSE(Application::shared().isIdleTimerDisabled());
  EXPECT_EQ(kAudioCategorySoloAmbient, AudioSession::shared().category());
  EXPECT_EQ(nullptr, VexoManager::current());
  EXPECT_EQ(0, media_->liveCount());
  EXPECT_EQ(threadsBefore, waitForThreadCount(threadsBefore));
}

TEST_F(VEXOEngineKitEndToEndTest, DestroyDuringACallStillLeavesNothingRunning) {
  const size_t threadsBefore = warmUpAndCountThreads();
  const std::string ch = setUpWithChannel();
  ASSERT_FALSE(ch.empty());
  joinAndCallBob(ch);
  ASSERT_NE(nullptr, media_);

  // No leave first: the engine goes with its channel, its call and its media engine.
  destroyKit();
  EXPECT_EQ(nullptr, VexoManager::current());
  EXPECT_EQ(0, media_->liveCount());
  EXPECT_FALSE(Application::shared().isIdleTimerDisabled());
  EXPECT_EQ(kAudioCategorySoloAmbient, AudioSession::shared().category());
  // The rest is the test's own: the service's delivery thread and its remote peer of the channel, which go when it
  // detaches.
  courier_.service().detach();
  EXPECT_EQ(threadsBefore - 1, waitForThreadCount(threadsBefore - 1));
}

TEST_F(VEXOEngineKitEndToEndTest, MessagesReceivedWhileTheKitIsDestroyedNeverReachADeletedEngine) {
  // Large messages keep the engine busy with each one for a while; destroy starts while they are being received.
  const std::string padding(500'000, 'x');
  constexpr size_t kMessagesPerRound = 4;
  for (size_t round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    VEXOEngineKitOptions options;
    options.serviceName = "norvel";
    kit_->sharedEngineWithOption_delegate(options, delegate_.delegate);
    for (size_t i = 0; i < kMessagesPerRound; ++i) {
      Json::Value update(Json::objectValue);
      update["api"] = "updateSdkConfig";
      update["data"]["channelId"] = "another-channel";
      update["data"]["padding"] = padding;
      courier_.service().pushMessage(update);
    }
    ASSERT_TRUE(courier_.waitForDeliveries(round * kMessagesPerRound + 2));
    kit_->destroy();
    env_.runUntilIdle();
    EXPECT_EQ(nullptr, VexoManager::current());
    // The rest reach a kit that is not set up, and are dropped.
    ASSERT_TRUE(courier_.service().waitUntilIdle());
  }
}

}  // namespace
}  // namespace doridoraz::e2etest
