// Rooms of three example hosts, each a process of its own, against the service emulator.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "examples/example_host_test_fixture.h"
#include "testing/service_emulator/emulator_test_client.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

class ExampleHostRoomTest : public ExampleHostTest {
 protected:
  size_t requestsOf(const std::string& type) {
    SeenFilter filter;
    filter.direction = SeenDirection::kReceived;
    filter.messageType = type;
    filter.response = false;
    return emulator_->journal().count(filter);
  }

};

TEST_F(ExampleHostRoomTest, ThreeUsersMeetMuteRemoveAndLeaveInAnAudioRoom) {
  auto alice = startHost("alice");
  auto bob = startHost("bob");
  auto carol = startHost("carol");

  alice->write("room audio room-1");
  expectLine(*alice, "onRoomConnected");
  // Connected, each turns to the earpiece.
  expectLine(*alice, "onPlayModeChanged 2");
  EXPECT_TRUE(emulator_->roomChannel("room-1").has_value());
  bob->write("room audio room-1");
  expectLine(*bob, "onRoomConnected");
  expectLine(*bob, "onPlayModeChanged 2");
  expectLine(*alice, "onParticipantJoin bob");
  carol->write("room audio room-1");
  expectLine(*carol, "onRoomConnected");
  expectLine(*carol, "onPlayModeChanged 2");
  expectLine(*alice, "onParticipantJoin carol");
  expectLine(*bob, "onParticipantJoin carol");
  // Everyone's members: itself first, then the others as they came.
  EXPECT_EQ("roomMembers alice,bob,carol", alice->command("room members"));
  EXPECT_EQ("roomMembers bob,alice,carol", bob->command("room members"));
  // The members already there reach the joiner as a set: their order is not kept.
  const std::optional<std::string> carolsMembers = carol->command("room members");
  EXPECT_TRUE(carolsMembers == "roomMembers carol,alice,bob" || carolsMembers == "roomMembers carol,bob,alice")
      << carolsMembers.value_or("(none)");

  // Alice switches bob's audio off: every member hears that bob is muted.
  alice->write("room mute bob");
  for (ChildProgram* host : {alice.get(), bob.get(), carol.get()}) {
    expectLine(*host, "onParticipantMuted bob 1");
  }
  alice->write("room unmute bob");
  expectLine(*carol, "onParticipantMuted bob 0");

  // A user who is no member is not asked for: nothing goes to the service.
  alice->write("room remove dave");
  // Alice removes carol: carol's room ends with 2000112, the others see her leave.
  alice->write("room remove carol");
  expectLine(*carol, "onRoomStopped 2000112 您已被踢出房间！");
  expectLine(*alice, "onParticipantLeave carol");
  expectLine(*bob, "onParticipantLeave carol");
  EXPECT_EQ(1u, requestsOf("cs_remove_participant"));
  EXPECT_EQ("roomMembers alice,bob", alice->command("room members"));

  // Bob leaves; his second stop reports nothing more.
  bob->write("room stop");
  expectLine(*bob, "onRoomStopped 2000000 您已主动离开房间！");
  bob->write("room stop");
  expectLine(*alice, "onParticipantLeave bob");
  // Alice's microphone hears her speak: the engine counts her among the active speakers.
  alice->write("room speak on");
  expectLine(*alice, "onParticipantSpeaking alice");
  alice->write("room speak off");
  alice->write("room stop");
  expectLine(*alice, "onRoomStopped 2000000 您已主动离开房间！");
  EXPECT_EQ("error unknown command: ping", bob->command("ping"));
  size_t bobStops = 0;
  for (const std::string& line : bob->seen()) {
    bobStops += line.rfind("onRoomStopped", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(1u, bobStops);

  // A room without an id ends at once.
  alice->write("room audio");
  expectLine(*alice, "onRoomStopped 2000111 roomid为空");
  for (ChildProgram* host : {alice.get(), bob.get(), carol.get()}) {
    host->write("quit");
    EXPECT_EQ(0, host->stop(0));
  }
}

// A member whose room has ended (stopped, or removed by another member) starts the next room at once, while the
// ended room's teardown may still be on its way to the engine: the new room connects.
TEST_F(ExampleHostRoomTest, AMemberWhoseRoomEndedJoinsTheNextRoom) {
  auto alice = startHost("alice");
  auto carol = startHost("carol");
  alice->write("room audio room-1");
  expectLine(*alice, "onRoomConnected");
  carol->write("room audio room-1");
  expectLine(*carol, "onRoomConnected");
  expectLine(*alice, "onParticipantJoin carol");
  alice->write("room remove carol");
  expectLine(*carol, "onRoomStopped 2000112 您已被踢出房间！");
  alice->write("room stop");
  expectLine(*alice, "onRoomStopped 2000000 您已主动离开房间！");
  for (ChildProgram* host : {alice.get(), carol.get()}) {
    host->write("room audio room-2");
    expectLine(*host, "onRoomConnected");
  }
  for (ChildProgram* host : {alice.get(), carol.get()}) {
    host->write("room stop");
    expectLine(*host, "onRoomStopped 2000000 您已主动离开房间！");
    host->write("quit");
    EXPECT_EQ(0, host->stop(0));
  }
}

// The library's own device manager serves the room: it turns to the earpiece when the room connects, and the room
// hears of headphones plugged in and pulled out of the host's audio session.
TEST_F(ExampleHostRoomTest, ARoomTakesTheEarpieceAndHearsHeadphonesComeAndGo) {
  auto alice = startHost("alice");
  alice->write("room audio room-1");
  expectLine(*alice, "onRoomConnected");
  expectLine(*alice, "onPlayModeChanged", "onPlayModeChanged 2");
  alice->write("room headphones in");
  expectLine(*alice, "onPlayModeChanged", "onPlayModeChanged 0");
  alice->write("room headphones out");
  expectLine(*alice, "onPlayModeChanged", "onPlayModeChanged 2");
  alice->write("room stop");
  expectLine(*alice, "onRoomStopped 2000000 您已主动离开房间！");
  alice->write("quit");
  EXPECT_EQ(0, alice->stop(0));
}

TEST_F(ExampleHostRoomTest, AVideoRoomAsksForItsLayoutAndTakesItsMembersChanges) {
  auto alice = startHost("alice");
  auto bob = startHost("bob");
  alice->write("room video studio");
  expectLine(*alice, "onRoomConnected");
  // The engine asked for the mixed picture's view while joining.
  EXPECT_EQ("onCreateRenderVideoView", alice->seen().at(alice->seen().size() - 2));
  // The channel request carried the default template and the mixed video's size.
  std::optional<RoomLayout> layout = emulator_->roomLayout("studio");
  ASSERT_TRUE(layout);
  EXPECT_EQ("system_grid_a_1x1", layout->templateCode);
  EXPECT_EQ(368, layout->width);
  EXPECT_EQ(640, layout->height);

  bob->write("room video studio");
  expectLine(*bob, "onRoomConnected");
  expectLine(*alice, "onParticipantJoin bob");
  alice->write("room template system_grid_b_2x2");
  alice->write("room main bob,alice");
  SeenFilter answered;
  answered.direction = SeenDirection::kSent;
  answered.messageType = "cs_main_participants";
  answered.response = true;
  ASSERT_TRUE(emulator_->journal().waitFor(answered, 1, 10s));
  layout = emulator_->roomLayout("studio");
  ASSERT_TRUE(layout);
  EXPECT_EQ("system_grid_b_2x2", layout->templateCode);
  ASSERT_EQ(2u, layout->mainParticipants.size());

  // Bob's camera off and on reaches alice's engine as the peer's camera.
  bob->write("room camera off");
  bob->write("room camera on");
  SeenFilter muted;
  muted.direction = SeenDirection::kSent;
  muted.messageType = "peerMutedLocal";
  muted.rtcId = "alice";
  muted.response = false;
  EXPECT_TRUE(emulator_->journal().waitFor(muted, 2, 10s));

  bob->write("room stop");
  expectLine(*bob, "onRoomStopped 2000000 您已主动离开房间！");
  expectLine(*alice, "onParticipantLeave bob");
  alice->write("quit");
  EXPECT_EQ(0, alice->stop(0));
  bob->write("quit");
  EXPECT_EQ(0, bob->stop(0));
}

}  // namespace
}  // namespace doridoraz
