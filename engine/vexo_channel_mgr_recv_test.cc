// The channel manager's handling of received messages.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/vexo_channel_config.h"
#include "engine/vexo_channel_mgr.h"
#include "testing/engine/vexo_channel_mgr_test_support.h"

namespace doridoraz {
namespace {

// Starts partway through an object with the data member and closes the outer brace, so each test
// prepends api, errorCode and errorMsg.
constexpr const char* kJoinAnswerData = R"(
  "data": {
    "channelId": "ch-1",
    "channelConfig": {"outerBizId": "biz-9"},
    "turnServers": [
      {"address": "turn:198.51.100.7:3478", "username": "u1", "password": "p1"},
      {"address": "turn:198.51.100.8:3478", "username": "u2", "password": "p2"}
    ],
    "dynamicConfig": {"minBitrate": "200", "maxBitrate": "900", "fps": "15", "icrt": 3, "dapt": "0"},
    "userList": [{"userId": "bob"}, {"userId": "carol"}]
  }})";

// Runs the same answer with codes 0 and 2000 and expects relays, settings and user ids to be
// filled for both.
TEST_F(VexoChannelMgrTest, JoinAnswerCarriesRelaysSettingsAndUsers) {
  makeManagerJoinedTo("ch-1");
  // 2000 is a join with a warning, read like a plain join.
  for (const int code : {0, 2000}) {
    SCOPED_TRACE(code);
    // Cleared on each pass, so joins() holds only this pass's single call.
    handler_.clear();
    deliver(R"({"api": "joinChannel", "errorCode": )" + std::to_string(code) + R"(, "errorMsg": "note",)" +
            kJoinAnswerData);
    const auto joins = handler_.joins();
    ASSERT_EQ(1u, joins.size());
    EXPECT_EQ("ch-1", joins[0].channelId);
    EXPECT_EQ(code, joins[0].result);

    VexoChannelConfig expected;
    expected.errorMsg = "note";
    expected.outerBizId = "biz-9";
    expected.turnServers = {{"turn:198.51.100.7:3478", "u1", "p1"}, {"turn:198.51.100.8:3478", "u2", "p2"}};
    expected.userList = {"bob", "carol"};
    expected.media.minBitrate = 200;
    expected.media.maxBitrate = 900;
    // No startBitrate is given, so it is expected to equal maxBitrate, 900.
    expected.media.startBitrate = 900;
    expected.media.fps = 15;
    // The answer gives icrt as 3, and the test expects it as 3000.
    expected.media.icrt = 3000;
    expected.dapt = true;
    EXPECT_EQ(expected, joins[0].config);
  }
}

// Code 5 still returns 0, because a refused join is an accepted message. Only errorMsg and
// outerBizId arrive; the relays, settings and users in data are left at their defaults.
TEST_F(VexoChannelMgrTest, RefusedJoinAnswerCarriesOnlyItsTextAndBusinessId) {
  makeManagerJoinedTo("ch-1");
  EXPECT_EQ(0,
            mgr_->receiveMessage(parsedMessage(R"({"api": "joinChannel", "errorCode": 5, "errorMsg": "no such room",)" +
                                               std::string(kJoinAnswerData))));
  const auto joins = handler_.joins();
  ASSERT_EQ(1u, joins.size());
  EXPECT_EQ(5, joins[0].result);
  VexoChannelConfig expected;
  expected.errorMsg = "no such room";
  expected.outerBizId = "biz-9";
  EXPECT_EQ(expected, joins[0].config);
  // The answer ended the guard all the same.
  EXPECT_TRUE(logged("VexoChannelMgr::TimerJoinChannel thread stop"));
}

// One received message with the expected return, the handler calls, and a log line that must
// appear.
struct ChannelCheckCase {
  const char* message;
  int32_t result;
  std::vector<std::string> calls;
  const char* logLine;  // null: none expected
};

