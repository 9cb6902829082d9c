// The engine's life cycle and media control: initialisation, the media engine's creation and release, profiles,
// camera, mute, bitrates, captured frames, layout, statistics, and many engine lives in one process.

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "testing/engine/vexo_native_engine_impl_test_support.h"

namespace doridoraz {
namespace {

using std::chrono::milliseconds;

// Statistics of one interval with the three figures the engine reads itself.
VexoStatistics statistics(uint32_t inputFrameRate, uint32_t audioSentLoss, uint32_t sendBitrate) {
  VexoStatistics figures;
  figures.vfri = inputFrameRate;
  figures.acslr = audioSentLoss;
  figures.basb = sendBitrate;
  return figures;
}

// initialize takes the config by reference and writes the engine's own version into it, so the
// caller's "9.9.9" reads back as "2.0.4". The join request then carries that version along with
// the service name and user id from engineConfig().
TEST_F(VexoNativeEngineImplTest, InitializeGivesTheManagersTheEngineVersionOnce) {
  engine_ = std::make_unique<VexoNativeEngineImpl>(fastOptions());
  ASSERT_EQ(0, engine_->registerHandler(&events_));
  VexoSignalingChannelConfig config = engineConfig();
  config.sdkVersion = "9.9.9";
  ASSERT_EQ(0, engine_->initialize(config));
  EXPECT_EQ("2.0.4", config.sdkVersion);
  EXPECT_EQ("2.0.4", engine_->getVersion());
  // A second initialize on an engine that is already initialised is refused with -1, and the first
  // configuration stays in force.
  EXPECT_EQ(-1, engine_->initialize(config));

  ASSERT_EQ(0, engine_->joinChannel("ch-1"));
  ASSERT_TRUE(service_.waitForReceived("joinChannel", 1));
  const Json::Value join = service_.received("joinChannel").front();
  EXPECT_EQ("2.0.4", join["sdkVersion"].asString());
  EXPECT_EQ("norvel", join["serviceName"].asString());
  EXPECT_EQ("alice", join["data"]["userInfo"]["userId"].asString());

  // A new user id goes into later messages.
  engine_->changeUserId("alice-2");
  // The leave request is the first message sent after changeUserId, so its userInfo shows whether
  // the new id was taken.
  ASSERT_EQ(0, engine_->leaveChannel(""));
  EXPECT_EQ("alice-2", service_.received("leaveChannel").front()["data"]["userInfo"]["userId"].asString());
}

TEST_F(VexoNativeEngineImplTest, InitMediaEngineMakesOneMediaEngine) {
  makeEngine();
  // The count is taken after makeEngine, so only creations made by initMediaEngine are measured.
  const int created = control_->createdCount();
  EXPECT_EQ(0, engine_->initMediaEngine());
  // The second call finds the media engine already made and answers 0 without creating another, so
  // the count grows by exactly one.
  EXPECT_EQ(0, engine_->initMediaEngine());
  EXPECT_EQ(created + 1, control_->createdCount());
  EXPECT_TRUE(media()->state().initialized);
}

TEST_F(VexoNativeEngineImplTest, NoMediaEngineIsMinus3) {
  control_->setFailCreate(true);
  makeEngine();
  // -3 marks a creation that returned nothing, as distinct from the -1 below for a media engine
  // that was made but failed to start.
  EXPECT_EQ(-3, engine_->initMediaEngine());
  EXPECT_TRUE(logged("VexoMediaEngineCreate fail"));
}

TEST_F(VexoNativeEngineImplTest, MediaEngineThatFailsToStartIsReleasedAndEachTryAnswersMinus1) {
  control_->setFailInit(true);
  makeEngine();
  const int live = control_->liveCount();
  const int created = control_->createdCount();
  EXPECT_EQ(-1, engine_->initMediaEngine());
  // The live count falls back to where it was, so the media engine that failed to start has been
  // released.
  EXPECT_EQ(live, control_->liveCount());
  // Not taken for a ready one: the next call tries a fresh media engine, and fails again.
  EXPECT_EQ(-1, engine_->initMediaEngine());
  EXPECT_EQ(created + 2, control_->createdCount());
  // With no media engine held, the speakerphone query has nothing to ask and answers false.
  EXPECT_FALSE(engine_->isSpeakerphoneEnabled());

  control_->setFailInit(false);
  // Once starting succeeds, the engine keeps one media engine alive: live + 1.
  EXPECT_EQ(0, engine_->initMediaEngine());
  EXPECT_EQ(live + 1, control_->liveCount());
}

TEST_F(VexoNativeEngineImplTest, DeInitAndDeletionReleaseTheMediaEngine) {
  const int live = control_->liveCount();
  makeEngine();
  ASSERT_EQ(0, engine_->initMediaEngine());
  // Speakerphone is switched on first so that the false after deInitMediaEngine shows the media
  // engine is gone, not merely that speakerphone was off.
  ASSERT_EQ(0, engine_->setEnableSpeakerphone(true));
  EXPECT_TRUE(engine_->isSpeakerphoneEnabled());
  engine_->deInitMediaEngine();
  EXPECT_EQ(live, control_->liveCount());
  EXPECT_FALSE(engine_->isSpeakerphoneEnabled());

  // An engine deleted while it still holds a media engine releases it first.
  ASSERT_EQ(0, engine_->initMediaEngine());
  EXPECT_EQ(live + 1, control_->liveCount());
  // Resetting the owning pointer deletes the engine; the live count returning to its start shows
  // the destructor released the media engine it still held.
  engine_.reset();
  EXPECT_EQ(live, control_->liveCount());
}

TEST_F(VexoNativeEngineImplTest, ChannelProfileSetsCallTypeAndMediaValue) {
  struct Case {
    VexoChannelProfile profile;
    const char* callType;
    int mediaValue;
  };
  // Joins stay unanswered: only the requests matter here.
  service_.setReply("joinChannel", ScriptedEngineService::Reply::none());
  makeEngine();
  ASSERT_EQ(0, engine_->initMediaEngine());
  // Each profile maps to a call-type string in the join request and a number in the media engine:
  // live → 1, chat → 0, conference → 2.
  for (const Case& c : {Case{VexoChannelProfile::kLive, "live", 1}, Case{VexoChannelProfile::kChat, "chat", 0},
                        Case{VexoChannelProfile::kConference, "conference", 2}}) {
    SCOPED_TRACE(c.callType);
    EXPECT_EQ(0, engine_->setChannelProfile(c.profile, false, true));
    EXPECT_EQ(c.mediaValue, media()->state().channelProfile);
    ASSERT_EQ(0, engine_->joinChannel("ch-1"));
    // Leaving after each join lets the next pass join again. The join sent in this pass is read
    // through back().
    ASSERT_EQ(0, engine_->leaveChannel(""));
    EXPECT_EQ(c.callType, service_.received("joinChannel").back()["data"]["channelConfig"]["callType"].asString());
  }
  // A refused profile still takes the video flag, and nothing else.
  EXPECT_EQ(-4, engine_->setChannelProfile(static_cast<VexoChannelProfile>(5), true, false));
  EXPECT_EQ(2, media()->state().channelProfile);
  EXPECT_FALSE(media()->state().video);
  ASSERT_EQ(0, engine_->joinChannel("ch-2"));
  const Json::Value config = service_.received("joinChannel").back()["data"]["channelConfig"];
  EXPECT_EQ(1, config["allowVideo"].asInt());
  EXPECT_EQ("conference", config["callType"].asString());
}

TEST_F(VexoNativeEngineImplTest, VideoProfileOutsideTheTableChangesNothing) {
  service_.setReply("joinChannel", ScriptedEngineService::Reply::none());
  makeEngine();
  ASSERT_EQ(0, engine_->initMediaEngine());
  // Profile 4 is accepted and sets 360 × 368 at 20 fps. Profiles 7 and 12 are refused with -4, and
  // the checks below show they left those values in place.
  EXPECT_EQ(0, engine_->setVideoProfile(static_cast<VexoVideoProfile>(4), true));
  EXPECT_EQ(-4, engine_->setVideoProfile(static_cast<VexoVideoProfile>(7), false));
  EXPECT_EQ(-4, engine_->setVideoProfile(static_cast<VexoVideoProfile>(12), false));
  const StandinMediaEngine::State state = media()->state();
  EXPECT_EQ(360, state.width);
  EXPECT_EQ(368, state.height);
  EXPECT_EQ(20, state.fps);
  ASSERT_EQ(0, engine_->joinChannel("ch-1"));
  const Json::Value config = service_.received("joinChannel").back()["data"]["channelConfig"];
  // The join request reads the same width, height and frame rate from the engine's channel
  // settings, so a refused profile changes neither the media engine nor the message.
  EXPECT_EQ(360, config["width"].asInt());
  EXPECT_EQ(368, config["height"].asInt());
  EXPECT_EQ(20, config["fps"].asInt());
}

TEST_F(VexoNativeEngineImplTest, TorchWorksOnlyOnTheBackCamera) {
  makeEngine();
  ASSERT_EQ(0, engine_->initMediaEngine());
  // On the front camera setTorch returns 0 at once and never reaches the media engine, so the
  // torch stays off.
  EXPECT_EQ(0, engine_->setTorch(true));
  EXPECT_FALSE(media()->state().torch);
  passMediaThread();  // turns to the back camera
  // On the back camera the answer is the media engine's result, 1 when the torch was set.
  EXPECT_EQ(1, engine_->setTorch(true));
  EXPECT_TRUE(media()->state().torch);
  EXPECT_EQ((std::vector<std::string>{"onUseBackCamera(1)"}), events_.lines());
}

TEST_F(VexoNativeEngineImplTest, MutingLocalStreamsTellsThePeer) {
  service_.setReply("joinChannel", ScriptedEngineService::Reply::none());
  makeEngine();
  ASSERT_EQ(0, engine_->joinChannel("ch-1"));
  // Without a media engine only video muting goes out.
  EXPECT_EQ(0, engine_->muteLocalAudioStream(true));
  EXPECT_EQ(0, engine_->muteLocalVideoStream(true));
  ASSERT_EQ(1u, service_.received("muteLocal").size());
  EXPECT_EQ(2, service_.received("muteLocal").back()["data"]["muteType"].asInt());
  EXPECT_EQ(1, service_.received("muteLocal").back()["data"]["mute"].asInt());

  ASSERT_EQ(0, engine_->initMediaEngine());
  EXPECT_EQ(0, engine_->muteLocalAudioStream(true));
  // Once a media engine exists, the audio mute goes out as muteType 1 with the current channel id,
  // making two muteLocal messages in all.
  ASSERT_EQ(2u, service_.received("muteLocal").size());
  const Json::Value audio = service_.received("muteLocal").back()["data"];
  EXPECT_EQ(1, audio["muteType"].asInt());
  EXPECT_EQ(1, audio["mute"].asInt());
  EXPECT_EQ("ch-1", audio["channelId"].asString());
  EXPECT_TRUE(media()->state().localAudioMuted);
  const std::vector<std::string> records = apiRecords();
  // The API record carries the media engine's own answer, 1 for a mute it carried out.
  EXPECT_NE(std::find(records.begin(), records.end(), "VexoNativeEngineImpl muteLocalAudioStream result:[1]"),
            records.end());
}

TEST_F(VexoNativeEngineImplTest, VideoBitratesNeedAnOrderedPairAndAMediaEngine) {
  ScriptedEngineService::JoinAnswer answer;
  answer.dynamicConfig["startBitrate"] = "700";
  service_.setJoinAnswer(answer);
  makeEngine();
  // Without a media engine the call fails with -1 before the pair is checked.
  EXPECT_EQ(-1, engine_->setVideoMinMaxBitrate(300, 900));
  EXPECT_TRUE(logged("VexoNativeEngineImpl::setVideoMinMaxBitrate error, m_mediaEngine is null"));
  ASSERT_EQ(0, engine_->initMediaEngine());
  // Equal values count as unordered: min must be strictly below max.
  EXPECT_EQ(-1, engine_->setVideoMinMaxBitrate(900, 900));
  EXPECT_TRUE(logged("VexoNativeEngineImpl::setVideoMinMaxBitrate error, min >= max"));
  EXPECT_EQ(0, engine_->setVideoMinMaxBitrate(300, 900));
  // With no join answer yet, no start bitrate is known and the media engine holds 0.
  EXPECT_EQ(0, media()->state().startBitrate);  // before any join answer

  ASSERT_EQ(0, engine_->joinChannel(engine_->createChannel("biz-1")));
  ASSERT_TRUE(events_.waitForLines("onJoinChannelSuccess("));
  // After the join answer, the same call also passes the answer's startBitrate of "700" to the
  // media engine, beside the new bounds of 200 and 800.
  EXPECT_EQ(0, engine_->setVideoMinMaxBitrate(200, 800));
  const StandinMediaEngine::State state = media()->state();
  EXPECT_EQ(700, state.startBitrate);
  EXPECT_EQ(200, state.minBitrate);
  EXPECT_EQ(800, state.maxBitrate);
}

TEST_F(VexoNativeEngineImplTest, HandedOffFramesGoToTheHostAndEveryTenthIsTimed) {
  makeEngine();
  int frames[12] = {};
  // Without the hand-off the host sees no frame.
  engine_->onVideoFrameCaptured(&frames[11], 0);
  EXPECT_TRUE(events_.seen().capturedFrames.empty());

  engine_->setAVCaptureCallbackSwitch(0, true);
  for (int i = 0; i < 10; ++i) {
    // Ten frames bring the counter to ten, so the tenth frame, frames[9], has its capture time
    // noted.
    engine_->onVideoFrameCaptured(&frames[i], 90);
  }
  EXPECT_EQ(10u, events_.seen().capturedFrames.size());
  env_.fastForwardBy(milliseconds(35));
  // Handing back 35 ms after the note gives a host processing delay of 35 ms. The next statistics
  // report publishes it as pvms in its perf record.
  EXPECT_EQ(0, engine_->sendVideoFrame(&frames[9], 90));
  engine_->onRtcStats(VexoStats{}, VexoStatistics{});
  ASSERT_EQ(1u, records("perf").size());
  EXPECT_EQ("35", records("perf").front().at("pvms"));

  // The server can switch the hand-off off.
  engine_->onDisableVideoPreProcess(true);
  // With hand-off off again, frames[10] goes to the media engine, and the host still has only the
  // ten it was given.
  engine_->onVideoFrameCaptured(&frames[10], 0);
  EXPECT_EQ(10u, events_.seen().capturedFrames.size());
}

TEST_F(VexoNativeEngineImplTest, FaceBeautyIsOnOnlyWhileTheHostWantsItAndTheServerAllowsIt) {
  makeEngine();
  // Each call produces one statistics report and reads the face value from the newest perf record.
  const auto face = [this] {
    engine_->onRtcStats(VexoStats{}, VexoStatistics{});
    return records("perf").back().at("face");
  };
  ASSERT_EQ(0, engine_->enableFaceBeauty(true));
  EXPECT_EQ("1", face());
  engine_->onDisableFaceBeauty(true);
  EXPECT_EQ("0", face());
  engine_->onDisableFaceBeauty(false);
  // Lifting the server's block does not restore the host's earlier wish, because that wish was
  // overwritten with false while the block held.
  EXPECT_EQ("0", face());  // until the host enables it again
  ASSERT_EQ(0, engine_->enableFaceBeauty(true));
  EXPECT_EQ("1", face());
}

TEST_F(VexoNativeEngineImplTest, VideoLayoutIsStoredWithEvenTiles) {
  makeEngine();
  VexoVideoLayout layout;
  // Odd position and size values come back one lower (3 → 2, 5 → 4, 101 → 100, 99 → 98), while z
  // stays 7.
  layout.items = {{3, 5, 7, 101, 99, "bob"}};
  layout.frameWidth = 640;
  layout.frameHeight = 480;
  ASSERT_EQ(0, engine_->setVideoLayout(layout));
  ASSERT_EQ(1u, service_.received("setVideoLayout").size());
  const Json::Value tile = service_.received("setVideoLayout").front()["data"]["videoLayoutList"][0];
  EXPECT_EQ(2, tile["x"].asInt());
  EXPECT_EQ(4, tile["y"].asInt());
  EXPECT_EQ(7, tile["z"].asInt());
  EXPECT_EQ(100, tile["width"].asInt());
  EXPECT_EQ(98, tile["height"].asInt());

  // The stored layout also goes into the later join request, with the user id kept as "bob".
  ASSERT_EQ(0, engine_->joinChannel("ch-1"));
  const Json::Value joined = service_.received("joinChannel").front()["data"]["videoLayoutList"][0];
  EXPECT_EQ(2, joined["x"].asInt());
  EXPECT_EQ("bob", joined["uid"].asString());
}

TEST_F(VexoNativeEngineImplTest, AudioCallQualityFollowsTheSentLoss) {
  struct Case {
    uint32_t loss;
    int quality;
  };
  makeEngine();
  // The cases pin the boundaries: a loss up to 10 is quality 0, 11 to 20 is 1, and 21 is 2.
  for (const Case& c : {Case{0, 0}, Case{10, 0}, Case{11, 1}, Case{15, 1}, Case{20, 1}, Case{21, 2}}) {
    SCOPED_TRACE(c.loss);
    engine_->onRtcStats(VexoStats{}, statistics(0, c.loss, 0));
    EXPECT_EQ(c.quality, events_.seen().qualities.back());
  }
  // While ICE is interrupted the quality is poor, whatever the loss.
  engine_->OnIceConnectionChange(VEXO_ICE_CONNECTION_STATE::kDisconnected);
  engine_->onRtcStats(VexoStats{}, statistics(0, 0, 0));
  EXPECT_EQ(2, events_.seen().qualities.back());
}

TEST_F(VexoNativeEngineImplTest, VideoCallQualityFollowsTheSendBitrateAndSlowCaptureIsOverload) {
  ScriptedEngineService::JoinAnswer answer;
  answer.dynamicConfig["minBitrate"] = "100";
  answer.dynamicConfig["maxBitrate"] = "900";
  service_.setJoinAnswer(answer);
  makeEngine();
  ASSERT_EQ(0, engine_->setChannelProfile(VexoChannelProfile::kChat, true, true));
  // The user list is told once the join answer's settings are taken.
  ASSERT_EQ(0, engine_->queryUserInChannel(true));
  ASSERT_EQ(0, engine_->joinChannel("ch-1"));
  ASSERT_TRUE(events_.waitForLines("onUserInChannel()"));

  struct Case {
    uint32_t sendBitrate;
    int quality;
  };
  // With a minimum of 100 from the join answer: 120 is quality 0, 119 and 100 are 1, and 99, below
  // the minimum, is 2.
  for (const Case& c : {Case{120, 0}, Case{119, 1}, Case{100, 1}, Case{99, 2}}) {
    SCOPED_TRACE(c.sendBitrate);
    engine_->onRtcStats(VexoStats{}, statistics(9, 0, c.sendBitrate));
    EXPECT_EQ(c.quality, events_.seen().qualities.back());
  }
  // The four intervals above already had an input frame rate of 9 and count toward the window. So
  // 16 more make 20, which is why this loop runs 16 times and not 20.
  EXPECT_EQ(0u, events_.count("onCpuOverload()"));
  // 20 intervals whose input frame rate averages below half the 20 fps: one overload, and a new window.
  for (int i = 0; i < 16; ++i) {
    engine_->onRtcStats(VexoStats{}, statistics(9, 0, 200));
  }
  EXPECT_EQ(1u, events_.count("onCpuOverload()"));
  // After an overload the window starts afresh, so 19 slow intervals stay silent and the 20th
  // raises the second overload.
  for (int i = 0; i < 19; ++i) {
    engine_->onRtcStats(VexoStats{}, statistics(9, 0, 200));
  }
  EXPECT_EQ(1u, events_.count("onCpuOverload()"));
  engine_->onRtcStats(VexoStats{}, statistics(9, 0, 200));
  EXPECT_EQ(2u, events_.count("onCpuOverload()"));
}

TEST_F(VexoNativeEngineImplTest, LoudLocalUserJoinsTheActiveSpeakers) {
  makeEngine();
  ASSERT_EQ(0, engine_->initMediaEngine());
  // At a local level of 25 the local user "alice" is added after the detected speakers. At 20 the
  // list is passed on as detected.
  control_->setLocalAudioLevel(25);
  engine_->onActiveSpeakerDetected({"bob"});
  control_->setLocalAudioLevel(20);
  engine_->onActiveSpeakerDetected({"bob"});
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"bob", "alice"}, {"bob"}}), events_.seen().activeSpeakers);
}

