// Video calls between two example hosts, each a process of its own, against the service emulator.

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

class ExampleHostVideoCallTest : public ExampleHostTest {
 protected:
  // The "cs_rtc_mode" requests that the service sent to user, as their modes.
  std::vector<std::string> modesSentTo(const std::string& user, size_t count) {
    SeenFilter filter;
    filter.direction = SeenDirection::kSent;
    filter.messageType = "cs_rtc_mode";
    filter.rtcId = user;
    filter.response = false;
    EXPECT_TRUE(emulator_->journal().waitFor(filter, count, 10s));
    std::vector<std::string> modes;
    for (const SeenMessage& message : emulator_->journal().messages(filter)) {
      modes.push_back(message.body().get("mode", "").asString());
    }
    return modes;
  }

  // Alice calls bob with video and bob answers; both are connected.
  void connectVideoCall(ChildProgram& alice, ChildProgram& bob) {
    alice.write("videocall bob");
    ASSERT_TRUE(awaitLine(bob, "onReceivingVideoCall alice"));
    bob.write("answer");
    ASSERT_TRUE(awaitLine(alice, "onCallAnswered"));
    ASSERT_TRUE(awaitLine(bob, "onCallConnected"));
  }

};

TEST_F(ExampleHostVideoCallTest, CameraAndAudioOnlySwitchesReachThePeer) {
  auto alice = startHost("alice");
  auto bob = startHost("bob");
  // Without a video call there is no camera to switch.
  alice->write("camera off");
  expectLine(*alice, "error", "error no video call");
  connectVideoCall(*alice, *bob);

  // Alice's camera off and on: bob's call hears that the peer's video went and came back.
  alice->write("camera off");
  expectLine(*bob, "onMediaModeChanged", "onMediaModeChanged 1");
  alice->write("camera on");
  expectLine(*bob, "onMediaModeChanged", "onMediaModeChanged 0");

  // Audio only: alice stops her video and asks bob, through the service, to stop his; each hears of the other.
  alice->write("audioonly on");
  EXPECT_EQ(std::vector<std::string>{"audio"}, modesSentTo("bob", 1));
  expectLine(*bob, "onMediaModeChanged", "onMediaModeChanged 1");
  expectLine(*alice, "onMediaModeChanged", "onMediaModeChanged 1");
  alice->write("audioonly off");
  EXPECT_EQ((std::vector<std::string>{"audio", "video"}), modesSentTo("bob", 2));
  expectLine(*bob, "onMediaModeChanged", "onMediaModeChanged 0");
  expectLine(*alice, "onMediaModeChanged", "onMediaModeChanged 0");
  // Nothing was asked of alice's side.
  EXPECT_EQ(std::vector<std::string>{}, modesSentTo("alice", 0));

  bob->write("hangup");
  expectLine(*bob, "onCallStopped", "onCallStopped 2000000 您已主动挂断！");
  expectLine(*alice, "onCallStopped", "onCallStopped 2000099 您已被挂断！");
  for (ChildProgram* host : {alice.get(), bob.get()}) {
    host->write("quit");
    EXPECT_EQ(0, host->stop(0));
  }
}

TEST_F(ExampleHostVideoCallTest, ARefusedVideoCallStopsItsRingToneAtOnce) {
  auto alice = startHost("alice");
  auto bob = startHost("bob");
  alice->write("videocall bob");
  ASSERT_TRUE(awaitLine(*bob, "onReceivingVideoCall alice"));
  bob->write("tone");
  expectLine(*bob, "tone", "tone 1");
  // The refusal stops the tone at once: the next command finds it silent, whether or not the end of the call, which
  // comes back through the service, has been heard by then.
  bob->write("hangup");
  bob->write("tone");
  expectLinesInAnyOrder(*bob, {"tone 0", "onCallStopped 2000106 您已拒接通话！"});
  expectLine(*alice, "onCallStopped", "onCallStopped 2000106 对方拒接电话！");
  for (ChildProgram* host : {alice.get(), bob.get()}) {
    host->write("quit");
    EXPECT_EQ(0, host->stop(0));
  }
}

}  // namespace
}  // namespace doridoraz
