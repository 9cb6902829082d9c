/*
 * Drives an AudioRoom as the service core would, and checks what it leaves behind: calls on the
 * test host and device, media engine calls, published requests, log lines with their queue, and
 * the delegate events. The fixture's delegate turns each connected or stopped callback into a
 * string in events_, tagged with the thread it ran on. startAndConnect plays the core's part up to
 * the conversation. Expectations placed before env_.runUntilIdle or fastForwardBy see only what
 * ran on the calling thread; after them, the queued and delayed work has run as well.
 */
#include "calls/AudioRoom.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "testing/calls/room_test_support.h"

namespace doridoraz::roomtest {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The queue label that both of start's debug lines must carry, showing that start's work runs on
// the room's own queue and not on the caller's thread.
constexpr char kStartQueue[] = "videridoz.udu.audioRoomStartQueue";

// An audio room driven as the service core drives it, with a delegate that records "connected" and
// "stopped <code> <text>", each with "main=<0|1>".
class AudioRoomTest : public RoomTest {
 protected:
  AudioRoomTest() {
    delegate_->onRoomConnected = [this](const std::shared_ptr<AudioRoom>& room) {
      record(room, "connected");
    };
    delegate_->onAudioStoppped_withCode_andMsg = [this](const std::shared_ptr<AudioRoom>& room, int64_t code,
                                                       const std::string& message) {
      record(room, "stopped " + std::to_string(code) + " " + message);
    };
    // Installed only after both callbacks are filled in; the fixture keeps delegate_ alive for the
    // whole test.
    room_->setDelegate(delegate_);
  }

  void record(const std::shared_ptr<AudioRoom>& room, const std::string& event) {
    // A callback for a room other than room_ gains " (another room)", so a stray event from the
    // second room some tests make would show in events_. The thread tag comes last, e.g.
    // "connected main=1".
    events_.push_back(event + (room == room_ ? "" : " (another room)") + (isMainThread() ? " main=1" : " main=0"));
  }

  // Starts the room and plays the service core's part up to the conversation: the channel id answer (state 2),
  // then the join with the own participant listed first (state 3).
  void startAndConnect() {
    // Runs start's queued work first, so the room has asked for the channel before the answer
    // below arrives.
    room_->start();
    env_.runUntilIdle();
    room_->setChannelId("CH-1");
    // State first, then the handler: the handler acts on the state the room already holds, here
    // logging the media-negotiation line that the first test counts.
    room_->setMultiRoomState(Room::kStateMediaNegotiation);
    room_->handleAudioRoomStateWithErrorCode_errorMessage_withParticipant(0, "", std::nullopt);
    // Copied out before the update so that the list holds exactly the room's own participant,
    // which the first test compares with getRoomParticipants.
    const Participant self = *room_->mySelf();
    room_->updateParticipantsArray([&](std::optional<std::vector<Participant>>& members) {
      members.emplace(std::vector<Participant>{self});
    });
    room_->setMultiRoomState(Room::kStateInConversation);
    room_->handleAudioRoomStateWithErrorCode_errorMessage_withParticipant(0, "", std::nullopt);
    // Delivers the connected callback, which the room posts to the main queue.
    env_.runUntilIdle();
  }