// Cases run in order against one manager joined to ch-1. A missing channelId reads as empty, so it
// fails the join check just as a wrong id does.
const ChannelCheckCase kChannelCheckCases[] = {
    {R"({"api": "joinChannel", "data": {"channelId": "ch-2"}})",
     VexoChannelMgr::kRefusedMessage,
     {},
     "VexoChannelMgr::onReceiveMessage receive error channelId ch-2, expect channelId ch-1\n"},
    {R"({"api": "joinChannel", "data": {}})",
     VexoChannelMgr::kRefusedMessage,
     {},
     "VexoChannelMgr::onReceiveMessage receive error channelId , expect channelId ch-1\n"},
    {R"({"api": "peerJoinedChannel", "data": {"channelId": "ch-2", "userInfo": {"userId": "bob"}}})",
     VexoChannelMgr::kRefusedMessage,
     {},
     "VexoChannelMgr::onReceiveMessage receive error channelId ch-2, expect channelId ch-1\n"},
    {R"({"api": "peerJoinedChannel", "data": {"channelId": "ch-1", "userInfo": {"userId": "bob"}}})",
     0,
     {"onUserJoinedChannel(ch-1, bob)"},
     nullptr},
    // No leave has been asked for yet: the expected channel is empty.
    {R"({"api": "leaveChannel", "data": {"channelId": "ch-1"}})",
     VexoChannelMgr::kRefusedMessage,
     {},
     "leaveChannel receive error channelId ch-1, expect channelId \n"},
    {R"({"api": "peerLeftChannel", "data": {"channelId": "ch-9", "userInfo": {"userId": "bob"}, "userStatus": 3}})",
     0,
     {"onUserLeftChannel(ch-9, bob, 3, )"},
     nullptr},
};

// The join guard is running throughout, since each refused join answer returns before stopping it.
TEST_F(VexoChannelMgrTest, AnswersMustBelongToTheChannelAskedAbout) {
  makeManagerJoinedTo("ch-1");
  for (const ChannelCheckCase& c : kChannelCheckCases) {
    SCOPED_TRACE(c.message);
    handler_.clear();
    EXPECT_EQ(c.result, mgr_->receiveMessage(parsedMessage(c.message)));
    EXPECT_EQ(c.calls, handler_.calls());
    if (c.logLine != nullptr) {
      EXPECT_TRUE(logged(c.logLine));
    }
  }
  // A refused answer leaves the guard running: the answer for the right channel still ends it.
  EXPECT_EQ(0, mgr_->receiveMessage(parsedMessage(R"({"api": "joinChannel", "data": {"channelId": "ch-1"}})")));
  EXPECT_TRUE(logged("VexoChannelMgr::TimerJoinChannel thread stop"));
}

struct PeerEventCase {
  const char* message;
  const char* call;
};

