// The façade's rooms on mock time over fake broker sessions, with the engine kit over a mock native engine: a room
// that ends and the next room that starts at once, and the engine work each one's teardown may still do; the
// engine's events about an earlier room's channel; room creation and the camera resolution; the audio route and the
// permissions of a connected room.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "calls/AudioRoom.h"
#include "calls/ConversationHost.h"
#include "calls/NorvelDeviceManager.h"
#include "calls/VideoCall.h"
#include "calls/VideoRoom.h"
#include "platform/audio_session.h"
#include "platform/device_simulation.h"
#include "signaling/VEXOTransport.h"
#include "testing/mock_time_pump.h"
#include "testing/service/DoridoRAZ_conversation_fixture.h"
#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

using DoridoRAZRoomsTest = DoridoRAZConversationTest;
using managertest::MockVexoNativeEngine;
using ::testing::_;
using ::testing::NiceMock;

// The engine's requests to report the users of the channel it joins next are logged as "queryUserInChannel".
void logUserQueries(const std::shared_ptr<EngineCallLog>& log, VexoNativeEngine* engine) {
  ON_CALL(*static_cast<NiceMock<MockVexoNativeEngine>*>(engine), queryUserInChannel(_)).WillByDefault([log](bool) {
    log->add("queryUserInChannel");
    return 0;
  });
}

// The façade's rooms and calls with its engine queue on a thread of its own, as outside tests: there the engine's
// leave waits for the service's answer (until the test answers it) while the test steps the main queue.
class DoridoRAZRoomSwitchTest : public DoridoRAZConversationTest {
 protected:
  DoridoRAZRoomSwitchTest() : DoridoRAZConversationTest(true) {}
  ~DoridoRAZRoomSwitchTest() override {
    answerLeaves();
    facade_.destroy();
    // The teardown runs on the engine queue's thread; the engine and its manager go before the engine source does.
    EXPECT_TRUE(runUntil(env_, [] { return VexoManager::current() == nullptr; }));
  }

  // Signs in and answers the registrations: the service is available. The engine's set-up, on the engine queue,
  // comes before the broker session.
  void becomeAvailable() {
    nextToken_ = tokenFor("alice");
    facade_.initWithRtcId("alice");
    ASSERT_TRUE(runUntil(env_, [&] { return facade_.mqttState() == VEXOTransport::kStateRegistered; }));
    for (const auto& registration : published_.ofType("cs_register")) {
      answer(registration.message);
    }
    ASSERT_EQ(2, facade_.rtcState());
  }

  // From now on each engine leave waits, as the engine waits for the service's answer, until answerLeaves(). A
  // leave that nothing answered within the deadline is logged as such.
  void holdLeaves() {
    auto gate = std::make_shared<ThreadSignal>();
    gate_ = gate;
    ON_CALL(*static_cast<NiceMock<MockVexoNativeEngine>*>(engine_), leaveChannel(_))
        .WillByDefault([log = log_, gate](const std::string&) {
          log->add("leaveChannel");
          if (!gate->wait()) {
            log->add("leave not answered in time");
          }
          return 0;
        });
    logUserQueries(log_, engine_);
  }
  void answerLeaves() {
    if (gate_) {
      gate_->notify();
    }
  }
  // Waits until the engine has been asked call count times.
  bool waitForCalls(const std::string& call, size_t count) {
    return waitUntilHolds([&] {
      const std::vector<std::string> calls = log_->calls();
      return static_cast<size_t>(std::count(calls.begin(), calls.end(), call)) >= count;
    });
  }
  std::shared_ptr<AudioRoom> startAudioRoom(const std::string& roomId) {
    auto room = facade_.createAudioRoomWithRoomId_withExtendString(roomId, "");
    EXPECT_NE(nullptr, room);
    if (room) {
      room->setDelegate(audioRoomDelegate_);
      room->start();
      step();
    }
    return room;
  }

  std::shared_ptr<ThreadSignal> gate_;
};

