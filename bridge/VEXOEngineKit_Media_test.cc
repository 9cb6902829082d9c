/*
 * Drives the kit's media, call and view operations against the fake engine and delegate from the
 * shared test support, checking return values, the engine calls each operation makes, the API
 * records it files and the view transforms it sets. The fixture sets the kit up and creates
 * channel chan-1 so records carry that id, then clears what setup left behind. Table tests run
 * their cases in order on one kit, so stored profiles carry over from case to case. Some checks
 * read the fake engine's last payload under its lock, or wait for records that arrive after the
 * call returns.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge/VEXOEngineKit.h"
#include "platform/app_lifecycle.h"
#include "testing/bridge/VEXOEngineKit_test_support.h"

namespace doridoraz::kittest {
namespace {

using Strings = std::vector<std::string>;

// The kit set up, with channel "chan-1" made, so that records carry it.
class VEXOEngineKitMediaTest : public KitTest {
 protected:
  // The expected records below hard-code the chan-1 prefix, so setup stops here if the created id
  // differs.
  void SetUp() override {
    setUpKit();
    ASSERT_EQ("chan-1", kit_->createNewChannel("biz"));
    // Cleared so the calls and records made by setup and channel creation never show up in a
    // test's expectations.
    engine_.calls.clear();
    delegate_.apiRecords.clear();
  }

  // The kit's own records filed by run, as "<cid>|<prm>".
  Strings kitRecordsOf(const std::function<void()>& run) {
    // Cleared before running so the result holds only what run filed; the substring filter then
    // drops any record not written by the kit itself.
    delegate_.apiRecords.clear();
    run();
    Strings kitRecords;
    for (const std::string& record : delegate_.apiRecords.entries()) {
      if (record.find("VEXOEngineKit") != std::string::npos) {
        kitRecords.push_back(record);
      }
    }
    return kitRecords;
  }
};

// Each case's result is turned to text by argText, so booleans compare as "1" or "0"; void
// operations use the comma operator to return an empty string instead.
TEST_F(VEXOEngineKitMediaTest, OperationsReachTheEngineAsTheTablesSay) {
  struct Case {
    const char* operation;
    std::function<std::string()> run;
    const char* answer;
    Strings engineCalls;
  };
  // The engine answers -1 to these two calls, to show that the bitrate result passes straight
  // through while muteLocalVideoStream still returns true.
  engine_.setResult("setVideoMinMaxBitrate", -1);
  engine_.setResult("muteLocalVideoStream", -1);
  // Order matters: "transport 7 keeps 2" relies on "transport 1" just before it storing 2, and
  // "channel 9 keeps 2" on "channel 2". The kick, answer and cancel calls without ext end in an
  // empty last argument, and a kick with an empty user or channel never reaches the engine.
  const std::vector<Case> cases = {
      {"resolution 0",
       [&] { return argText(kit_->setVideoResolution_isSwap(0, true)); },
       "1",
       {"setVideoProfile(11,1)"}},
      {"resolution 5",
       [&] { return argText(kit_->setVideoResolution_isSwap(5, false)); },
       "1",
       {"setVideoProfile(9,0)"}},
      {"resolution 6", [&] { return argText(kit_->setVideoResolution_isSwap(6, false)); }, "0", {}},
      {"resolution -1", [&] { return argText(kit_->setVideoResolution_isSwap(-1, false)); }, "0", {}},
      {"profile 11", [&] { return argText(kit_->setVideoProfile_isSwap(11, false)); }, "1", {"setVideoProfile(11,0)"}},
      {"profile 12", [&] { return argText(kit_->setVideoProfile_isSwap(12, false)); }, "0", {}},
      {"transport 1", [&] { return argText(kit_->setTransportProfile(1)); }, "1", {"setTransportProfile(2)"}},
      {"transport 7 keeps 2", [&] { return argText(kit_->setTransportProfile(7)); }, "1", {"setTransportProfile(2)"}},
      {"channel 2",
       [&] { return argText(kit_->setChannelProfile_isVideoCall_isAudioCall(2, false, false)); },
       "1",
       {"setChannelProfile(2,0,0)"}},
      {"channel 9 keeps 2",
       [&] { return argText(kit_->setChannelProfile_isVideoCall(9, true)); },
       "1",
       {"setChannelProfile(2,1,1)"}},
      {"role 0", [&] { return kit_->setBroadcastRole(0), std::string(); }, "", {"setBroadcastRole(1)"}},
      {"role 1", [&] { return kit_->setBroadcastRole(1), std::string(); }, "", {"setBroadcastRole(2)"}},
      {"role 5", [&] { return kit_->setBroadcastRole(5), std::string(); }, "", {"setBroadcastRole(0)"}},
      {"kick no user", [&] { return argText(kit_->kick_remoteUserID("chan-1", "")); }, "0", {}},
      {"kick no channel", [&] { return argText(kit_->kick_remoteUserID("", "peer")); }, "0", {}},
      {"kick", [&] { return argText(kit_->kick_remoteUserID("chan-1", "peer")); }, "1", {"kick(chan-1,peer,)"}},
      {"answer",
       [&] { return argText(kit_->answer_callId_remoteUserID_answer("chan-1", "call", "peer", 1)); },
       "1",
       {"answer(chan-1,call,peer,1,)"}},
      {"cancel",
       [&] { return argText(kit_->cancelCall_remoteUserID("chan-1", "peer")); },
       "1",
       {"cancelCall(chan-1,peer,)"}},
      {"bitrates refused",
       [&] { return argText(kit_->setVideoMinMaxBitrate_maxBitrateBps(100, 50)); },
       "-1",
       {"setVideoMinMaxBitrate(100,50)"}},
      {"mute video refused",
       [&] { return argText(kit_->muteLocalVideoStream(true)); },
       "1",
       {"muteLocalVideoStream(1)"}},
      {"volume",
       [&] { return kit_->setAudioOutputVolume(0.5), std::string(); },
       "",
       {"setAudioOutputVolume(0.500000)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // Only the engine's call log is reset per case; the kit's stored state is not.
    engine_.calls.clear();
    EXPECT_EQ(c.answer, c.run());
    EXPECT_EQ(c.engineCalls, engine_.calls.entries());
  }
}

TEST_F(VEXOEngineKitMediaTest, OperationsFileTheirRecords) {
  // One device is shared by the two device cases; a later test checks the full device payload.
  const std::vector<VexoEngineKitCallDeviceInfo> devices = {{"dev-1", "key-1"}};
  struct Case {
    const char* operation;
    std::function<void()> run;
    Strings records;
  };
  // The expected records show each format: call and invite carry only the peer, the device and
  // phone forms start with " -" and run their fields together, and answer is filed under the
  // channel it was given, chan-9, not the one created. setEnableSpeakerphone files two records.
  const std::vector<Case> cases = {
      {"call",
       [&] { kit_->call_remoteUserID_exten("chan-1", "peer", ""); },
       {"chan-1|VEXOEngineKit call remoteUserID peer"}},
      {"callDevices",
       [&] { kit_->callDevices_devices_exten("chan-1", devices, ""); },
       {"chan-1| -VEXOEngineKit callDevices channelId: chan-1"}},
      {"callPstn",
       [&] { kit_->callPstn_phoneNumber_mcuNumber_userID_exten("chan-1", "555", "800", "u", ""); },
       {"chan-1| -VEXOEngineKit callPstn channelId: chan-1phoneNumber 555mcuNumber 800userID u"}},
      {"cancelCallPstn",
       [&] { kit_->cancelCallPstn_phoneNumber_mcuNumber_userID_exten("chan-1", "555", "800", "u", ""); },
       {"chan-1| -VEXOEngineKit cancelCallPstn channelId: chan-1phoneNumber 555mcuNumber 800userID u"}},
      {"cancelCallDevices",
       [&] { kit_->cancelCallDevices_devices_exten("chan-1", devices, ""); },
       {"chan-1| -VEXOEngineKit cancelCallDevices channelId: chan-1"}},
      {"invite",
       [&] { kit_->invite_remoteUserID_exten("chan-1", "peer", ""); },
       {"chan-1|VEXOEngineKit invite remoteUserID peer"}},
      {"answer",
       [&] { kit_->answer_callId_remoteUserID_answer_exten("chan-9", "call-1", "peer", 2, ""); },
       {"chan-9|VEXOEngineKit answer callID: call-1, answer:[2]"}},
      {"kick empty",
       [&] { kit_->kick_remoteUserID("chan-1", ""); },
       {"chan-1|VEXOEngineKit kick callID: , remoteUserID: "}},
      {"setChannelProfile",
       [&] { kit_->setChannelProfile_isVideoCall_isAudioCall(1, true, false); },
       {"chan-1|VEXOEngineKit setChannelProfile profile:[1], videoCall:[1] audioCall:[0]"}},
      {"setTransportProfile",
       [&] { kit_->setTransportProfile(2); },
       {"chan-1|VEXOEngineKit setTransportProfile profile:[2]"}},
      {"setVideoProfile",
       [&] { kit_->setVideoProfile_isSwap(12, true); },
       {"chan-1|VEXOEngineKit setVideoProfile profile:[12], swapWidthAndHeight:[1]"}},
      {"setVideoResolution",
       [&] { kit_->setVideoResolution_isSwap(3, false); },
       {"chan-1|VEXOEngineKit setVideoResolution resolution:[3], isSwap:[0]"}},
      {"setAudioOutputVolume",
       [&] { kit_->setAudioOutputVolume(0.25); },
       {"chan-1|VEXOEngineKit setAudioOutputVolume 0.250000"}},
      {"setVideoMinMaxBitrate",
       [&] { kit_->setVideoMinMaxBitrate_maxBitrateBps(100, 900); },
       {"chan-1|VEXOEngineKit setVideoMinMaxBitrate minBitrateBps:[100], maxBitrateBps:[900]"}},
      {"muteLocalAudioStream",
       [&] { kit_->muteLocalAudioStream(true); },
       {"chan-1|VEXOEngineKit muteLocalAudioStream isMute:[1], muteResult:[1]"}},
      {"muteRemoteVideoStream",
       [&] { kit_->muteRemoteVideoStream(false); },
       {"chan-1|VEXOEngineKit muteRemoteVideoStream isMute:[0] "}},
      {"enableFaceBeauty",
       [&] { kit_->enableFaceBeauty(true); },
       {"chan-1|VEXOEngineKit enableFaceBeauty enabled:[1] "}},
      {"switchMedia",
       [&] { kit_->switchMedia_userId_type_enable("chan-1", "peer", 2, 0); },
       {"chan-1|VEXOEngineKit switchMedia userID:peer , type:[2], enable:[0] "}},
      {"setCaptureVideoOrientation",
       [&] { kit_->setCaptureVideoOrientation(270); },
       {"chan-1|VEXOEngineKit setCaptureVideoOrientation orientation:[270] "}},
      {"setAVCaptureCallbackSwitch",
       [&] { kit_->setAVCaptureCallbackSwitch_enabled(1, true); },
       {"chan-1|VEXOEngineKit setAVCaptureCallbackSwitch type:[1], enabled:[1]"}},
      {"queryUserInChannel",
       [&] { kit_->queryUserInChannel(true); },
       {"chan-1|VEXOEngineKit queryUserInChannel enabled:[1] "}},
      {"setFrontCameraMirror",
       [&] { kit_->setFrontCameraMirror(true); },
       {"chan-1|VEXOEngineKit setFrontCameraMirror isMirror:[1]"}},
      {"setBroadcastConfig",
       [&] {
         // Only the address appears in the expected record; the bitrate of 800 does not.
         kit_->setBroadcastConfig({"rtmp://push", 800});
       },
       {"chan-1|VEXOEngineKit setBroadcastConfig strRtmpUrl: rtmp://push"}},
      {"setCallTimeout", [&] { kit_->setCallTimeout(45); }, {"chan-1|VEXOEngineKit setCallTimeout: timeout:[45]"}},
      {"isMediaGuaranteed", [&] { kit_->isMediaGuaranteed(true); }, {"chan-1|VEXOEngineKit isMediaGuaranteed"}},
      {"setEnableSpeakerphone",
       [&] { kit_->setEnableSpeakerphone(true); },
       {"chan-1|VEXOEngineKit setEnableSpeakerphone enabled:[1]",
        "chan-1|VEXOEngineKit switchAudioCategaryWithSpeaker isSpeaker:[1] "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // kitRecordsOf clears the records itself, so each case sees only its own.
    EXPECT_EQ(c.records, kitRecordsOf(c.run));
  }
}

// Unlike the table's kick cases, this form gets a non-empty ext, and it still returns false, logs
// its refusal and makes no engine call.
TEST_F(VEXOEngineKitMediaTest, KickWithAnEmptyIdIsLoggedAndNotForwarded) {
  EXPECT_FALSE(kit_->kick_remoteUserID_exten("chan-1", "", "x"));
  bool logged = false;
  for (const std::string& line : delegate_.logLines.entries()) {
    logged = logged || line.find("VEXOEngineKit kick param empty, return") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  // Checks for the one call string this kick would have produced.
  EXPECT_FALSE(engine_.calls.contains("kick(chan-1,,x)"));
}

TEST_F(VEXOEngineKitMediaTest, CallDevicesBecomeTheEnginesRecordInOrder) {
  // Two devices check that order and both fields of each survive into the engine's record, and
  // that ext is passed through.
  ASSERT_TRUE(kit_->callDevices_devices_exten("chan-1", {{"dev-1", "key-1"}, {"dev-2", "key-2"}}, "ext"));
  // lastDevices is read under the fake engine's recordMu, held to the end of the test.
  std::lock_guard<std::mutex> lock(engine_.recordMu);
  const VexoCallDevicesInfo& info = engine_.lastDevices;
  EXPECT_EQ("chan-1", info.channelId);
  EXPECT_EQ("ext", info.ext);
  ASSERT_EQ(2u, info.devices.size());
  EXPECT_EQ("dev-1", info.devices[0].deviceId);
  EXPECT_EQ("key-1", info.devices[0].appkey);
  EXPECT_EQ("dev-2", info.devices[1].deviceId);
  // Left for the engine to fill.
  EXPECT_EQ(0, info.allowVideo);
  EXPECT_EQ("", info.callType);
  EXPECT_EQ("", info.outerBizId);
}

// The first layout mixes two size entries, two tiles and an integer under a user key; the second
// gives frameHeight a tile, so that entry is skipped.
TEST_F(VEXOEngineKitMediaTest, VideoLayoutTakesTheFrameSizeAndOneTilePerUser) {
  const VexoEngineKitVideoLayoutItem tile{10, 20, 1, 320, 240};
  ASSERT_TRUE(kit_->setVideoLayout({{"frameWidth", int64_t{640}},
                                    {"frameHeight", int64_t{480}},
                                    {"user-a", tile},
                                    {"user-b", VexoEngineKitVideoLayoutItem{0, 0, 0, 640, 480}},
                                    {"user-c", int64_t{7}}}));  // not a tile: skipped
  {
    std::lock_guard<std::mutex> lock(engine_.recordMu);
    EXPECT_EQ(640, engine_.lastLayout.frameWidth);
    EXPECT_EQ(480, engine_.lastLayout.frameHeight);
    EXPECT_EQ(0, engine_.lastLayout.backgroundColor);
    ASSERT_EQ(2u, engine_.lastLayout.items.size());
    // Tiles arrive in the order user-a, user-b, with the key as the last field.
    EXPECT_EQ((VexoVideoLayoutItem{10, 20, 1, 320, 240, "user-a"}), engine_.lastLayout.items[0]);
    EXPECT_EQ("user-b", engine_.lastLayout.items[1].userId);
  }
  // Still true: skipped entries do not fail the call, and the engine gets width 320, height 0 and
  // no tiles.
  ASSERT_TRUE(kit_->setVideoLayout({{"frameWidth", int64_t{320}}, {"frameHeight", tile}}));
  std::lock_guard<std::mutex> lock(engine_.recordMu);
  EXPECT_EQ(320, engine_.lastLayout.frameWidth);
  EXPECT_EQ(0, engine_.lastLayout.frameHeight);
  EXPECT_TRUE(engine_.lastLayout.items.empty());
}

// The local view of the front camera is mirrored unless the host turned the mirror switch on; the back camera's never
// is. Mirroring flips the picture horizontally in portrait and vertically in landscape.
TEST_F(VEXOEngineKitMediaTest, LocalViewMirrorFollowsCameraSwitchAndOrientation) {
  using O = InterfaceOrientation;
  struct Case {
    bool backCamera;
    bool mirrorSwitch;
    O orientation;
    ViewScale scale;
  };
  constexpr ViewScale kPlain{1, 1};
  constexpr ViewScale kFlippedX{-1, 1};
  constexpr ViewScale kFlippedY{1, -1};
  // Fourteen cases: every orientation for front camera with the switch off or on and back camera
  // with it off, plus two orientations for back camera with it on.
  const std::vector<Case> cases = {
      {false, false, O::kPortrait, kFlippedX},
      {false, false, O::kPortraitUpsideDown, kFlippedX},
      {false, false, O::kLandscapeRight, kFlippedY},
      {false, false, O::kLandscapeLeft, kFlippedY},
      {false, true, O::kPortrait, kPlain},
      {false, true, O::kPortraitUpsideDown, kPlain},
      {false, true, O::kLandscapeRight, kPlain},
      {false, true, O::kLandscapeLeft, kPlain},
      {true, false, O::kPortrait, kPlain},
      {true, false, O::kPortraitUpsideDown, kPlain},
      {true, false, O::kLandscapeRight, kPlain},
      {true, false, O::kLandscapeLeft, kPlain},
      {true, true, O::kPortrait, kPlain},
      {true, true, O::kLandscapeLeft, kPlain},
  };
  auto view = std::make_shared<VideoView>();
  ASSERT_TRUE(kit_->setLocalView(view));
  // Before any change the view already follows the defaults of front camera, portrait and switch
  // off, so it is flipped on x.
  EXPECT_EQ(kFlippedX, view->transform());  // front camera, portrait, switch off
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.backCamera ? "back" : "front") + (c.mirrorSwitch ? " switch on " : " switch off ") +
                 std::to_string(static_cast<int>(c.orientation)));
    // Pending work is run after the rotation and again after the camera notice, so the transform
    // is read only once the kit has applied both.
    Application::shared().rotate(c.orientation);
    env_.runUntilIdle();
    kit_->setFrontCameraMirror(c.mirrorSwitch);
    // Called directly on the kit here, not through the engine handler as in the back-camera test
    // below.
    kit_->onUseBackCamera(c.backCamera);
    env_.runUntilIdle();
    EXPECT_EQ(c.scale, view->transform());
  }
}

// Swapping screens moves the mirror to the remote view, which was plain before, and tells the
// engine to bind the remote user with 1 as first argument.
TEST_F(VEXOEngineKitMediaTest, SwappedScreensMirrorTheRemoteViewInstead) {
  auto local = std::make_shared<VideoView>();
  auto remote = std::make_shared<VideoView>();
  ASSERT_TRUE(kit_->setLocalView(local));
  ASSERT_TRUE(kit_->setRemoteView_userID(remote, "peer"));
  EXPECT_EQ((ViewScale{1, 1}), remote->transform());

  kit_->swapScreen();
  EXPECT_EQ((ViewScale{-1, 1}), remote->transform());
  EXPECT_TRUE(engine_.calls.contains("setRemoteView(1,peer)"));
}

TEST_F(VEXOEngineKitMediaTest, BackCameraFlipsTheCaptureOrientationAndStaysWithTheKit) {
  kit_->setCaptureVideoOrientation(0);
  engine_.handler()->onUseBackCamera(true);
  // The record is filed after the call returns, so the test waits for it rather than reading it at
  // once. With the back camera a stored 0 becomes 180, and going back to the front camera restores
  // 0.
  EXPECT_TRUE(delegate_.apiRecords.waitFor("chan-1|VEXOEngineKit setCaptureVideoOrientation orientation:[180] "));
  engine_.handler()->onUseBackCamera(false);
  EXPECT_TRUE(delegate_.apiRecords.waitFor("chan-1|VEXOEngineKit setCaptureVideoOrientation orientation:[0] "));

  // An orientation with no twin: the back camera leaves it as it is and files no record.
  kit_->setCaptureVideoOrientation(90);
  delegate_.apiRecords.clear();
  kit_->onUseBackCamera(true);
  EXPECT_TRUE(delegate_.apiRecords.entries().empty());  // 90 has no twin
  // No onUseBackCamera call reached the delegate at any point in this test.
  EXPECT_TRUE(delegate_.calls.startingWith("onUseBackCamera").empty());
}

TEST_F(VEXOEngineKitMediaTest, TearDownStopsARunningPreview) {
  EXPECT_TRUE(kit_->startPreview());
  // A second start while the preview runs returns false and is expected to add no engine call.
  EXPECT_FALSE(kit_->startPreview());  // already running
  kit_->destroy();
  const Strings calls = engine_.calls.entries();
  // The expected order: the media engine is deinitialised before the running preview is stopped,
  // and the handler is unregistered last.
  EXPECT_EQ((Strings{"startPreview()", "deInitMediaEngine()", "stopPreview()", "unRegisterHandler()"}), calls);
}

TEST_F(VEXOEngineKitMediaTest, MediaIsGuaranteedByThePlatformsFoundationVersion) {
  // Only the version and the flag decide: at 1141 audio is guaranteed and video is not.
  Application::shared().setFoundationVersionNumber(1141);
  EXPECT_TRUE(kit_->isMediaGuaranteed(false));
  EXPECT_FALSE(kit_->isMediaGuaranteed(true));
}

}  // namespace
}  // namespace doridoraz::kittest
