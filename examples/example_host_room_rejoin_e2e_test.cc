// A room member whose process is killed comes back: three example hosts, each a process of its own, against the
// service emulator.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>

#include "examples/example_host_test_fixture.h"

namespace doridoraz {
namespace {

using ExampleHostRoomRejoinTest = ExampleHostTest;

// Carol's process is killed in the middle of the room and started again, and she joins the room once more: the
// others list her once, her new session in place of the old one (they hear the old one leave, then the new one
// join), and she lists everyone once.
TEST_F(ExampleHostRoomRejoinTest, AMemberWhoseProcessDiedAndWhoJoinsAgainIsListedOnce) {
  auto alice = startHost("alice");
  auto bob = startHost("bob");
  auto carol = startHost("carol");
  alice->write("room audio room-1");
  expectLine(*alice, "onRoomConnected");
  bob->write("room audio room-1");
  expectLine(*bob, "onRoomConnected");
  expectLine(*alice, "onParticipantJoin bob");
  carol->write("room audio room-1");
  expectLine(*carol, "onRoomConnected");
  expectLine(*alice, "onParticipantJoin carol");
  expectLine(*bob, "onParticipantJoin carol");

  EXPECT_EQ(std::nullopt, carol->stop(SIGKILL));
  carol = startHost("carol");
  carol->write("room audio room-1");
  expectLine(*carol, "onRoomConnected");
  expectLine(*carol, "onPlayModeChanged 2");
  for (ChildProgram* host : {alice.get(), bob.get()}) {
    expectLine(*host, "onParticipant", "onParticipantLeave carol");
    expectLine(*host, "onParticipant", "onParticipantJoin carol");
  }
  EXPECT_EQ("roomMembers alice,bob,carol", alice->command("room members"));
  EXPECT_EQ("roomMembers bob,alice,carol", bob->command("room members"));
  const std::optional<std::string> carolsMembers = carol->command("room members");
  EXPECT_TRUE(carolsMembers == "roomMembers carol,alice,bob" || carolsMembers == "roomMembers carol,bob,alice")
      << carolsMembers.value_or("(none)");

  // Her new session leaves as any member does.
  carol->write("room stop");
  expectLine(*carol, "onRoomStopped 2000000 您已主动离开房间！");
  expectLine(*alice, "onParticipant", "onParticipantLeave carol");
  EXPECT_EQ("roomMembers alice,bob", alice->command("room members"));
  for (ChildProgram* host : {alice.get(), bob.get(), carol.get()}) {
    host->write("quit");
    EXPECT_EQ(0, host->stop(0));
  }
}

}  // namespace
}  // namespace doridoraz