// The host starts the next room as soon as the last one has ended, before that one's teardown has reached the
// engine: the teardown leaves the old channel but not the media engine that the new room has started.
TEST_F(DoridoRAZRoomsTest, TheTeardownOfAnEndedRoomLeavesTheNextRoomsMediaEngineAlone) {
  becomeAvailable();
  auto first = startedAudioRoom("room-1", "chan-1");
  ASSERT_NE(nullptr, first);
  EXPECT_EQ((std::vector<std::string>{"initMediaEngine", "changeUserId", "joinChannel chan-1"}), log_->calls());
  const size_t before = log_->calls().size();

  first->stop();
  auto second = facade_.createAudioRoomWithRoomId_withExtendString("room-2", "");
  ASSERT_NE(nullptr, second);
  second->start();
  step();
  answerChannelId("chan-2");
  step();
  ASSERT_TRUE(log_->waitFor("joinChannel chan-2"));
  // The old channel is left before the new one is joined; the media engine stays up for the new room.
  EXPECT_EQ((std::vector<std::string>{"initMediaEngine", "changeUserId(none)", "leaveChannel", "changeUserId",
                                      "joinChannel chan-2"}),
            log_->since(before));
  EXPECT_EQ(1u, logs_->linesContaining("a newer conversation has begun").size());

  // The second room's own end shuts the media engine down as usual.
  const size_t joined = log_->calls().size();
  second->stop();
  step();
  EXPECT_EQ((std::vector<std::string>{"changeUserId(none)", "leaveChannel", "deInitMediaEngine"}),
            log_->since(joined));
}

// A teardown that comes even later, once the next room has joined its channel, leaves that room's channel too.
TEST_F(DoridoRAZRoomsTest, ATeardownThatComesAfterTheNextRoomJoinedLeavesItsChannelAlone) {
  becomeAvailable();
  auto first = startedAudioRoom("room-1", "chan-1");
  ASSERT_NE(nullptr, first);
  const uint64_t firstGeneration = conversationHost()->conversationGeneration();
  first->stop();
  step();
  auto second = startedAudioRoom("room-2", "chan-2");
  ASSERT_NE(nullptr, second);
  EXPECT_LT(firstGeneration, conversationHost()->conversationGeneration());

  const size_t before = log_->calls().size();
  conversationHost()->deinitVexoSDK(firstGeneration);
  step();
  EXPECT_EQ(std::vector<std::string>{}, log_->since(before));
  // The current room's teardown still does everything.
  conversationHost()->deinitVexoSDK(conversationHost()->conversationGeneration());
  step();
  EXPECT_EQ((std::vector<std::string>{"changeUserId(none)", "leaveChannel", "deInitMediaEngine"}),
            log_->since(before));
  second->stop();
  step();
}

// The engine's late events about an ended room's channel reach neither that room nor the next one, which hears the
// same events about its own channel.
TEST_F(DoridoRAZRoomsTest, EventsAboutAnEarlierRoomsChannelDoNotReachTheNextRoom) {
  becomeAvailable();
  auto first = startedAudioRoom("room-1", "chan-1");
  ASSERT_NE(nullptr, first);
  engineEvents()->onJoinChannelSuccess_time("chan-1", 50);
  step();
  ASSERT_EQ(Room::kStateInConversation, first->multiRoomState());
  first->stop();
  step();
  auto next = startedAudioRoom("room-2", "chan-2");
  ASSERT_NE(nullptr, next);
  heard();

  engineEvents()->onJoinChannelSuccess_time("chan-1", 60);
  engineEvents()->onChannelClosed_reason_reasonId_exten("chan-1", "over", 17, "");
  step();
  EXPECT_EQ(std::vector<std::string>{}, heard());
  EXPECT_EQ(Room::kStateMediaNegotiation, next->multiRoomState());
  EXPECT_FALSE(next->participantsArray().has_value());

  engineEvents()->onJoinChannelSuccess_time("chan-2", 70);
  step();
  EXPECT_EQ(Room::kStateInConversation, next->multiRoomState());
  ASSERT_TRUE(next->participantsArray().has_value());
  EXPECT_EQ(1u, next->participantsArray()->size());
  engineEvents()->onChannelClosed_reason_reasonId_exten("chan-2", "over", 17, "");
  step();
  EXPECT_EQ(std::vector<std::string>{"audio room stopped 17 over"}, heard());
}

