// Rooms end to end: alice is the façade here, on mock time, with her engine and global queues on threads of their
// own as outside tests, so that her main queue goes on while her engine waits for a leave's answer; bob is the
// example host in a process of his own. Both meet at the service emulator over the real broker with TLS, and their
// media engines are the stand-in engine. Alice's engine waits for a leave's answer longer than any step of the test;
// its leave guard runs on mock time.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/AudioRoom.h"
#include "engine/vexo_native_engine_impl.h"
#include "platform/app_bundle.h"
#include "platform/dispatch.h"
#include "testing/bridge/VEXOEngineKit_test_support.h"
#include "testing/service/DoridoRAZ_e2e_test_fixture.h"
#include "testing/service_emulator/emulator_commands.h"

namespace doridoraz {
namespace {

// Alice's room delegate: each callback as a line, marked "[off main] " when it did not come on the main queue.
class RoomLines {
 public:
  RoomLines() {
    delegate->onRoomConnected = [this](const std::shared_ptr<AudioRoom>& room) {
      add("onRoomConnected " + room->roomId());
    };
    delegate->onAudioStoppped_withCode_andMsg = [this](const std::shared_ptr<AudioRoom>& room, int64_t code,
                                                       const std::string& message) {
      add("onRoomStopped " + room->roomId() + " " + std::to_string(code) + " " + message);
    };
    delegate->onParticipantJoin_withParticipant = [this](const std::shared_ptr<Room>&, const Participant& p) {
      add("onParticipantJoin " + p.rtcId);
    };
  }
  std::vector<std::string> lines() const { return lines_.entries(); }
  bool has(const std::string& prefix, size_t count = 1) const { return lines_.startingWith(prefix).size() >= count; }

  const std::shared_ptr<AudioRoomDelegate> delegate = std::make_shared<AudioRoomDelegate>();

 private:
  void add(std::string line) { lines_.add((isMainThread() ? "" : "[off main] ") + std::move(line)); }

  kittest::Trace lines_;
};

class RoomSwitchEndToEndTest : public DoridoRAZEndToEndTest {
 protected:
  RoomSwitchEndToEndTest() : DoridoRAZEndToEndTest(true) {}
  ~RoomSwitchEndToEndTest() override {
    // The engine queue's last task, destroy's teardown, reports back to the main queue: mock time must still run
    // when it does.
    if (facade_ != nullptr) {
      facade_->destroy();
      EXPECT_TRUE(runUntil(env_, [&] { return facade_->vexoEngineKit() == nullptr; }));
      facade_ = nullptr;
    }
  }

  void SetUp() override {
    ASSERT_TRUE(emulator_);
    VexoNativeEngineOptions options;
    options.leaveAnswerWait = 60s;
    setVexoNativeEngineInstanceOptions(options);
    // The application folder holds the media engine's bundle.
    const std::string bundle = app_.file("Frameworks/VexoMediaEngine.framework");
    std::filesystem::create_directories(bundle);
    std::filesystem::create_symlink(DORIDORAZ_MEDIA_ENGINE_MODULE, bundle + "/VexoMediaEngine.so");
    ASSERT_TRUE(setAppBundleDirectory(app_.path()).ok());
    settingsFile_ = dir_.file("emulator.settings");
    ASSERT_TRUE(writeFileAtomically(settingsFile_, emulator_->settings().fileText()).ok());
    becomeAvailable("alice");
  }
  void TearDown() override {
    resetAppBundleDirectory();
    setVexoNativeEngineInstanceOptions({});
  }