  // A fresh room per test; its id is what the channel-id request must carry as customRoomId.
  std::shared_ptr<AudioRoom> room_ = makeAudioRoom("room-1");
  std::shared_ptr<AudioRoomDelegate> delegate_ = std::make_shared<AudioRoomDelegate>();
  Strings events_;
};

TEST_F(AudioRoomTest, StartAsksForTheChannelOnItsOwnQueueAndConnectsWhenJoined) {
  // Logged once, when the fixture constructs room_, before any start.
  EXPECT_EQ(1u, countLogged("debug", "AudioRoom，new了一个新对象"));
  room_->start();
  // Nothing runs on the caller's thread.
  EXPECT_EQ(Strings{}, host_->services());
  // The state is still new right after start: the move to connecting-signalling happens on the
  // start queue.
  EXPECT_EQ(Room::kStateNew, room_->multiRoomState());
  env_.runUntilIdle();

  // The set-up watchdog starts on the start queue, and the engine is initialised there with
  // channel profile (2,0,1).
  EXPECT_EQ(Strings{"startSturnInfoTimer"}, host_->services());
  EXPECT_EQ((Strings{"initMediaEngine()", "setChannelProfile(2,0,1)"}),
            engineCallsNamed({"initMediaEngine", "setChannelProfile"}));
  EXPECT_EQ(Room::kStateConnectingSignaling, room_->multiRoomState());
  for (const char* line : {"AudioRoom开始加入频道", "AudioRoom，正在连接信令"}) {
    const auto logged = linesLogged("debug", line);
    ASSERT_EQ(1u, logged.size()) << line;
    EXPECT_EQ(kStartQueue, logged[0].queue);
    EXPECT_FALSE(logged[0].onMain);
  }
  const auto requests = publishedOfType("cs_get_channel_id");
  ASSERT_EQ(1u, requests.size());
  const Json::Value& body = requests[0]["body"];
  EXPECT_EQ("multiAudio", body["doridoRazType"].asString());
  EXPECT_EQ("room-1", body["customRoomId"].asString());
  EXPECT_EQ(room_->sid(), body["uuid"].asString());
  // The audio room's request carries no mcuTemplateCode field.
  EXPECT_FALSE(body.isMember("mcuTemplateCode"));

  startAndConnect();
  EXPECT_EQ(1u, countLogged("debug", "AudioRoom，正在媒体协商"));
  EXPECT_EQ(1u, countLogged("debug", "AudioRoom，聊天中！"));
  // Joining cancels the watchdog and routes audio to the earpiece (audioSpeakerIsOn(0)); connected
  // is reported once, on the main thread.
  EXPECT_EQ((Strings{"startSturnInfoTimer", "cancelSturnTimer"}), host_->services());
  EXPECT_EQ(Strings{"audioSpeakerIsOn(0)"}, device_->requests());
  EXPECT_EQ(Strings{"connected main=1"}, events_);
  EXPECT_EQ(std::vector<Participant>{*room_->mySelf()}, room_->getRoomParticipants());

  // Three seconds later the permission is checked and found.
  EXPECT_EQ(0, device_->permissionChecks());
  // The check is delayed three seconds from the join (the microphone test pins it between 2999 ms
  // and 3000 ms), and connected is not reported again.
  env_.fastForwardBy(3s);
  EXPECT_EQ(1, device_->permissionChecks());
  EXPECT_TRUE(room_->macPhonePermissionIsOK());
  EXPECT_EQ(Strings{"connected main=1"}, events_);
}

TEST_F(AudioRoomTest, StopTearsTheRoomDownOnceAndReturnsTheService) {
  startAndConnect();
  room_->stop();
  // The permission check armed at the connection comes after the stop.
  device_->setMicrophone(false);
  // On the caller's thread, before any queue runs.
  EXPECT_EQ(Room::kStateDestroyed, room_->multiRoomState());
  EXPECT_EQ(1u, countLogged("debug", "AudioRoom，多方音频通话销毁"));
  EXPECT_EQ(-1, host_->internetQuality());
  EXPECT_EQ(0, host_->listVersion());
  EXPECT_EQ(2, host_->rtcState());
  EXPECT_FALSE(UserDefaults::standard().stringForKey("norvel_sid_str"));
  EXPECT_EQ((Strings{"startSturnInfoTimer", "cancelSturnTimer", "cancelSturnTimer"}), host_->services());
  EXPECT_EQ(Strings{"connected main=1"}, events_);

  // After the queues run, the stopped event with code 2000000 has arrived on the main thread and
  // deinitVexoSDK has been called.
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"connected main=1", "stopped 2000000 您已主动离开房间！ main=1"}), events_);
  EXPECT_EQ((Strings{"startSturnInfoTimer", "cancelSturnTimer", "cancelSturnTimer", "deinitVexoSDK"}),
            host_->services());

  // The room's pending channel-id request was forgotten: it is not sent again.
  env_.fastForwardBy(5s);
  EXPECT_EQ(1u, publishedOfType("cs_get_channel_id").size());

  // A second stop and a late join do nothing either.
  room_->stop();
  // A join after the stop must neither report connected again nor start a permission check. With
  // the microphone now off, permissionChecks staying 0 below also shows that the check armed at
  // the join was dropped by the stop.
  room_->setMultiRoomState(Room::kStateInConversation);
  room_->handleAudioRoomStateWithErrorCode_errorMessage_withParticipant(0, "", std::nullopt);
  env_.fastForwardBy(5s);
  EXPECT_EQ((Strings{"connected main=1", "stopped 2000000 您已主动离开房间！ main=1"}), events_);
  EXPECT_EQ(Room::kStateDestroyed, room_->multiRoomState());
  EXPECT_EQ(0, device_->permissionChecks());
  EXPECT_EQ(1u, countLogged("debug", "AudioRoom，多方音频通话销毁"));
  // Still the four calls seen above: the second stop added no cancel or teardown.
  EXPECT_EQ(4u, host_->services().size());
  EXPECT_EQ(Strings{"audioSpeakerIsOn(0)"}, device_->requests());
}