// The host stops a room and starts the next one at once, then stops that one too, while the engine still waits for
// the answer to the first room's leave: the main queue goes on all along (the second room's channel answer is taken,
// each stop is heard at once), the second room, stopped before its join reached the engine, joins nothing, and the
// room after it connects.
TEST_F(DoridoRAZRoomSwitchTest, ARoomStoppedWhileTheLastOneStillLeavesIsHeardAtOnceAndJoinsNothing) {
  becomeAvailable();
  auto first = startedAudioRoom("room-1", "chan-1");
  ASSERT_NE(nullptr, first);
  holdLeaves();
  const size_t before = log_->calls().size();
  first->stop();
  step();
  ASSERT_TRUE(log_->waitFor("leaveChannel"));
  EXPECT_EQ(std::vector<std::string>{"audio room stopped 2000000 您已主动离开房间！"}, heard());

  auto second = startAudioRoom("room-2");
  ASSERT_NE(nullptr, second);
  answerChannelId("chan-2");
  EXPECT_EQ(Room::kStateMediaNegotiation, second->multiRoomState());
  EXPECT_EQ("chan-2", second->channelId());
  second->stop();
  step();
  EXPECT_EQ(std::vector<std::string>{"audio room stopped 2000000 您已主动离开房间！"}, heard());
  EXPECT_EQ(std::vector<std::string>{}, log_->since(before, "leave not answered"));

  answerLeaves();
  ASSERT_TRUE(log_->waitFor("deInitMediaEngine"));
  step();
  // The second room's teardown leaves whatever the engine is in (nothing) and shuts the media engine down.
  EXPECT_EQ((std::vector<std::string>{"changeUserId(none)", "leaveChannel", "initMediaEngine", "changeUserId(none)",
                                      "leaveChannel", "deInitMediaEngine"}),
            log_->since(before));

  const size_t settled = log_->calls().size();
  auto third = startedAudioRoom("room-3", "chan-3");
  ASSERT_NE(nullptr, third);
  engineEvents()->onJoinChannelSuccess_time("chan-3", 40);
  step();
  EXPECT_EQ(Room::kStateInConversation, third->multiRoomState());
  EXPECT_EQ((std::vector<std::string>{"initMediaEngine", "changeUserId", "queryUserInChannel", "joinChannel chan-3"}),
            log_->since(settled));
  EXPECT_EQ(std::vector<std::string>{}, heard());
}

// A call started right after a room, and a room right after a call, while the last one's leave still waits for its
// answer: each stop is heard at once, and each next conversation joins its channel once the leave is through.
TEST_F(DoridoRAZRoomSwitchTest, ACallRightAfterARoomAndARoomRightAfterACallConnect) {
  becomeAvailable();
  auto room = startedAudioRoom("room-1", "chan-1");
  ASSERT_NE(nullptr, room);
  holdLeaves();
  room->stop();
  step();
  ASSERT_TRUE(waitForCalls("leaveChannel", 1));

  auto call = facade_.createVoipCall_cancleFlag_withExtendString({"bob"}, 0, "");
  ASSERT_NE(nullptr, call);
  call->start();
  step();
  const std::string callChannel = call->channelId().value_or("");
  ASSERT_FALSE(callChannel.empty());
  EXPECT_EQ(std::vector<std::string>{"audio room stopped 2000000 您已主动离开房间！"}, heard());
  answerLeaves();
  ASSERT_TRUE(log_->waitFor("joinChannel " + callChannel));
  engineEvents()->onJoinChannelSuccess_time(callChannel, 30);
  step();
  ASSERT_TRUE(log_->waitFor("callDevices " + callChannel + " bob"));

  holdLeaves();
  call->destroyCallWithErrorCode_errorMessage(2000000, "done");
  step();
  ASSERT_TRUE(waitForCalls("leaveChannel", 2));
  EXPECT_EQ(std::vector<std::string>{"call stopped 2000000 done"}, heard());
  auto next = startAudioRoom("room-2");
  ASSERT_NE(nullptr, next);
  answerChannelId("chan-2");
  EXPECT_EQ(Room::kStateMediaNegotiation, next->multiRoomState());
  answerLeaves();
  ASSERT_TRUE(log_->waitFor("joinChannel chan-2"));
  engineEvents()->onJoinChannelSuccess_time("chan-2", 30);
  step();
  EXPECT_EQ(Room::kStateInConversation, next->multiRoomState());
  EXPECT_EQ(std::vector<std::string>{}, log_->since(0, "leave not answered"));
  EXPECT_EQ(std::vector<std::string>{}, heard());
}

// The engine's join of a room that has ended meanwhile acts on nothing: the members the service lists and the own
// participant are not taken, and the room stays ended.
TEST_F(DoridoRAZRoomsTest, TheJoinOfARoomThatHasEndedActsOnNothing) {
  becomeAvailable();
  auto room = startedAudioRoom("room-1", "chan-1");
  ASSERT_NE(nullptr, room);
  room->stop();
  step();
  EXPECT_EQ(std::vector<std::string>{"audio room stopped 2000000 您已主动离开房间！"}, heard());

  Json::Value body(Json::objectValue);
  body["peerInfos"][0]["rtcId"] = "bob";
  body["peerInfos"][0]["uuid"] = "bob-session";
  deliver(serviceRequest("joinChannel", body, "vexo_media"));
  engineEvents()->onJoinChannelSuccess_time("chan-1", 50);
  step();
  EXPECT_EQ(Room::kStateDestroyed, room->multiRoomState());
  EXPECT_FALSE(room->participantsArray().has_value());
  EXPECT_EQ(std::vector<std::string>{}, heard());
}

