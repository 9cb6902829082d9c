// The façade refuses ids longer than the service issues at once, with the code that each operation uses for a bad
// id and a text that names the length, before it logs, files or sends them: sign-ins, calls, rooms and the targets
// of custom messages.

#include "service/id_bound.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calls/Room.h"
#include "platform/json_text.h"
#include "testing/service/DoridoRAZ_conversation_fixture.h"

namespace doridoraz {
namespace {

using Lines = std::vector<std::string>;

class IdBoundTest : public DoridoRAZConversationTest {
 protected:
  // Whether id went into a log line or a monitor record.
  bool idCopied(const std::string& id) const {
    if (!logs_->linesContaining(id).empty()) {
      return true;
    }
    for (const RecordingServiceMonitor::Record& record : monitor_->records()) {
      if (compactJsonText(record.userInfo).value_or("").find(id) != std::string::npos ||
          record.calleePhoneNumber == id || record.calleeShowNumber == id) {
        return true;
      }
    }
    return false;
  }
  // "made" for a call or room that was made (then ended), else what the hosts of the calls and rooms heard.
  Lines outcome(bool made) {
    // A room ended at its creation is heard of only through the façade's room.
    if (auto room = facade_.audioRoom()) {
      room->setDelegate(audioRoomDelegate_);
    }
    if (auto room = facade_.videoRoom()) {
      room->setDelegate(videoRoomDelegate_);
    }
    step();
    if (!made) {
      return heard();
    }
    endConversation();
    heard();
    return {"made"};
  }
  // "made" when the message went out, else its outcome without its sequence.
  Lines sendTo(const std::string& target) {
    const size_t sent = published_.ofType("cs_custom_message_send").size();
    facade_.sendCustomMessageWithTargetRtcId_content(target, "hi");
    step();
    if (published_.ofType("cs_custom_message_send").size() > sent) {
      return {"made"};
    }
    const Lines outcomes = host_.linesStartingWith("sent ");
    if (outcomes.empty()) {
      return {};
    }
    const std::string& last = outcomes.back();
    return {last.substr(last.find(' ', 5) + 1)};
  }
};

TEST_F(IdBoundTest, CalleesNumbersRoomsAndMessageTargetsOver256BytesAreRefusedAtOnce) {
  becomeAvailable();
  struct Case {
    const char* name;
    std::function<Lines(const std::string& id)> use;
    // What the host hears of an id of 257 bytes.
    std::string refusal;
  };
  const Case kCases[] = {
      {"internet callee",
       [&](const std::string& id) {
         return outcome(facade_.createVoipCall_cancleFlag_withExtendString({"bob", id}, 0, "") != nullptr);
       },
       "call stopped 2000101 VOIP号码长度为257字节，超过256字节！"},
      {"video callee",
       [&](const std::string& id) {
         return outcome(facade_.createVideoCall_cancleFlag_withExtendString({id}, 0, "") != nullptr);
       },
       "call stopped 2000101 VOIP号码长度为257字节，超过256字节！"},
      {"telephone number",
       [&](const std::string& id) {
         return outcome(facade_.createPstnCall_andCalleeShowNumber_customLine_andServerRecordEnabled_withExtendString(
                            id, "010", "", false, "") != nullptr);
       },
       "call stopped 2000101 PSTN号码长度为257字节，超过256字节！"},
      {"telephone number shown",
       [&](const std::string& id) {
         return outcome(facade_.createPstnCall_andCalleeShowNumber_customLine_andServerRecordEnabled_withExtendString(
                            "139", id, "", false, "") != nullptr);
       },
       "call stopped 2000101 PSTN显示号码长度为257字节，超过256字节！"},
      {"call-centre number",
       [&](const std::string& id) {
         return outcome(facade_.createCenterCall_andCalleeShowNumber_withExtendString(id, "010", "") != nullptr);
       },
       "call stopped 2000101 CallCenter号码长度为257字节，超过256字节！"},
      {"call-centre number shown",
       [&](const std::string& id) {
         return outcome(facade_.createCenterCall_andCalleeShowNumber_withExtendString("400", id, "") != nullptr);
       },
       "call stopped 2000101 CallCenter显示号码长度为257字节，超过256字节！"},
      {"audio room",
       [&](const std::string& id) {
         return outcome(facade_.createAudioRoomWithRoomId_withExtendString(id, "") != nullptr);
       },
       "audio room stopped 2000111 roomid长度为257字节，超过256字节！"},
      {"video room",
       [&](const std::string& id) {
         return outcome(facade_.createVideoRoomWithRoomId_withExtendString(id, "") != nullptr);
       },
       "video room stopped 2000111 roomid长度为257字节，超过256字节！"},
      {"custom message target", [&](const std::string& id) { return sendTo(id); },
       "failed 2000120 自定义消息目标rtcId长度为257字节，超过256字节！"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lines{"made"}, c.use(std::string(kMaxIdBytes, 'a')));
    const std::string id(kMaxIdBytes + 1, 'b');
    EXPECT_EQ(Lines{c.refusal}, c.use(id));
    EXPECT_FALSE(idCopied(id));
    EXPECT_EQ(2, facade_.rtcState());
  }
}

TEST_F(IdBoundTest, SignInIdsOver256BytesAreRefusedAtOnce) {
  holdTokens_ = true;
  struct Case {
    const char* name;
    std::function<void(const std::string& id)> signIn;
    // The start of the info line of a sign-in that goes ahead, and the error line of the refusal.
    std::string accepted;
    std::string refusal;
    // Whether the refusal files a sign-in record.
    bool filed;
  };
  const Case kCases[] = {
      {"user id", [&](const std::string& id) { facade_.initWithRtcId(id); }, "initWithRtcId, rtcId = ",
       "initWithRtcId，rtcId长度为257字节，超过256字节！", true},
      {"custom id", [&](const std::string& id) { facade_.initWithCustomId(id); }, "initWithCustomId, customId = ",
       "initWithCustomId，customId长度为257字节，超过256字节！", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int64_t state = facade_.rtcState();
    const std::string rtcId = facade_.rtcIdString();
    const int requests = tokenRequests_;
    const size_t records = monitor_->recordsOfType(4).size();
    const std::string id(kMaxIdBytes + 1, 'b');
    c.signIn(id);
    step();
    EXPECT_EQ(state, facade_.rtcState());
    EXPECT_EQ(rtcId, facade_.rtcIdString());
    EXPECT_EQ(requests, tokenRequests_);
    const auto refusals = logs_->linesContaining(c.refusal);
    ASSERT_EQ(1u, refusals.size());
    EXPECT_EQ("error", refusals[0].level);
    const auto filed = monitor_->recordsOfType(4);
    ASSERT_EQ(records + (c.filed ? 1 : 0), filed.size());
    if (c.filed) {
      EXPECT_EQ(0, filed.back().userInfo["resultCode"].asInt64());
      EXPECT_EQ(c.refusal, filed.back().userInfo["resultMsg"].asString());
    }
    EXPECT_FALSE(idCopied(id));

    const std::string longest(kMaxIdBytes, 'a');
    c.signIn(longest);
    step();
    EXPECT_EQ(1u, logs_->linesContaining(c.accepted + longest).size());
  }
}

}  // namespace
}  // namespace doridoraz