// Cases show the readers' conversions. data's own userId is ignored by peerJoinedChannel, which
// reads userInfo. mute 0 reads false and enable 1 reads true. A numeric channelId 7 becomes the
// text "7", a boolean userId becomes "true", and userStatus 3.9 truncates to 3.
const PeerEventCase kPeerEventCases[] = {
    {R"({"api": "peerJoinedChannel", "data": {"channelId": "ch-1", "userId": "not-here",
        "userInfo": {"userId": "bob"}}})",
     "onUserJoinedChannel(ch-1, bob)"},
    {R"({"api": "peerLeftChannel", "data": {"channelId": "ch-1", "userInfo": {"userId": "bob"}, "userStatus": 1,
        "ext": "x"}})",
     "onUserLeftChannel(ch-1, bob, 1, x)"},
    {R"({"api": "peerClosedChannel", "data": {"channelId": "ch-1", "status": 4, "closeReason": "idle",
        "ext": "y"}})",
     "onChannelClosed(ch-1, idle, 4, y)"},
    {R"({"api": "peerMutedLocal", "data": {"channelId": "ch-1", "userInfo": {"userId": "bob"}, "muteType": 2,
        "mute": true, "ext": "z"}})",
     "onUserMutedLocal(ch-1, bob, 2, true, z)"},
    {R"({"api": "peerMutedLocal", "data": {"channelId": "ch-1", "userInfo": {"userId": "bob"}, "muteType": 1,
        "mute": 0}})",
     "onUserMutedLocal(ch-1, bob, 1, false, )"},
    // The switched user is named directly in data, not in userInfo.
    {R"({"api": "peerSwitchedMedia", "data": {"channelId": "ch-1", "userId": "carol",
        "userInfo": {"userId": "bob"}, "type": 1, "enable": 1}})",
     "onUserSwitchedMedia(ch-1, carol, 1, true, )"},
    {R"({"api": "peerDisconnected", "data": {"channelId": "ch-1", "userInfo": {"userId": "bob"}, "ext": "w"}})",
     "onUserDisconnected(ch-1, bob, w)"},
    // Texts read from numbers and booleans.
    {R"({"api": "peerLeftChannel", "data": {"channelId": 7, "userInfo": {"userId": true}, "userStatus": 3.9}})",
     "onUserLeftChannel(7, true, 3, )"},
};

// Each message, delivered on its own, must give exactly one handler call in the expected formatted
// form.
TEST_F(VexoChannelMgrTest, PeerEventsBecomeOneHandlerCallEach) {
  makeManagerJoinedTo("ch-1");
  for (const PeerEventCase& c : kPeerEventCases) {
    SCOPED_TRACE(c.message);
    handler_.clear();
    deliver(c.message);
    EXPECT_EQ(std::vector<std::string>{c.call}, handler_.calls());
  }
}

// Fields missing from an entry read as empty. An empty or absent userList still produces a call
// with an empty list, so three deliveries give three lists.
TEST_F(VexoChannelMgrTest, UserListAnswerIsReportedEvenWhenEmpty) {
  makeManager();
  deliver(R"({"api": "queryChannelUserList", "data": {"channelId": "ch-1", "userList": [
      {"userId": "bob", "appkey": "k", "deviceId": "d", "networkType": "4G", "os": "Android", "osVersion": "13"},
      {"userId": "carol"}]}})");
  deliver(R"({"api": "queryChannelUserList", "data": {"channelId": "ch-1", "userList": []}})");
  deliver(R"({"api": "queryChannelUserList", "data": {"channelId": "ch-1"}})");

  const auto lists = handler_.userLists();
  ASSERT_EQ(3u, lists.size());
  ASSERT_EQ(2u, lists[0].size());
  EXPECT_EQ("k", lists[0][0].appkey);
  EXPECT_EQ("bob", lists[0][0].userId);
  EXPECT_EQ("d", lists[0][0].deviceId);
  EXPECT_EQ("4G", lists[0][0].networkType);
  EXPECT_EQ("Android", lists[0][0].os);
  EXPECT_EQ("13", lists[0][0].osVersion);
  EXPECT_EQ("carol", lists[0][1].userId);
  EXPECT_EQ("", lists[0][1].appkey);
  EXPECT_TRUE(lists[1].empty());
  EXPECT_TRUE(lists[2].empty());
}

// fps, dapt and mpbr are ignored. With startBitrate absent it follows maxBitrate (700); when given
// as "300" it is kept.
TEST_F(VexoChannelMgrTest, UpdateConfigReadsOnlyTheBitrates) {
  makeManager();
  deliver(R"({"api": "updateConfig", "data": {"dynamicConfig": {"minBitrate": "100", "maxBitrate": "700",
      "fps": "10", "dapt": "0", "mpbr": "1"}}})");
  deliver(R"({"api": "updateConfig", "data": {"dynamicConfig": {"minBitrate": "100", "maxBitrate": "700",
      "startBitrate": "300"}}})");
  const auto updates = handler_.updates();
  ASSERT_EQ(2u, updates.size());
  VexoChannelConfig expected;
  expected.media.minBitrate = 100;
  expected.media.maxBitrate = 700;
  expected.media.startBitrate = 700;
  EXPECT_EQ(expected, updates[0]);
  expected.media.startBitrate = 300;
  EXPECT_EQ(expected, updates[1]);
}