// A room is made only while the service is available, else the whole service ends with 2000113 (a room that runs
// included), and only with an extension of at most 128 UTF-16 units, else the new room ends at once with 2000115.
TEST_F(DoridoRAZRoomsTest, ARoomIsRefusedForItsExtensionOrWhileTheServiceIsNotAvailable) {
  becomeAvailable();
  struct Case {
    std::string name;
    bool video;
    std::string extension;
    bool whileARoomRuns;
    // What the hosts of the rooms hear; nothing when the room is returned.
    std::vector<std::string> heard;
    std::string unavailable;  // the host's end of the service; "" when it goes on
  };
  const std::string units128 = std::string(126, 'x') + "é";  // 127 UTF-16 units in 128 bytes
  const Case cases[] = {
      {"128 bytes", false, std::string(128, 'x'), false, {}, ""},
      {"128 units", true, units128 + "x", false, {}, ""},
      {"129 bytes", false, std::string(129, 'x'), false, {"audio room stopped 2000115 拓展字段超过128字节！"}, ""},
      {"129 bytes, video", true, std::string(129, 'x'), false, {"video room stopped 2000115 拓展字段超过128字节！"},
       ""},
      {"not UTF-8", true, "\xff", false, {"video room stopped 2000115 拓展字段超过128字节！"}, ""},
      // Last: these end the service.
      {"while a room runs", false, "", true, {"audio room stopped 2000000 您已主动离开房间！"},
       "unavailable 2000113 DoridoRAZ服务状态异常，不能创建多方音频通话"},
      {"after the service ended", true, "", false, {}, "unavailable 2000113 DoridoRAZ服务状态异常，不能创建多方视频通话"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.whileARoomRuns) {
      ASSERT_NE(nullptr, startedAudioRoom("room-0", "chan-0"));
    }
    const size_t ends = host_.linesStartingWith("unavailable").size();
    const std::shared_ptr<Room> before =
        c.video ? std::shared_ptr<Room>(facade_.videoRoom()) : std::shared_ptr<Room>(facade_.audioRoom());
    const std::shared_ptr<Room> made =
        c.video ? std::shared_ptr<Room>(facade_.createVideoRoomWithRoomId_withExtendString("room-1", c.extension))
                : std::shared_ptr<Room>(facade_.createAudioRoomWithRoomId_withExtendString("room-1", c.extension));
    // The host of a room ended at its creation hears of it only through the façade's room.
    if (auto room = facade_.audioRoom(); room && room != before) {
      room->setDelegate(audioRoomDelegate_);
    }
    if (auto room = facade_.videoRoom(); room && room != before) {
      room->setDelegate(videoRoomDelegate_);
    }
    step();
    EXPECT_EQ(c.heard.empty() && c.unavailable.empty(), made != nullptr);
    EXPECT_EQ(c.heard, heard());
    const auto unavailable = host_.linesStartingWith("unavailable");
    ASSERT_EQ(ends + (c.unavailable.empty() ? 0 : 1), unavailable.size());
    if (!c.unavailable.empty()) {
      EXPECT_EQ(c.unavailable, unavailable.back());
    }
    if (made) {
      EXPECT_EQ(3, facade_.rtcState());
      EXPECT_EQ(c.extension, made->extendString());
      endConversation();
      heard();
    }
    EXPECT_EQ(c.unavailable.empty() ? 2 : 1, facade_.rtcState());
  }
}

