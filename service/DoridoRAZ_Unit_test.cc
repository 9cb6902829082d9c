// The façade's token and engine set-up on mock time, with the engine kit over a recording native engine: the user
// id a custom account's token names, and the token's invalid notice and failed refresh while a conversation runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/user_defaults.h"
#include "signaling/user_default_keys.h"
#include "testing/json_literal.h"
#include "testing/service/DoridoRAZ_conversation_fixture.h"

namespace doridoraz {
namespace {

using Lines = std::vector<std::string>;
using DoridoRAZUnitTest = DoridoRAZConversationTest;

// A custom account takes the user id its token names (vRtcId) for the engine and the stored id; the record of the
// token names the custom id. A user id sign-in keeps its own id whatever the token names.
TEST_F(DoridoRAZUnitTest, ACustomAccountTakesTheUserIdItsTokenNames) {
  struct Case {
    bool custom;
    std::string id;
    std::string vRtcId;
    std::string rtcId;
    std::optional<std::string> storedRtcId;
  };
  const Case cases[] = {
      {true, "cust-1", "v-42", "v-42", "v-42"},
      {true, "cust-2", "", "", std::nullopt},
      {false, "alice", "v-43", "alice", "alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    facade_.destroy();
    step();
    nextToken_ = tokenFor(c.id);
    if (!c.vRtcId.empty()) {
      nextToken_->setVRtcId(c.vRtcId);
    }
    if (c.custom) {
      facade_.initWithCustomId(c.id);
    } else {
      facade_.initWithRtcId(c.id);
    }
    step();
    EXPECT_EQ(c.rtcId, facade_.rtcIdString());
    EXPECT_EQ(c.storedRtcId, UserDefaults::standard().stringForKey(kLoginRtcIdKey));
    ASSERT_FALSE(log_->deviceIds().empty());
    EXPECT_EQ(c.rtcId, log_->deviceIds().back());
    const auto records = monitor_->recordsOfType(5);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(c.id, records.back().userInfo["userId"].asString());
    EXPECT_EQ(0, records.back().userInfo["resultCode"].asInt64());
  }
}

// How the token ends.
enum class TokenEnd {
  kInvalidNotice,
  kNotRenewed,
  // The link is lost and the broker refuses the reconnection's login.
  kLoginRefused,
};

struct TokenEndCase {
  const char* name;
  TokenEnd end;
  int conversation;  // 0 a call, 1 an audio room, 3 a video room
  const char* heard;
  const char* unavailable;
};
void PrintTo(const TokenEndCase& c, std::ostream* out) { *out << c.name; }

class DoridoRAZTokenEndTest : public DoridoRAZConversationTest, public ::testing::WithParamInterface<TokenEndCase> {};

// A token that the broker calls invalid, that cannot be renewed, or whose login the broker refuses, ends the running
// conversation with its own text and then the service.
TEST_P(DoridoRAZTokenEndTest, EndsTheConversationThenTheService) {
  const TokenEndCase& c = GetParam();
  becomeAvailable();
  std::shared_ptr<Call> call;
  if (c.conversation == 0) {
    call = startedVoipCall({"bob"});
  } else if (c.conversation == 1) {
    startedAudioRoom("room-1", "chan-r");
  } else {
    startedVideoRoom("room-1", "chan-r");
  }
  heard();
  switch (c.end) {
    case TokenEnd::kInvalidNotice:
      deliver(parseJsonLiteral(R"({"code": 1000104})"), "$SYS/tokenInvalidNotice");
      break;
    case TokenEnd::kNotRenewed:
      nextToken_ = nullptr;
      deliver(parseJsonLiteral("{}"), "$SYS/tokenExpireNotice");
      break;
    case TokenEnd::kLoginRefused:
      sessions_.setPrepare([](FakeMqttSession& session) {
        session.refuseNextConnect(MqttError{MqttErrorCode::kRefusedNotAuthorized, "not authorised", "not authorised"});
      });
      sessions_.last()->deliverEvent(MqttSessionEvent::kConnectionClosed);
      step();
      EXPECT_EQ(2, sessions_.madeCount());
      break;
  }
  EXPECT_EQ(Lines{c.heard}, heard());
  EXPECT_EQ(Lines{c.unavailable}, host_.linesStartingWith("unavailable"));
  EXPECT_EQ(1, facade_.rtcState());
  if (c.end == TokenEnd::kNotRenewed) {
    const auto records = monitor_->recordsOfType(1);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(1000103, records[0].userInfo["resultCode"].asInt64());
    EXPECT_EQ("Token更新失败！", records[0].userInfo["resultMsg"].asString());
    if (call) {
      EXPECT_EQ(call->channelId().value_or("?"), records[0].userInfo["channelId"].asString());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DoridoRAZTokenEndTest,
    ::testing::Values(TokenEndCase{"invalid during a call", TokenEnd::kInvalidNotice, 0,
                                   "call stopped 1000102 Token非法", "unavailable 1000104 Token非法，服务不可用！"},
                      TokenEndCase{"invalid during an audio room", TokenEnd::kInvalidNotice, 1,
                                   "audio room stopped 1000102 Token非法", "unavailable 1000104 Token非法，服务不可用！"},
                      TokenEndCase{"invalid during a video room", TokenEnd::kInvalidNotice, 3,
                                   "video room stopped 1000102 Token非法！", "unavailable 1000104 Token非法，服务不可用！"},
                      TokenEndCase{"not renewed during a call", TokenEnd::kNotRenewed, 0,
                                   "call stopped 1000103 Token更新失败！",
                                   "unavailable 1000103 Token更新失败，服务不可用！"},
                      TokenEndCase{"not renewed during an audio room", TokenEnd::kNotRenewed, 1,
                                   "audio room stopped 1000103 Token更新失败！",
                                   "unavailable 1000103 Token更新失败，服务不可用！"},
                      TokenEndCase{"not renewed during a video room", TokenEnd::kNotRenewed, 3,
                                   "video room stopped 1000103 Token更新失败！",
                                   "unavailable 1000103 Token更新失败，服务不可用！"},
                      TokenEndCase{"login refused during a call", TokenEnd::kLoginRefused, 0,
                                   "call stopped 1000102 Token非法", "unavailable 1000102 Token非法，服务不可用！"},
                      TokenEndCase{"login refused during an audio room", TokenEnd::kLoginRefused, 1,
                                   "audio room stopped 1000102 Token非法", "unavailable 1000102 Token非法，服务不可用！"},
                      TokenEndCase{"login refused during a video room", TokenEnd::kLoginRefused, 3,
                                   "video room stopped 1000102 Token非法！",
                                   "unavailable 1000102 Token非法，服务不可用！"}),
    [](const ::testing::TestParamInfo<TokenEndCase>& row) {
      std::string name = row.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

}  // namespace
}  // namespace doridoraz