// message is a std::string because deeplyNested builds one case at run time.
struct MalformedCase {
  std::string message;
  int32_t result;
  std::vector<std::string> calls;
};

// 100000 opening brackets that are never closed. Such a message gives no readable api, so the test
// expects it to be refused without a crash.
std::string deeplyNested() { return R"({"api": "peerLeftChannel", "data": )" + std::string(100000, '[') + "}"; }

TEST_F(VexoChannelMgrTest, MalformedMessagesReadAsMissingAndNeverCrash) {
  makeManagerJoinedTo("ch-1");
  // Traced cases: "api": 42 reads as the text "42", which is not empty, so it is not refused, and
  // with no step it returns 0. A status of 1e300 clamps to 2147483647 and -99999999999 clamps to
  // -2147483648. A userStatus given as the text "3" reads as 0. An object userList yields 0
  // entries, while [1, "x", null] yields 3.
  const std::vector<MalformedCase> cases = {
      {"", VexoChannelMgr::kRefusedMessage, {}},
      {"not json", VexoChannelMgr::kRefusedMessage, {}},
      {R"([{"api": "peerLeftChannel"}])", VexoChannelMgr::kRefusedMessage, {}},
      {R"({"api": ""})", VexoChannelMgr::kRefusedMessage, {}},
      {R"({"api": null})", VexoChannelMgr::kRefusedMessage, {}},
      {R"({"api": {"x": 1}})", VexoChannelMgr::kRefusedMessage, {}},
      {R"({"api": "peerLeftChannel", "data": )", VexoChannelMgr::kRefusedMessage, {}},
      {deeplyNested(), VexoChannelMgr::kRefusedMessage, {}},
      {R"({"api": 42})", 0, {}},
      {R"({"api": "sdp", "data": {"channelId": "ch-1"}})", 0, {}},
      {R"({"api": "peerLeftChannel", "data": "oops"})", 0, {"onUserLeftChannel(, , 0, )"}},
      {R"({"api": "peerLeftChannel", "data": {"userInfo": ["bob"], "userStatus": "3", "ext": {"a": 1}}})",
       0,
       {"onUserLeftChannel(, , 0, )"}},
      {R"({"api": "peerClosedChannel", "data": {"status": 1e300, "closeReason": [1]}})",
       0,
       {"onChannelClosed(, , 2147483647, )"}},
      {R"({"api": "peerClosedChannel", "data": {"status": -99999999999}})", 0, {"onChannelClosed(, , -2147483648, )"}},
      {R"({"api": "peerMutedLocal", "data": {"userInfo": {"userId": null}, "muteType": true, "mute": "1"}})",
       0,
       {"onUserMutedLocal(, , 0, false, )"}},
      {R"({"api": "queryChannelUserList", "data": {"userList": {"userId": "bob"}}})", 0, {"onChannelUserList(0)"}},
      {R"({"api": "queryChannelUserList", "data": {"userList": [1, "x", null]}})", 0, {"onChannelUserList(3)"}},
      {R"({"api": "updateConfig", "data": {"dynamicConfig": "fast"}})", 0, {"onConfigUpdate()"}},
      {R"({"api": "joinChannel", "errorCode": "5", "data": {"channelId": "ch-1", "turnServers": {"a": 1},
          "userList": "x", "dynamicConfig": [1], "channelConfig": "y"}})",
       0,
       {"onJoinChannel(ch-1, 0)"}},
  };
  // All cases share one manager, with the handler cleared before each case.
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 120));
    handler_.clear();
    EXPECT_EQ(c.result, mgr_->receiveMessage(parsedMessage(c.message)));
    EXPECT_EQ(c.calls, handler_.calls());
  }
  // The join answer of wrong types gave the record's defaults.
  const auto joins = handler_.joins();
  ASSERT_EQ(1u, joins.size());
  // errorCode "5" read as 0 took the success path, yet every wrong-typed member left the config at
  // its defaults.
  EXPECT_EQ(VexoChannelConfig{}, joins[0].config);
}