// The camera resolution type becomes 7 whatever is asked: for the video call and video room under way (the room
// takes the size of type 7, 368 x 640) and for every video call made later.
TEST_F(DoridoRAZRoomsTest, TheCameraResolutionBecomesTypeSevenForTheVideoUnderWayAndLater) {
  becomeAvailable();
  auto first = facade_.createVideoCall_cancleFlag_withExtendString({"bob"}, 0, "");
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(4, first->resolutionType());
  facade_.setCameraResolutionType(2);
  EXPECT_EQ(7, first->resolutionType());
  first->destroyCallWithErrorCode_errorMessage(1, "over");
  step();

  auto room = facade_.createVideoRoomWithRoomId_withExtendString("room-1", "");
  ASSERT_NE(nullptr, room);
  room->setResolutionType(0);
  facade_.setCameraResolutionType(0);
  EXPECT_EQ(7, room->resolutionType());
  EXPECT_EQ(368, room->resolutionWitdh());
  EXPECT_EQ(640, room->resolutionHeight());
  room->stop();
  step();

  auto later = facade_.createVideoCall_cancleFlag_withExtendString({"bob"}, 0, "");
  ASSERT_NE(nullptr, later);
  EXPECT_EQ(7, later->resolutionType());
}

// --- Rooms and the device manager, as a running host has them: the audio route and the permissions are the
// platform's (the stand-in audio session and permissions), with no double in between.

enum class Kind { kAudio, kVideo };

void PrintTo(Kind kind, std::ostream* os) { *os << (kind == Kind::kAudio ? "audio room" : "video room"); }

// A room's host callbacks as lines: "connected", "playMode <mode>", "stopped <code> <message>".
class RoomLines {
 public:
  RoomLines() {
    for (RoomDelegate* delegate : {static_cast<RoomDelegate*>(audio.get()), static_cast<RoomDelegate*>(video.get())}) {
      delegate->onPlayModeChanged_withMode = [this](const std::shared_ptr<Room>&, int64_t mode) {
        lines.push_back("playMode " + std::to_string(mode));
      };
    }
    audio->onRoomConnected = [this](const std::shared_ptr<AudioRoom>&) { lines.push_back("connected"); };
    video->onRoomConnected = [this](const std::shared_ptr<VideoRoom>&) { lines.push_back("connected"); };
    audio->onAudioStoppped_withCode_andMsg = [this](const std::shared_ptr<AudioRoom>&, int64_t code,
                                                    const std::string& message) { stopped(code, message); };
    video->onVideoStoppped_withCode_andMsg = [this](const std::shared_ptr<VideoRoom>&, int64_t code,
                                                    const std::string& message) { stopped(code, message); };
  }

  const std::shared_ptr<AudioRoomDelegate> audio = std::make_shared<AudioRoomDelegate>();
  const std::shared_ptr<VideoRoomDelegate> video = std::make_shared<VideoRoomDelegate>();
  // Main queue (the test's thread on mock time).
  std::vector<std::string> lines;

 private:
  void stopped(int64_t code, const std::string& message) {
    lines.push_back("stopped " + std::to_string(code) + " " + message);
  }
};

class DoridoRAZRoomDeviceTest : public DoridoRAZRoomsTest {
 protected:
  void SetUp() override { becomeAvailable(); }

  // A room of kind made, started, joined to channelId and told by the engine that the join succeeded: the room is
  // in conversation.
  std::shared_ptr<Room> connectedRoom(Kind kind, const std::string& channelId) {
    std::shared_ptr<Room> room;
    if (kind == Kind::kAudio) {
      auto audio = facade_.createAudioRoomWithRoomId_withExtendString("room-" + channelId, "");
      if (audio) {
        audio->setDelegate(lines_.audio);
        startRoom(audio, channelId);
      }
      room = audio;
    } else {
      auto video = facade_.createVideoRoomWithRoomId_withExtendString("room-" + channelId, "");
      if (video) {
        video->setDelegate(lines_.video);
        startRoom(video, channelId);
      }
      room = video;
    }
    EXPECT_NE(nullptr, room);
    if (!room) {
      return nullptr;
    }
    engineEvents()->onJoinChannelSuccess_time(channelId, 5);
    step();
    EXPECT_EQ(Room::kStateInConversation, room->multiRoomState());
    return room;
  }
  static const char* kindName(Kind kind) { return kind == Kind::kAudio ? "AudioRoom" : "VideoRoom"; }

  RoomLines lines_;
};

class DoridoRAZRoomRouteTest : public DoridoRAZRoomDeviceTest, public ::testing::WithParamInterface<Kind> {};

