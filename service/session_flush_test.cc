// The sign-out's wait for the broker, through the façade on mock time over a fake broker session and a recording
// engine: the engine's leave of a call that the sign-out ends goes out on the session before the session ends, and a
// broker that never acknowledges it holds the sign-out up for 1 s at most; what the session still receives meanwhile
// leaves nothing of the user behind.

#include "service/session_flush.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/VexoManager.h"
#include "calls/Call.h"
#include "platform/background_file.h"
#include "platform/data_root.h"
#include "service/receive_stores.h"
#include "signaling/RTCTool.h"
#include "signaling/VEXOTransport.h"
#include "testing/data_root_folder.h"
#include "testing/json_literal.h"
#include "testing/service/DoridoRAZ_conversation_fixture.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

struct FlushCase {
  const char* name;
  // The host stops the call just before it signs out, in the same turn of the main queue.
  bool stopFirst;
  // The broker acknowledges what it is sent.
  bool acknowledges;
};
void PrintTo(const FlushCase& c, std::ostream* out) { *out << c.name; }

class SessionFlushTest : public DoridoRAZConversationTest, public ::testing::WithParamInterface<FlushCase> {
 protected:
  bool sessionUp() const { return sessions_.last() != nullptr && sessions_.last()->connected(); }
};

TEST_P(SessionFlushTest, TheEnginesLeaveGoesOutBeforeTheSessionEnds) {
  const FlushCase& c = GetParam();
  becomeAvailable();
  std::shared_ptr<Call> call = ringingVoipCall({"bob"});
  ASSERT_NE(nullptr, call);
  engineHandsOverItsLeave(call->channelId().value_or(""));
  FakeMqttSession* session = sessions_.last();
  session->holdPublishAcknowledgements();
  if (c.stopFirst) {
    call->stop();
  }
  facade_.destroy();
  step();
  const auto leaves = published_.ofType("leaveChannel");
  ASSERT_EQ(1u, leaves.size());
  EXPECT_EQ(call->channelId().value_or("?"), leaves[0].message["body"]["channelId"].asString());
  EXPECT_TRUE(sessionUp());
  EXPECT_EQ(VEXOTransport::kStateRegistered, facade_.mqttState());
  EXPECT_EQ(1, facade_.rtcState());

  // What the session still receives meanwhile is the ended sign-in's: neither handled nor acknowledged.
  deliver(serviceRequest("cs_quit"));
  EXPECT_TRUE(published_.ofType("cs_quit", true).empty());
  EXPECT_EQ(Lines{"available"}, host_.lines());
  // Nor is an engine message once the engine is torn down, and no id of it is kept for the user who signed out.
  deliver(serviceRequest("peerJoinedChannel", Json::Value(Json::objectValue), "vexo_media"));
  EXPECT_TRUE(published_.ofType("peerJoinedChannel", true).empty());

  if (c.acknowledges) {
    session->acknowledgeHeldPublishes();
    step();
  } else {
    advance(999ms);
    EXPECT_TRUE(sessionUp());
    advance(1ms);
  }
  EXPECT_EQ(nullptr, sessions_.last());
  EXPECT_EQ(nullptr, RTCTool::shareInstance().mediaTransport());
  EXPECT_EQ(VEXOTransport::kStateClosed, facade_.mqttState());
  EXPECT_EQ(Lines{"available"}, host_.lines());
  advance(BackgroundFile::kDefaultWriteDelay);
  EXPECT_FALSE(std::filesystem::exists(foundFolder(cachesDirectory()) + "/" + ReceivedMessageIds::kFileName));
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionFlushTest,
                         ::testing::Values(FlushCase{"stop_then_destroy", true, true},
                                           FlushCase{"destroy_during_the_call", false, true},
                                           FlushCase{"never_acknowledged", true, false}),
                         [](const ::testing::TestParamInfo<FlushCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace doridoraz
