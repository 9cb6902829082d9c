/*
 * Drives the call manager with received signaling messages and checks three outputs for each: the
 * calls made on the test handler, the log lines about notices addressed to another user or device,
 * and the analytics records filed under this user. The table of received cases goes through
 * receiveText, the channel's text path, on a fresh manager per case. Malformed messages go
 * straight to onReceiveMessage on one shared manager, to show that none of them breaks it. Further
 * tests cover the store of callers kept for answering, which is bounded and replaces a repeated
 * call id, and the order between storing a caller and calling the handler. They also cover running
 * without a handler and matching after the user id changes.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/vexo_call_mgr.h"
#include "testing/engine/vexo_call_mgr_test_support.h"

namespace doridoraz {
namespace {

using VexoCallMgrTest = VexoCallMgrTestBase;

// One received message: the handler calls it makes, the lines it logs about a notice meant for someone else,
// and the call manager's analytics record ("" when none).
struct ReceivedCase {
  // Used as the test name suffix by the instantiation below, so it must be unique and made only of
  // letters, digits and underscores.
  const char* name;
  const char* message;
  // Expected handler calls in order, each written as the callback name with its arguments joined
  // by '|'; an empty text leaves an empty slot, as in onRinging(ch-11|call-11|||).
  std::vector<std::string> calls;
  // Expected log text after the "[VEXO] " tag, in the form mismatchLinesOf returns it.
  std::vector<std::string> mismatchLines;
  const char* analytics;
};

// The manager under test is alice on device dev-1, and the kicked and canceledCall notices are
// read against that. A callee user id, when present, decides alone, so CanceledForSomeoneElse is
// dropped although its device list holds dev-1. An empty user object falls back to the device
// list, and a list without dev-1 logs a device mismatch. Notices for someone else still file their
// analytics record. Of the apis in this table, only called, kicked, canceledCall and answer file
// one at all.
const ReceivedCase kReceivedCases[] = {
    {"CallAnswered",
     R"({"api": "call", "errorCode": 0, "errorMsg": "",
       "data": {"channelId": "ch-1", "callId": "call-1", "calleeUserInfo": {"userId": "bob"}, "ext": "x"}})",
     {"onCall(ch-1|call-1|bob|0||x)"},
     {},
     ""},
    {"CallRefused",
     R"({"api": "call", "errorCode": 4001, "errorMsg": "refused",
       "data": {"channelId": "ch-1", "callId": "call-1", "calleeUserInfo": {"userId": "bob"}, "ext": "x"}})",
     {"onCall(ch-1|call-1|bob|4001|refused|x)"},
     {},
     ""},
    {"Called",
     R"({"api": "called", "serviceName": "norvel",
       "data": {"channelId": "ch-2", "callId": "call-2", "ext": "hi",
                "callerUserInfo": {"appkey": "key-b", "userId": "bob", "deviceId": "dev-b", "role": 1},
                "channelConfig": {"allowVideo": 1, "callType": "chat", "outerBizId": "biz-2"}}})",
     {"onCalled(norvel|ch-2|call-2|bob|true|1|chat|biz-2|hi)"},
     {},
     "VexoCallMgr onReceiveMessage called callId:call-2"},
    {"InviteAnswered",
     R"({"api": "invite", "errorCode": 3, "errorMsg": "no such user",
       "data": {"channelId": "ch-3", "callId": "call-3", "calleeUserInfo": {"userId": "carol"}, "ext": "e"}})",
     {"onInvite(ch-3|call-3|carol|3|no such user|e)"},
     {},
     ""},
    {"Invited",
     R"({"api": "invited", "serviceName": "other",
       "data": {"channelId": "ch-4", "callId": "call-4", "ext": "come",
                "callerUserInfo": {"userId": "dave"}, "channelConfig": {"allowVideo": 0, "outerBizId": "biz-4"}}})",
     {"onInvited(other|ch-4|call-4|dave|false|biz-4|come)"},
     {},
     ""},
    {"Answered",
     R"({"api": "answered",
       "data": {"channelId": "ch-5", "callId": "call-5", "callResult": 1, "ext": "yes",
                "calleeUserInfo": {"userId": "bob", "role": 1}}})",
     {"onAnswered(ch-5|call-5|bob|1|1|yes)"},
     {},
     ""},
    {"KickedMe",
     R"({"api": "kicked",
       "data": {"channelId": "ch-6", "ext": "out", "callerUserInfo": {"userId": "bob"},
                "kickUserInfo": {"userId": "alice"}}})",
     {"onKicked(ch-6|bob|out)"},
     {},
     "VexoCallMgr onReceiveMessage kicked"},
    {"KickedSomeoneElse",
     R"({"api": "kicked",
       "data": {"channelId": "ch-6", "callerUserInfo": {"userId": "bob"}, "kickUserInfo": {"userId": "carol"}}})",
     {},
     {"kicked, userId error, local alice, this carol"},
     "VexoCallMgr onReceiveMessage kicked"},
    {"KickAnswered",
     R"({"api": "kick", "errorCode": 0,
       "data": {"channelId": "ch-7", "kickUserInfo": {"userId": "carol"}, "ext": "k"}})",
     {"onKick(ch-7|carol|0||k)"},
     {},
     ""},
    {"CanceledForMe",
     R"({"api": "canceledCall",
       "data": {"channelId": "ch-8", "reason": 2, "ext": "c", "callerUserInfo": {"userId": "bob"},
                "calleeUserInfo": {"userId": "alice"}}})",
     {"onCanceledCall(ch-8|bob|2|c)"},
     {},
     "VexoCallMgr onReceiveMessage canceledCall"},
    {"CanceledForSomeoneElse",
     R"({"api": "canceledCall",
       "data": {"channelId": "ch-8", "callerUserInfo": {"userId": "bob"}, "calleeUserInfo": {"userId": "carol"},
                "calleeDeviceInfo": {"deviceList": [{"deviceId": "dev-1"}]}}})",
     {},
     {"canceledCall, userId error, local alice, this carol"},
     "VexoCallMgr onReceiveMessage canceledCall"},
    {"CanceledForMyDevice",
     R"({"api": "canceledCall",
       "data": {"channelId": "ch-8", "reason": 1, "callerUserInfo": {"userId": "bob"},
                "calleeDeviceInfo": {"deviceList": [{"deviceId": "dev-9", "appkey": "key-9"},
                                                    {"deviceId": "dev-1", "appkey": "key-9"}]}}})",
     {"onCanceledCall(ch-8|bob|1|)"},
     {},
     "VexoCallMgr onReceiveMessage canceledCall"},
    {"CanceledForMyApp",
     R"({"api": "canceledCall",
       "data": {"channelId": "ch-8", "reason": 1, "callerUserInfo": {"userId": "bob"},
                "calleeDeviceInfo": {"deviceList": [{"deviceId": "dev-9", "appkey": "key-9"},
                                                    {"deviceId": "dev-8", "appkey": "key-1"},
                                                    {"deviceId": "dev-1", "appkey": "key-1"}]}}})",
     {"onCanceledCall(ch-8|bob|1|)"},
     {},
     "VexoCallMgr onReceiveMessage canceledCall"},
    {"CanceledForOtherDevices",
     R"({"api": "canceledCall",
       "data": {"channelId": "ch-8", "callerUserInfo": {"userId": "bob"},
                "calleeDeviceInfo": {"deviceList": [{"deviceId": "dev-9", "appkey": "key-9"}]}}})",
     {},
     {"canceledCall, deviceId error, local dev-1"},
     "VexoCallMgr onReceiveMessage canceledCall"},
    {"CanceledWithEmptyUserGoesByDevice",
     R"({"api": "canceledCall",
       "data": {"channelId": "ch-8", "callerUserInfo": {"userId": "bob"}, "calleeUserInfo": {},
                "calleeDeviceInfo": {"deviceList": [{"deviceId": "dev-1"}]}}})",
     {"onCanceledCall(ch-8|bob|0|)"},
     {},
     "VexoCallMgr onReceiveMessage canceledCall"},
    {"CanceledNamingNobody",
     R"({"api": "canceledCall",
       "data": {"channelId": "ch-8", "callerUserInfo": {"userId": "bob"}, "calleeUserInfo": null,
                "calleeDeviceInfo": []}})",
     {},
     {},
     "VexoCallMgr onReceiveMessage canceledCall"},
    {"CancelAnswered",
     R"({"api": "cancelCall", "errorCode": 15, "errorMsg": "gone",
       "data": {"channelId": "ch-9", "calleeUserInfo": {"userId": "bob"}, "ext": ""}})",
     {"onCancelCall(ch-9|bob|15|gone|)"},
     {},
     ""},
    {"AnswerAnswered",
     R"({"api": "answer", "errorCode": 0,
       "data": {"channelId": "ch-10", "callId": "call-10", "ext": "a"}})",
     {"onAnswer(ch-10|call-10|0||a)"},
     {},
     "VexoCallMgr onReceiveMessage answer callID: call-10"},
    {"Ringing",
     R"({"api": "ringing",
       "data": {"channelId": "ch-11", "callId": "call-11", "ext": "r",
                "userInfo": {"userId": "bob", "deviceId": "dev-b"}}})",
     {"onRinging(ch-11|call-11|bob|dev-b|r)"},
     {},
     ""},
    {"RingingWithoutUser",
     R"({"api": "ringing", "data": {"channelId": "ch-11", "callId": "call-11"}})",
     {"onRinging(ch-11|call-11|||)"},
     {},
     ""},
    {"JoinChannelIsNotForCalls", R"({"api": "joinChannel", "data": {"channelId": "ch-12"}})", {}, {}, ""},
    {"SdpIsNotForCalls", R"({"api": "sdp", "data": {"channelId": "ch-12"}})", {}, {}, ""},
    {"ApiNamesAreCaseSensitive", R"({"api": "Called", "data": {"channelId": "ch-12"}})", {}, {}, ""},
};

// gtest prints a parameter through this overload in failure messages, so a failing row shows its
// name rather than a byte dump of the struct.
void PrintTo(const ReceivedCase& c, std::ostream* os) { *os << c.name; }

// VexoCallMgrTestBase is a plain fixture, so the parameter interface is mixed in here for the
// table-driven test below.
class VexoCallMgrReceivedTest : public VexoCallMgrTestBase, public testing::WithParamInterface<ReceivedCase> {};

// The lines about notices meant for someone else, without their stamp.
std::vector<std::string> mismatchLinesOf(const std::vector<std::string>& lines) {
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    // Keeps what follows the seven-character "[VEXO] " tag, so "...[VEXO] kicked, userId error,
    // local alice, this carol\n" becomes "kicked, userId error, local alice, this carol" once the
    // loop below strips the trailing newlines.
    std::string message = line.substr(line.find("[VEXO] ") + 7);
    while (!message.empty() && message.back() == '\n') {
      message.pop_back();
    }
    messages.push_back(message);
  }
  return messages;
}

TEST_P(VexoCallMgrReceivedTest, MakesItsOneHandlerCall) {
  const ReceivedCase& c = GetParam();
  // A fresh manager for each row keeps the rows independent of one another.
  makeManager();
  receiveText(c.message);

  EXPECT_EQ(c.calls, handler_.calls());
  // The filter catches both the userId and the deviceId mismatch lines, which share this wording.
  std::vector<std::string> mismatches = mismatchLinesOf(logLinesWith(" error, local "));
  EXPECT_EQ(c.mismatchLines, mismatches);
  std::vector<std::string> analytics;
  for (const ApiRecord& record : apiRecords()) {
    // rfind at position 0 is a prefix test: only records whose text starts with "VexoCallMgr "
    // belong to the manager, and each must be filed under this user's id and device.
    if (record.prm.rfind("VexoCallMgr ", 0) == 0) {
      EXPECT_EQ("alice", record.uid);
      EXPECT_EQ("dev-1", record.did);
      analytics.push_back(record.prm);
    }
  }
  // An empty analytics text in the table means no record; otherwise exactly one is expected, so a
  // message never files two.
  EXPECT_EQ(std::string(c.analytics).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.analytics},
            analytics);
  // No call message changes what this side sends.
  EXPECT_TRUE(sent().empty());
}

// Row names become the test names, for instance
// CallApis/VexoCallMgrReceivedTest.MakesItsOneHandlerCall/CallAnswered.
INSTANTIATE_TEST_SUITE_P(CallApis, VexoCallMgrReceivedTest, testing::ValuesIn(kReceivedCases),
                         [](const testing::TestParamInfo<ReceivedCase>& row) { return row.param.name; });

// Members of the wrong type, out of range or missing read as missing, clamped or empty: nothing throws.
struct MalformedCase {
  const char* message;
  std::vector<std::string> calls;
};

const MalformedCase kMalformedCases[] = {
    {R"({"api": "called", "data": "not an object"})", {"onCalled(||||false|0|||)"}},
    {R"({"api": "called", "serviceName": 7, "data": {"channelId": ["x"], "callId": {"a": 1}, "ext": null,
        "callerUserInfo": "bob", "channelConfig": {"allowVideo": "yes", "callType": 5, "outerBizId": true}}})",
     {"onCalled(7||||false|0|5|true|)"}},
    {R"({"api": "called", "data": {"callerUserInfo": {"userId": "bob", "role": 1e30},
        "channelConfig": {"allowVideo": 2.5}}})",
     {"onCalled(|||bob|true|2147483647|||)"}},
    {R"({"api": "call", "errorCode": 1e300, "errorMsg": {"x": 1}, "data": {"calleeUserInfo": [1, 2]}})",
     {"onCall(|||2147483647||)"}},
    {R"({"api": "call", "errorCode": -9223372036854775808, "data": []})", {"onCall(|||-2147483648||)"}},
    {R"({"api": "call", "errorCode": "500", "data": {"calleeUserInfo": {"userId": 42}}})", {"onCall(||42|0||)"}},
    {R"({"api": "answered", "data": {"calleeUserInfo": {"userId": 12, "role": "1"}, "callResult": true}})",
     {"onAnswered(||12|1|0|)"}},
    {R"({"api": "canceledCall", "data": {"calleeDeviceInfo": {"deviceList": {"deviceId": "dev-1"}}}})", {}},
    {R"({"api": "canceledCall", "data": {"reason": 2.9,
        "calleeDeviceInfo": {"deviceList": [null, 5, "dev-1", [], {"deviceId": "dev-1"}]}}})",
     {"onCanceledCall(||2|)"}},
    {R"({"api": "canceledCall", "data": {"calleeUserInfo": "alice"}})", {}},
    {R"({"api": "kicked", "data": {"kickUserInfo": {"userId": "alice"}, "callerUserInfo": 3}})", {"onKicked(||)"}},
    {R"({"api": "ringing", "data": {"userInfo": [], "ext": 3.5}})", {"onRinging(||||3.5)"}},
    {R"({"api": ["call"], "data": {}})", {}},
    {R"({"api": "", "data": {}})", {}},
    {R"({"data": {"channelId": "ch-1"}})", {}},
    {R"([{"api": "call"}])", {}},
    {R"("call")", {}},
    {R"(null)", {}},
    {R"({"api": "call", "data": {)", {}},
    {"", {}},
};

// One manager takes every row in turn, so a row that left it broken would show in the rows after
// it. A canceledCall whose deviceList is an object, or whose calleeUserInfo is a bare text, names
// nobody and reaches no handler. Non-object entries in a deviceList do not stop the {"deviceId":
// "dev-1"} entry from matching.
TEST_F(VexoCallMgrTest, MalformedMessagesReadAsMissingAndNeverBreakTheManager) {
  VexoCallMgr& manager = makeManager();
  for (const MalformedCase& c : kMalformedCases) {
    SCOPED_TRACE(c.message);
    // Counting the handler's calls first lets the check below see only the calls this row added.
    const size_t before = handler_.calls().size();
    // Parsed as the signaling channel parses, then straight to the manager, so that it meets what the channel would
    // drop too (lists, texts, objects without an "api"; null for a text that is no JSON).
    manager.onReceiveMessage(parsedMessage(c.message));
    const std::vector<std::string> calls = handler_.calls();
    EXPECT_EQ(c.calls, std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()));
  }
}

// A hundred thousand nested arrays are turned away at parsing: the channel logs one error line for
// the text, and nothing reaches the handler.
TEST_F(VexoCallMgrTest, DeeplyNestedMessageIsIgnored) {
  makeManager();
  const std::string deep = R"({"api": "call", "data": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  receiveText(deep);
  EXPECT_EQ(1u, logLineCount("vexo signaling received error json message"));
  EXPECT_TRUE(handler_.calls().empty());
}

// A minimal "called" whose caller device id is "dev-" plus the user id. An answer's callerUserInfo
// then shows which form it carries: "dev-bob" for the stored caller, "bob" for the short form
// built from the answer's remoteUserId.
Json::Value calledMessage(const std::string& callId, const std::string& callerId) {
  Json::Value message;
  message["api"] = "called";
  message["serviceName"] = "norvel";
  message["data"]["channelId"] = "ch-1";
  message["data"]["callId"] = callId;
  message["data"]["callerUserInfo"]["userId"] = callerId;
  message["data"]["callerUserInfo"]["deviceId"] = "dev-" + callerId;
  return message;
}

// The caller device id the answer sent; under the short form this is the user id passed to answer.
std::string answeredCallerId(const SentSignalingMessage& answer) {
  return answer.message["data"]["callerUserInfo"]["deviceId"].asString();
}

// The second "called" for call-1 replaces bob with carol. The stored caller outranks the
// remoteUserId given to answer, so the answer names dev-carol although it was asked for bob.
TEST_F(VexoCallMgrTest, CallerOfARepeatedCallIdIsReplaced) {
  VexoCallMgr& manager = makeManager();
  receive(calledMessage("call-1", "bob"));
  receive(calledMessage("call-1", "carol"));
  ASSERT_EQ(0, manager.answer("ch-1", "call-1", "bob", 1, ""));
  ASSERT_EQ(1u, sent().size());
  EXPECT_EQ("dev-carol", answeredCallerId(sent()[0]));
}

// With a bound of N callers, N+1 calls arrive, call-0 through call-N. Answering call-0, the first
// caller, falls back to the short form, while call-1, the oldest kept, and call-N still carry
// their stored devices.
TEST_F(VexoCallMgrTest, UnansweredCallersAreKeptUpToABoundOldestDroppedFirst) {
  VexoCallMgr& manager = makeManager();
  // One more unanswered call than the store keeps: the first caller makes room.
  for (size_t i = 0; i <= VexoCallMgr::kMaxCallerInfos; ++i) {
    receive(calledMessage("call-" + std::to_string(i), "user" + std::to_string(i)));
  }
  ASSERT_EQ(0, manager.answer("ch-1", "call-0", "user0", 3, "busy"));
  ASSERT_EQ(0, manager.answer("ch-1", "call-1", "user1", 3, "busy"));
  const std::string last = std::to_string(VexoCallMgr::kMaxCallerInfos);
  ASSERT_EQ(0, manager.answer("ch-1", "call-" + last, "user" + last, 3, "busy"));
  const std::vector<SentSignalingMessage> answers = sent();
  ASSERT_EQ(3u, answers.size());
  EXPECT_EQ("user0", answeredCallerId(answers[0]));  // The short form: dropped.
  EXPECT_EQ("dev-user1", answeredCallerId(answers[1]));
  EXPECT_EQ("dev-user" + last, answeredCallerId(answers[2]));
}

// The handler answers busy from inside onCalled, so the caller must already be stored when the
// handler runs, and answer must be callable from within the callback. The answer then carries
// dev-bob, callResult 3 and the ext text.
TEST_F(VexoCallMgrTest, CallerIsStoredBeforeTheHandlerMayAnswerBusy) {
  VexoCallMgr& manager = makeManager();
  handler_.whenCalled = [&](const std::string& callId, const std::string& callerId) {
    EXPECT_EQ(0, manager.answer("ch-1", callId, callerId, 3, "busy"));
  };
  receive(calledMessage("call-1", "bob"));
  ASSERT_EQ(1u, sent().size());
  EXPECT_EQ("dev-bob", answeredCallerId(sent()[0]));
  EXPECT_EQ(3, sent()[0].message["data"]["callResult"].asInt());
  EXPECT_EQ("busy", sent()[0].message["data"]["ext"].asString());
}

// With no handler registered, the replayed table reaches no callback and logs no mismatch line. Of
// the records the table files with a handler, only the one for the answer reply is filed; those
// for called, kicked and canceledCall are not.
TEST_F(VexoCallMgrTest, WithoutHandlerOnlyTheAnswerRecordIsFiled) {
  VexoCallMgr& manager = makeManager();
  ASSERT_EQ(0, manager.unRegisterHandler());
  for (const ReceivedCase& c : kReceivedCases) {
    receiveText(c.message);
  }
  EXPECT_TRUE(handler_.calls().empty());
  EXPECT_TRUE(logLinesWith(" error, local ").empty());
  std::vector<std::string> analytics;
  for (const ApiRecord& record : apiRecords()) {
    if (record.prm.rfind("VexoCallMgr ", 0) == 0) {
      analytics.push_back(record.prm);
    }
  }
  EXPECT_EQ(std::vector<std::string>{"VexoCallMgr onReceiveMessage answer callID: call-10"}, analytics);
  // "called" kept no caller: the answer goes with the short form.
  ASSERT_EQ(0, manager.answer("ch-2", "call-2", "bob", 1, ""));
  EXPECT_EQ("bob", answeredCallerId(sent().back()));
}

// After changeUserId, kicked notices are compared with the new id. The one naming session-7
// reaches the handler, and the one naming alice, the original id, now counts as meant for someone
// else.
TEST_F(VexoCallMgrTest, NoticesAreMatchedAgainstTheChangedUserId) {
  VexoCallMgr& manager = makeManager();
  manager.changeUserId("session-7");
  receiveText(R"({"api": "kicked", "data": {"channelId": "ch-1", "callerUserInfo": {"userId": "bob"},
                  "kickUserInfo": {"userId": "session-7"}}})");
  receiveText(R"({"api": "kicked", "data": {"channelId": "ch-1", "callerUserInfo": {"userId": "bob"},
                  "kickUserInfo": {"userId": "alice"}}})");
  EXPECT_EQ(std::vector<std::string>{"onKicked(ch-1|bob|)"}, handler_.calls());
}

}  // namespace
}  // namespace doridoraz
