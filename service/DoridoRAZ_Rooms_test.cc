// The façade's rooms on mock time over fake broker sessions, with the engine kit over a mock native engine: a room
// that ends and the next room that starts at once, and the engine work each one's teardown may still do.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "calls/AudioRoom.h"
#include "calls/ConversationHost.h"
#include "testing/service/DoridoRAZ_conversation_fixture.h"

namespace doridoraz {
namespace {

using DoridoRAZRoomsTest = DoridoRAZConversationTest;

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

}  // namespace
}  // namespace doridoraz