TEST_F(VexoNativeEngineImplTest, FiftyEngineLivesInOneProcessLeaveNoThreadOrMediaEngineBehind) {
  std::atomic<VexoNativeEngine*> current{nullptr};
  // The service delivers replies to whichever engine is current. Clearing current before each
  // deletion keeps late replies away from a deleted instance.
  ScriptedEngineService service([&current](const std::string& message) {
    if (VexoNativeEngine* engine = current.load()) {
      engine->onRecvSignalingMessage(message);
    }
  });
  RecordingEngineEvents events(&service);
  // These options are set before the first getInstance, so every life built through the singleton
  // uses them; they are cleared at the end of the test.
  setVexoNativeEngineInstanceOptions(fastOptions());
  const size_t threads = threadCount();
  const int live = control_->liveCount();

  for (size_t i = 1; i <= 50; ++i) {
    SCOPED_TRACE(i);
    VexoNativeEngine* engine = VexoNativeEngine_getInstance();
    ASSERT_EQ(0, engine->registerHandler(&events));
    VexoSignalingChannelConfig config = engineConfig();
    ASSERT_EQ(0, engine->initialize(config));
    current.store(engine);
    ASSERT_EQ(0, engine->initMediaEngine());
    env_.fastForwardBy(milliseconds(1));  // a channel id of its own
    ASSERT_EQ(0, engine->joinChannel(engine->createChannel("biz-1")));
    // One handler records all fifty lives, so each wait asks for i lines in total, not one.
    ASSERT_TRUE(events.waitForLines("onJoinChannelSuccess(", i));
    ASSERT_EQ(0, engine->leaveChannel(""));
    ASSERT_TRUE(events.waitForLines("onLeaveChannel(", i));
    engine->deInitMediaEngine();
    // Waiting until the service is idle means no reply is still in flight when the instance is
    // deleted.
    ASSERT_TRUE(service.waitUntilIdle());
    current.store(nullptr);
    ASSERT_EQ(0, engine->unRegisterHandler());
    VexoNativeEngine_deleteInstance();
  }
  // Thread count and live media engines must both return to their values from before the first
  // life, and no life may have reported an error.
  EXPECT_EQ(threads, threadCount());
  EXPECT_EQ(live, control_->liveCount());
  EXPECT_TRUE(events.linesStartingWith("onError(").empty());
  setVexoNativeEngineInstanceOptions({});
}

}  // namespace
}  // namespace doridoraz