TEST_F(AudioRoomTest, TheTeardownHandsOnTheConversationNumberTheRoomWasMadeUnder) {
  // Made under number 1 (the fake host's); the service core has begun a newer conversation by the time it ends.
  startAndConnect();
  // Raised after the room was made, so the teardown must pass the generation captured at creation
  // (1), not the current one (2).
  host_->setConversationGeneration(2);
  room_->stop();
  env_.runUntilIdle();
  EXPECT_EQ(std::vector<uint64_t>{1}, host_->deinitGenerations());
}

TEST_F(AudioRoomTest, StopsFromManyThreadsAtOnceTearDownOnce) {
  startAndConnect();
  std::vector<std::thread> stoppers;
  // Eight concurrent stops race for the teardown; exactly one stopped event, one destroy log line
  // and one deinitVexoSDK must come out.
  for (int i = 0; i < 8; ++i) {
    stoppers.emplace_back([this] { room_->stop(); });
  }
  for (auto& stopper : stoppers) {
    stopper.join();
  }
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"connected main=1", "stopped 2000000 您已主动离开房间！ main=1"}), events_);
  EXPECT_EQ(1u, countLogged("debug", "AudioRoom，多方音频通话销毁"));
  EXPECT_EQ((Strings{"startSturnInfoTimer", "cancelSturnTimer", "cancelSturnTimer", "deinitVexoSDK"}),
            host_->services());
}

TEST_F(AudioRoomTest, EmptyRoomIdEndsTheRoomAtOnceWithoutSettingAnythingUp) {
  // An empty room id is caught synchronously inside start, before any queue runs.
  room_->setRoomId("");
  room_->start();
  EXPECT_EQ(1u, countLogged("warn", "roomid为空，无法加入多方音频聊天室！"));
  EXPECT_EQ(Room::kStateDestroyed, room_->multiRoomState());
  env_.runUntilIdle();
  // The end is reported with code 2000111, on the main thread.
  EXPECT_EQ(Strings{"stopped 2000111 roomid为空 main=1"}, events_);
  // No watchdog, engine set-up or request; the teardown in full.
  EXPECT_EQ((Strings{"cancelSturnTimer", "deinitVexoSDK"}), host_->services());
  EXPECT_EQ(Strings{}, engineCallsNamed({"initMediaEngine", "setChannelProfile"}));
  EXPECT_TRUE(publishedOfType("cs_get_channel_id").empty());
  // Even this early end resets the rtc state to 2.
  EXPECT_EQ(2, host_->rtcState());
}

