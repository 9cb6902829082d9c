// The façade's rooms on mock time over fake broker sessions, with the engine kit over a mock native engine: a room
// that ends and the next room that starts at once, and the engine work each one's teardown may still do.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/VexoManager.h"
#include "calls/AudioRoom.h"
#include "calls/ConversationHost.h"
#include "calls/NorvelDeviceManager.h"
#include "calls/VideoRoom.h"
#include "platform/audio_session.h"
#include "platform/device_simulation.h"
#include "testing/mock_time_pump.h"
#include "testing/bridge/VexoManager_test_support.h"
#include "testing/service/DoridoRAZ_test_fixture.h"

namespace doridoraz {
namespace {

using ::testing::_;
using ::testing::NiceMock;

// The engine calls that decide whose channel and media engine the engine has, in order (the preview is never on
// here). Any thread.
class EngineCallLog {
 public:
  void add(std::string call) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(std::move(call));
    }
    added_.notify_all();
  }
  // The manager makes joins on its own thread: waits up to 10 s for call.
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

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable added_;
  std::vector<std::string> calls_;
};

class DoridoRAZRoomsTest : public DoridoRAZTest {
 protected:
  DoridoRAZRoomsTest() {
    VexoManager::setNativeEngineSource({[log = log_] { return makeEngine(log); },
                                        [] {
                                          delete engine_;
                                          engine_ = nullptr;
                                        }});
  }
  ~DoridoRAZRoomsTest() override {
    // The engine goes with the session that destroy ends, before the source is restored.
    facade_.destroy();
    step();
    VexoManager::setNativeEngineSource({});
  }

  static VexoNativeEngine* makeEngine(const std::shared_ptr<EngineCallLog>& log) {
    auto* engine = new NiceMock<managertest::MockVexoNativeEngine>();
    ON_CALL(*engine, initMediaEngine()).WillByDefault([log] {
      log->add("initMediaEngine");
      return 0;
    });
    ON_CALL(*engine, deInitMediaEngine()).WillByDefault([log] { log->add("deInitMediaEngine"); });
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
    ON_CALL(*engine, registerHandler(_)).WillByDefault([](VexoNativeEngineEventHandler* handler) {
      handler_.store(handler);
      return 0;
    });
    engine_ = engine;
    return engine;
  }

  // Answers the last channel-id request with channelId.
  void answerChannelId(const std::string& channelId) {
    const auto requests = published_.ofType("cs_get_channel_id");
    ASSERT_FALSE(requests.empty());
    Json::Value body(Json::objectValue);
    body["channelId"] = channelId;
    answer(requests.back().message, 200, body);
  }

  // Gives the room just started its channel and waits until the engine is asked to join it.
  void joinChannel(const std::string& channelId) {
    step();
    answerChannelId(channelId);
    step();
    EXPECT_TRUE(log_->waitFor("joinChannel " + channelId));
  }

  // An audio room started and joined to channelId.
  std::shared_ptr<AudioRoom> joinedRoom(const std::string& roomId, const std::string& channelId) {
    auto room = facade_.createAudioRoomWithRoomId_withExtendString(roomId, "");
    EXPECT_NE(nullptr, room);
    if (!room) {
      return nullptr;
    }
    room->start();
    joinChannel(channelId);
    return room;
  }

  static inline VexoNativeEngine* engine_ = nullptr;
  static inline std::atomic<VexoNativeEngineEventHandler*> handler_{nullptr};
  std::shared_ptr<EngineCallLog> log_ = std::make_shared<EngineCallLog>();
};

// The host starts the next room as soon as the last one has ended, before that one's teardown has reached the
// engine: the teardown leaves the old channel but not the media engine that the new room has started.
TEST_F(DoridoRAZRoomsTest, TheTeardownOfAnEndedRoomLeavesTheNextRoomsMediaEngineAlone) {
  becomeAvailable();
  auto first = joinedRoom("room-1", "chan-1");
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
  auto first = joinedRoom("room-1", "chan-1");
  ASSERT_NE(nullptr, first);
  const uint64_t firstGeneration = conversationHost()->conversationGeneration();
  first->stop();
  step();
  auto second = joinedRoom("room-2", "chan-2");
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
        audio->start();
      }
      room = audio;
    } else {
      auto video = facade_.createVideoRoomWithRoomId_withExtendString("room-" + channelId, "");
      if (video) {
        video->setDelegate(lines_.video);
        video->start();
      }
      room = video;
    }
    EXPECT_NE(nullptr, room);
    if (!room) {
      return nullptr;
    }
    joinChannel(channelId);
    VexoNativeEngineEventHandler* handler = handler_.load();
    EXPECT_NE(nullptr, handler);
    if (handler == nullptr) {
      return nullptr;
    }
    handler->onJoinChannelSuccess(channelId, 5);
    EXPECT_TRUE(runUntil(env_, [&] { return room->multiRoomState() == Room::kStateInConversation; }));
    step();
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