  std::unique_ptr<ChildProgram> startHost(const std::string& user) {
    auto host = std::make_unique<ChildProgram>(
        buildProgramPath("examples/doridoraz-example-host"),
        std::vector<std::string>{"--user", user, "--settings-file", settingsFile_, "--data-root", dir_.file(user)});
    EXPECT_TRUE(awaitLine(*host, "onServiceAvailable"));
    return host;
  }
  // The next line of host that starts with prefix, while alice's main queue goes on running.
  std::optional<std::string> awaitLine(ChildProgram& host, const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto line = host.lineStartingWith(prefix, 5ms)) {
        return line;
      }
      runFor(env_, 5ms);
    }
    return std::nullopt;
  }
  bool awaitAlice(const std::string& prefix, size_t count = 1) {
    return runUntil(env_, [&] { return rooms_.has(prefix, count); });
  }
  // Alice's audio room roomId, started.
  std::shared_ptr<AudioRoom> startRoom(const std::string& roomId) {
    auto made = facade_->createAudioRoomWithRoomId_withExtendString(roomId, "");
    EXPECT_NE(nullptr, made);
    if (made) {
      made->setDelegate(rooms_.delegate);
      made->start();
    }
    return made;
  }
  // The engine messages of api that the service sent alice.
  size_t sentToAlice(const std::string& api) const {
    SeenFilter filter;
    filter.direction = SeenDirection::kSent;
    filter.messageType = api;
    filter.rtcId = "alice";
    filter.response = false;
    return emulator_->journal().count(filter);
  }
  std::string emulator(const std::string& command) { return runEmulatorCommand(*emulator_, command); }

  ScopedTempDir app_;
  RoomLines rooms_;
  std::string settingsFile_;
};

// Alice stops her room and at once starts the room bob is in, and stops that one too as soon as it has its channel,
// while her engine still waits for the answer to the first room's leave: each stop is heard at once, she never
// joins bob's room (he never sees her, the service lists him alone), and her next room connects once the leave is
// given up.
TEST_F(RoomSwitchEndToEndTest, ARoomStoppedWhileTheLastOneStillLeavesJoinsNothingAndTheNextOneConnects) {
  auto bob = startHost("bob");
  bob->write("room audio room-b");
  ASSERT_TRUE(awaitLine(*bob, "onRoomConnected"));
  ASSERT_TRUE(awaitLine(*bob, "onPlayModeChanged"));
  auto first = startRoom("room-a");
  ASSERT_TRUE(awaitAlice("onRoomConnected room-a"));
  EXPECT_EQ("ok", emulator("engine_reply leaveChannel silent once"));

  first->stop();
  auto second = startRoom("room-b");
  ASSERT_NE(nullptr, second);
  ASSERT_TRUE(runUntil(env_, [&] {
    return second->multiRoomState() == Room::kStateMediaNegotiation && !received("leaveChannel").empty();
  }));
  second->stop();
  ASSERT_TRUE(awaitAlice("onRoomStopped room-b"));
  EXPECT_EQ((Lines{"onRoomConnected room-a", "onRoomStopped room-a 2000000 您已主动离开房间！",
                   "onRoomStopped room-b 2000000 您已主动离开房间！"}),
            rooms_.lines());
  // All this while her engine waits: the service has not answered her leave.
  EXPECT_EQ(0u, sentToAlice("leaveChannel"));
  EXPECT_EQ(1u, received("leaveChannel").size());

  advance(16s);
  auto third = startRoom("room-c");
  ASSERT_NE(nullptr, third);
  ASSERT_TRUE(awaitAlice("onRoomConnected room-c"));
  EXPECT_EQ(Room::kStateInConversation, third->multiRoomState());
  const std::optional<std::string> roomB = emulator_->roomChannel("room-b");
  ASSERT_TRUE(roomB.has_value());
  EXPECT_EQ(std::vector<std::string>{"bob"}, emulator_->channelMembers(*roomB));
  EXPECT_EQ("roomMembers bob", bob->command("room members").value_or(""));
  for (const std::string& line : bob->seen()) {
    EXPECT_NE("onParticipantJoin alice", line);
  }
  // She asked to join room-a's channel and room-c's, never room-b's.
  EXPECT_EQ(2u, received("joinChannel").size());

  third->stop();
  ASSERT_TRUE(awaitAlice("onRoomStopped room-c"));
  bob->write("quit");
  EXPECT_EQ(0, bob->stop(0));
}

}  // namespace
}  // namespace doridoraz