TEST_F(AudioRoomTest, ARoomStartsOnlyOnce) {
  room_->start();
  env_.runUntilIdle();
  // The second start is refused with the warning and adds no request, watchdog or engine set-up.
  room_->start();
  env_.runUntilIdle();
  EXPECT_EQ(1u, countLogged("warn", "AudioRoom，房间已开始或已结束，不能再次开始！"));
  EXPECT_EQ(1u, publishedOfType("cs_get_channel_id").size());
  EXPECT_EQ(Strings{"startSturnInfoTimer"}, host_->services());
  EXPECT_EQ(1u, engineCallsNamed({"initMediaEngine"}).size());

  // Nor does a room that has ended start again.
  auto ended = makeAudioRoom("room-2");
  // A room stopped before it ever started cannot be started. The warning count covers the whole
  // log, hence 2 with room_'s earlier refusal.
  ended->stop();
  ended->start();
  env_.runUntilIdle();
  EXPECT_EQ(2u, countLogged("warn", "AudioRoom，房间已开始或已结束，不能再次开始！"));
  // Still one request overall: room-2 sent none.
  EXPECT_EQ(1u, publishedOfType("cs_get_channel_id").size());
}

TEST_F(AudioRoomTest, ARoomFollowedByANewerConversationNeitherStartsNorStopsAgain) {
  // Marks the room as followed by a newer conversation without ending it; start is then refused
  // and the state stays new.
  makeStale(*room_, Staleness::kFollowed);
  expectIgnored([&] { room_->start(); }, "AudioRoom，房间已开始或已结束，不能再次开始！");
  EXPECT_EQ(Room::kStateNew, room_->multiRoomState());

  auto ended = makeAudioRoom("room-2");
  // Stopped first, so that the second stop meets a room that has both ended and been followed,
  // which is the case stop refuses.
  ended->stop();
  makeStale(*ended, Staleness::kFollowed);
  expectIgnored([&] { ended->stop(); }, "AudioRoom stop(): the room has ended, ignored");
}

TEST_F(AudioRoomTest, StopBeforeTheStartQueueRunsLeavesNothingSetUp) {
  // Stop lands while start's work is still queued; that work, when it runs, finds the room
  // destroyed and sets up nothing.
  room_->start();
  room_->stop();
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"stopped 2000000 您已主动离开房间！ main=1"}, events_);
  // Only the teardown's two services: the watchdog was never started.
  EXPECT_EQ((Strings{"cancelSturnTimer", "deinitVexoSDK"}), host_->services());
  EXPECT_EQ(Strings{}, engineCallsNamed({"initMediaEngine", "setChannelProfile"}));
  EXPECT_TRUE(publishedOfType("cs_get_channel_id").empty());
}

TEST_F(AudioRoomTest, MissingMicrophonePermissionEndsTheRoomThreeSecondsAfterConnecting) {
  // Denied before connecting, so the check three seconds after the join ends the room with
  // 2000130.
  device_->setMicrophone(false);
  startAndConnect();
  // One millisecond short of the delay: nothing has happened yet.
  env_.fastForwardBy(2999ms);
  EXPECT_EQ(Strings{"connected main=1"}, events_);
  env_.fastForwardBy(1ms);
  EXPECT_EQ((Strings{"connected main=1", "stopped 2000130 麦克风无权限，通话中断！ main=1"}), events_);
  EXPECT_FALSE(room_->macPhonePermissionIsOK());
  // The audio room does not look at the camera.
  EXPECT_EQ(1, device_->permissionChecks());
}

TEST_F(AudioRoomTest, AnEndFromTheServiceCoreIsReportedWithItsCodeOnce) {
  startAndConnect();
  // As the service core ends a room that was kicked out, then as the watchdog would.
  room_->setMultiRoomState(Room::kStateDestroyed);
  room_->handleAudioRoomStateWithErrorCode_errorMessage_withParticipant(2000112, "您已被踢出房间！", std::nullopt);
  room_->setMultiRoomState(Room::kStateDestroyed);
  room_->handleAudioRoomStateWithErrorCode_errorMessage_withParticipant(3110001, "通话建立连接超时，请稍后重试！",
                                                                        std::nullopt);
  room_->stop();
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"connected main=1", "stopped 2000112 您已被踢出房间！ main=1"}), events_);
}

}  // namespace
}  // namespace doridoraz::roomtest