// Oversized lists keep their first entries: 32 of 1000 relays and 4096 of 10000 users, ending at
// index 31 and index 4095.
TEST_F(VexoChannelMgrTest, ListsOfAnAnswerAreBounded) {
  makeManagerJoinedTo("ch-1");
  Json::Value answer(Json::objectValue);
  answer["api"] = "joinChannel";
  answer["data"]["channelId"] = "ch-1";
  for (int i = 0; i < 1000; ++i) {
    answer["data"]["turnServers"].append(Json::Value(Json::objectValue))["address"] = "turn:" + std::to_string(i);
  }
  for (int i = 0; i < 10000; ++i) {
    answer["data"]["userList"].append(Json::Value(Json::objectValue))["userId"] = "user-" + std::to_string(i);
  }
  // The built value is turned into styled text and parsed again, so it passes through the same
  // parsing as a received message.
  EXPECT_EQ(0, mgr_->receiveMessage(parsedMessage(answer.toStyledString())));
  const auto joins = handler_.joins();
  ASSERT_EQ(1u, joins.size());
  ASSERT_EQ(32u, joins[0].config.turnServers.size());
  EXPECT_EQ("turn:31", joins[0].config.turnServers.back().address);
  ASSERT_EQ(4096u, joins[0].config.userList.size());
  EXPECT_EQ("user-4095", joins[0].config.userList.back());

  // The same data relabelled as a user list answer is capped at the same 4096 entries.
  answer["api"] = "queryChannelUserList";
  EXPECT_EQ(0, mgr_->receiveMessage(parsedMessage(answer.toStyledString())));
  ASSERT_EQ(1u, handler_.userLists().size());
  EXPECT_EQ(4096u, handler_.userLists()[0].size());
}

// The relay password must reach the handler unchanged, while the logged copy of the received
// message shows it masked.
TEST_F(VexoChannelMgrTest, RelayPasswordsReachTheEngineButNeverTheLog) {
  makeManagerJoinedTo("ch-1");
  deliver(R"({"api": "joinChannel", "errorCode": 0, "seqId": "17000000000001", "data": {"channelId": "ch-1",
      "turnServers": [{"address": "turn:198.51.100.7:3478", "username": "u1", "password": "s3cret-relay"}]}})");
  const auto joins = handler_.joins();
  ASSERT_EQ(1u, joins.size());
  ASSERT_EQ(1u, joins[0].config.turnServers.size());
  EXPECT_EQ("s3cret-relay", joins[0].config.turnServers[0].password);

  // The received message is logged, and the password appears there only as "***".
  ASSERT_TRUE(logged("====recvMessage===="));
  EXPECT_TRUE(logged(R"("password": "***")"));
  EXPECT_FALSE(logged("s3cret-relay"));
}

// After unRegisterHandler the messages are still read and return 0, but no handler call is made.
TEST_F(VexoChannelMgrTest, MessagesWithoutAHandlerAreReadAndDropped) {
  makeManager();
  ASSERT_EQ(0, mgr_->unRegisterHandler());
  EXPECT_EQ(0, mgr_->receiveMessage(parsedMessage(R"({"api": "peerDisconnected", "data": {"channelId": "ch-1"}})")));
  EXPECT_EQ(0, mgr_->receiveMessage(parsedMessage(R"({"api": "joinChannel", "data": {"channelId": ""}})")));
  EXPECT_EQ(std::vector<std::string>{}, handler_.calls());
}

}  // namespace
}  // namespace doridoraz
