// The façade's rooms on mock time over fake broker sessions, with the engine kit over a mock native engine: a room
// that ends and the next room that starts at once, and the engine work each one's teardown may still do.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/VexoManager.h"
#include "calls/AudioRoom.h"
#include "calls/ConversationHost.h"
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

  // An audio room started and joined to channelId.
  std::shared_ptr<AudioRoom> joinedRoom(const std::string& roomId, const std::string& channelId) {
    auto room = facade_.createAudioRoomWithRoomId_withExtendString(roomId, "");
    EXPECT_NE(nullptr, room);
    if (!room) {
      return nullptr;
    }
    room->start();
    step();
    answerChannelId(channelId);
    step();
    EXPECT_TRUE(log_->waitFor("joinChannel " + channelId));
    return room;
  }

  static inline VexoNativeEngine* engine_ = nullptr;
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

}  // namespace
}  // namespace doridoraz