// A room that connects asks for the earpiece; each route change then reaches its delegate with the route value.
TEST_P(DoridoRAZRoomRouteTest, AConnectedRoomTakesTheEarpieceAndHearsEachRouteChange) {
  NorvelDeviceManager::shareInstance()->setSessionMode(3);
  std::shared_ptr<Room> room = connectedRoom(GetParam(), "chan-1");
  ASSERT_NE(nullptr, room);
  EXPECT_EQ((std::vector<std::string>{"connected", "playMode 2"}), lines_.lines);
  EXPECT_EQ(2, NorvelDeviceManager::shareInstance()->sessionMode());
  EXPECT_EQ(1u, logs_->linesContaining("听筒播放声音").size());
  EXPECT_EQ(1u, logs_->linesContaining(std::string(kindName(GetParam())) + "，音频路由变更").size());

  // Headphones plugged in: the headset; pulled out: the earpiece again.
  AudioSession::shared().connectOutput(kAudioPortHeadphones);
  step();
  EXPECT_EQ(0, room->multiAudioPlayMode());
  EXPECT_EQ(Room::kActionPlayModeChanged, room->roomActionState());
  AudioSession::shared().disconnectOutput(kAudioPortHeadphones);
  step();
  EXPECT_EQ((std::vector<std::string>{"connected", "playMode 2", "playMode 0", "playMode 2"}), lines_.lines);
  EXPECT_EQ(2, room->multiAudioPlayMode());

  // Every permission granted: the check 3 s on ends nothing.
  advance(10s);
  EXPECT_EQ(4u, lines_.lines.size());
  EXPECT_EQ(Room::kStateInConversation, room->multiRoomState());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DoridoRAZRoomRouteTest, ::testing::Values(Kind::kAudio, Kind::kVideo),
                         [](const ::testing::TestParamInfo<Kind>& row) {
                           return std::string(row.param == Kind::kAudio ? "Audio" : "Video");
                         });

struct PermissionCase {
  const char* name;
  Kind kind;
  AuthorizationStatus microphone;
  AuthorizationStatus camera;
  // The stop line 3 s after the connection; empty: the room goes on.
  const char* stopped;
};

void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

class DoridoRAZRoomPermissionTest : public DoridoRAZRoomDeviceTest,
                                    public ::testing::WithParamInterface<PermissionCase> {
 protected:
  ~DoridoRAZRoomPermissionTest() override {
    DeviceSimulation::shared().setMicrophoneAuthorizationStatus(AuthorizationStatus::kAuthorized);
    DeviceSimulation::shared().setCameraAuthorizationStatus(AuthorizationStatus::kAuthorized);
  }
};

// The platform's microphone and camera permissions, read 3 s after the room connects, end a room that lacks one.
TEST_P(DoridoRAZRoomPermissionTest, ARoomWithoutAPermissionEndsThreeSecondsAfterItConnects) {
  const PermissionCase& c = GetParam();
  DeviceSimulation::shared().setMicrophoneAuthorizationStatus(c.microphone);
  DeviceSimulation::shared().setCameraAuthorizationStatus(c.camera);
  std::shared_ptr<Room> room = connectedRoom(c.kind, "chan-1");
  ASSERT_NE(nullptr, room);
  const std::vector<std::string> connected = lines_.lines;
  advance(2999ms);
  EXPECT_EQ(connected, lines_.lines);
  advance(1ms);
  std::vector<std::string> expected = connected;
  if (*c.stopped != '\0') {
    expected.push_back(c.stopped);
  }
  EXPECT_EQ(expected, lines_.lines);
  EXPECT_EQ(*c.stopped != '\0' ? 2 : 3, facade_.rtcState());
  EXPECT_EQ(c.microphone == AuthorizationStatus::kAuthorized, room->macPhonePermissionIsOK());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DoridoRAZRoomPermissionTest,
    ::testing::Values(
        PermissionCase{"audio_without_microphone", Kind::kAudio, AuthorizationStatus::kDenied,
                       AuthorizationStatus::kAuthorized, "stopped 2000130 麦克风无权限，通话中断！"},
        PermissionCase{"audio_without_camera", Kind::kAudio, AuthorizationStatus::kAuthorized,
                       AuthorizationStatus::kDenied, ""},
        PermissionCase{"video_without_camera", Kind::kVideo, AuthorizationStatus::kAuthorized,
                       AuthorizationStatus::kNotDetermined, "stopped 2000131 相机无权限，通话中断！"},
        PermissionCase{"video_without_either", Kind::kVideo, AuthorizationStatus::kRestricted,
                       AuthorizationStatus::kDenied, "stopped 2000130 麦克风无权限，通话中断！"},
        PermissionCase{"video_with_both", Kind::kVideo, AuthorizationStatus::kAuthorized,
                       AuthorizationStatus::kAuthorized, ""}),
    [](const ::testing::TestParamInfo<PermissionCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace doridoraz
