// The façade's calls on mock time over fake broker sessions with the real engine kit: creation and its limits, the
// wrapping of engine messages, the engine's call results and the network quality rule.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/VEXOEngineKit.h"
#include "bridge/VEXOEngineKitStatsInfo.h"
#include "bridge/VexoEngineDelegate.h"
#include "calls/Call.h"
#include "calls/CallDelegate.h"
#include "calls/VideoCall.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "signaling/ServiceMonitor.h"
#include "testing/service/DoridoRAZ_test_fixture.h"

namespace doridoraz {
namespace {

class DoridoRAZCallsTest : public DoridoRAZTest {
 protected:
  // Both handlers are set before the delegate is given to the façade. A stop that arrives off the
  // main thread gets " [off main]" appended, so every expected stop string in these tests also
  // checks that the stop was delivered on the main thread.
  DoridoRAZCallsTest() {
    delegate_->onCallStopped_withCode_andMsg = [this](const std::shared_ptr<Call>&, int64_t code,
                                                      const std::string& message) {
      stopped_.push_back(std::to_string(code) + " " + message + (isMainThread() ? "" : " [off main]"));
    };
    delegate_->onNetworkQuality_withQuality = [this](const std::shared_ptr<Call>&, int32_t quality) {
      qualities_.push_back(quality);
    };
    facade_.setCallDelegate(delegate_);
  }

  // The engine kit's delegate: the façade's.
  std::shared_ptr<VexoEngineDelegate> engineEvents() {
    // The engine kit's callback is a weak reference. lock() yields null once the façade's delegate
    // is gone, and the expectation reports that here rather than at a caller's dereference.
    auto events = VEXOEngineKit::getInstance()->callback().lock();
    EXPECT_NE(nullptr, events);
    return events;
  }
  // Ends call (when there is one) and lets its end run: the service is available again.
  void end(const std::shared_ptr<Call>& call) {
    // A null call, from a refused creation, still gets the step, so queued work drains before the
    // state is checked.
    if (call) {
      call->destroyCallWithErrorCode_errorMessage(1, "test over");
    }
    step();
    ASSERT_EQ(2, facade_.rtcState());
  }
  // Builds the ids "user0" through "user<count-1>". A count of 0 gives an empty list, and the
  // first creation case shows that this is accepted.
  static std::vector<std::string> users(size_t count) {
    std::vector<std::string> made;
    for (size_t i = 0; i < count; ++i) {
      made.push_back("user" + std::to_string(i));
    }
    return made;
  }
  // Plays the engine asking the façade to send a signaling command, with the fixed requestId
  // "seq-1", channelId "chan-1" and three data bytes. With withSuccess false the success block is
  // empty, and for that the façade publishes nothing. The error block is always null.
  void sendEngineMessage(const std::string& command, bool withSuccess = true) {
    auto handOff = std::make_shared<VexoSignalingHandOff>();
    handOff->requestId = "seq-1";
    handOff->channelId = "chan-1";
    handOff->data = {'a', 'b', 'c'};
    engineEvents()->onSendingSignalingMessage_param_onSuccess_onError(
        command, handOff, withSuccess ? VexoSignalingSuccessBlock([] {}) : VexoSignalingSuccessBlock(), nullptr);
    step();
  }

  // Shared by every test. The constructor installs its stop and quality handlers, and some tests
  // add ring and digit handlers to the same delegate.
  std::shared_ptr<CallDelegate> delegate_ = std::make_shared<CallDelegate>();
  // Each stop as "code message", plus ring and digit lines where a test adds those handlers, in
  // the order the delegate heard them.
  std::vector<std::string> stopped_;
  std::vector<int32_t> qualities_;
};

TEST_F(DoridoRAZCallsTest, AnInternetCallIsRefusedBeyondTenCalleesOrAnExtensionOver128Units) {
  becomeAvailable();
  struct Case {
    size_t callees;
    std::string extension;
    int64_t cancelFlag;
    // "" when the call is returned; else the end its delegate hears.
    std::string stop;
    int64_t storedCancelFlag;
  };
  // Worked limit: 126 one-byte "x" plus the two-byte "é" make 128 bytes but 127 UTF-16 units.
  // Appending "x" gives 129 bytes and 128 units and is accepted, while 129 "x" are 129 units and
  // refused. "\xff", which is not valid UTF-8, is refused too.
  const std::string units128 = std::string(126, 'x') + "é";  // 127 UTF-16 units in 128 bytes
  // Cancel flags 0 and 1 are stored as given, while 2 and -1 are stored as 0. Ten callees with a
  // 128-byte ASCII extension is the largest case accepted.
  const Case cases[] = {
      {10, std::string(128, 'x'), 1, "", 1},
      {0, "", 0, "", 0},
      {1, units128 + "x", 2, "", 0},
      {1, "", -1, "", 0},
      {11, "", 0, "2000134 被叫数量超过10个", 0},
      {1, std::string(129, 'x'), 0, "2000115 拓展字段超过128字节！", 0},
      {1, "\xff", 0, "2000115 拓展字段超过128字节！", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.callees) + " callees, extension of " + std::to_string(c.extension.size()));
    stopped_.clear();
    // Every creation, refused or not, files one record of type 23, so the count is taken before
    // each case and compared after.
    const size_t creations = monitor_->recordsOfType(23).size();
    auto call = facade_.createVoipCall_cancleFlag_withExtendString(users(c.callees), c.cancelFlag, c.extension);
    step();
    ASSERT_EQ(creations + 1, monitor_->recordsOfType(23).size());
    EXPECT_EQ(2, monitor_->recordsOfType(23).back().callType);
    if (c.stop.empty()) {
      ASSERT_NE(nullptr, call);
      EXPECT_EQ(3, facade_.rtcState());
      EXPECT_EQ(call, facade_.call());
      EXPECT_EQ(c.storedCancelFlag, call->cancleFlag());
      EXPECT_EQ(c.callees, call->calleeParticipants().size());
      EXPECT_EQ(c.callees, call->calleesRefuseTag().value_or(std::map<std::string, int64_t>()).size());
      EXPECT_EQ("alice", call->callerParticipant().value_or(Participant()).rtcId);
      // A returned call's session id is also written to the user defaults under "norvel_sid_str".
      EXPECT_EQ(call->sid(), UserDefaults::standard().stringForKey("norvel_sid_str"));
      EXPECT_TRUE(stopped_.empty());
      // The call is ended before the next case because the next creation needs the service back in
      // the state that end() checks.
      end(call);
    } else {
      // A refused creation returns null, tells the delegate once with its code and message, and
      // leaves the service state at 2.
      EXPECT_EQ(nullptr, call);
      EXPECT_EQ(std::vector<std::string>{c.stop}, stopped_);
      EXPECT_EQ(2, facade_.rtcState());
    }
  }
}

TEST_F(DoridoRAZCallsTest, ACallCreatedWhileTheServiceIsNotAvailableEndsTheService) {
  struct Case {
    std::function<bool()> create;
    std::string report;
  };
  const Case cases[] = {
      {[&] { return facade_.createVoipCall_cancleFlag_withExtendString({"bob"}, 0, "") != nullptr; },
       "unavailable 2000113 DoridoRAZ服务状态异常，不能创建VoIP通话"},
      {[&] {
         return facade_.createPstnCall_andCalleeShowNumber_customLine_andServerRecordEnabled_withExtendString(
                    "139", "010", "", false, "") != nullptr;
       },
       "unavailable 2000113 DoridoRAZ服务状态异常，不能创建PSTN通话"},
      {[&] { return facade_.createCenterCall_andCalleeShowNumber_withExtendString("400", "010", "") != nullptr; },
       "unavailable 2000113 DoridoRAZ服务状态异常，不能创建呼叫中心通话"},
      {[&] { return facade_.createVideoCall_cancleFlag_withExtendString({"bob"}, 0, "") != nullptr; },
       "unavailable 2000113 DoridoRAZ服务状态异常，不能创建视频通话"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    // The count is taken per case because each refused creation adds one more "unavailable" line.
    // The service is never made available in this test, so all four kinds of call are refused,
    // each with its own message, and the state stays 1.
    const size_t before = host_.linesStartingWith("unavailable").size();
    EXPECT_FALSE(c.create());
    step();
    const auto reports = host_.linesStartingWith("unavailable");
    ASSERT_EQ(before + 1, reports.size());
    EXPECT_EQ(c.report, reports.back());
    EXPECT_EQ(1, facade_.rtcState());
  }
}

TEST_F(DoridoRAZCallsTest, TheJoinOfAnOutgoingCallCarriesItsParticipantsAndTheOthersOnlyTheCommonKeys) {
  becomeAvailable();
  auto call = facade_.createVoipCall_cancleFlag_withExtendString({"bob", "carol", "dave"}, 0, "ext-1");
  ASSERT_NE(nullptr, call);
  sendEngineMessage("joinChannel");
  auto joins = published_.ofType("joinChannel");
  ASSERT_EQ(1u, joins.size());
  const Json::Value& join = joins[0].message;
  EXPECT_EQ("seq-1", join["requestId"].asString());
  const Json::Value& body = join["body"];
  EXPECT_EQ("voip2voip", body["doridoRazType"].asString());
  EXPECT_EQ(call->sid().value_or("?"), body["uuid"].asString());
  EXPECT_EQ("chan-1", body["channelId"].asString());
  EXPECT_EQ("YWJj", body["mediaSignal"].asString());
  // The first callee goes into calleeInfo and the rest, in order, into otherCalleeInfos. An
  // internet call's join carries no needRecord key.
  EXPECT_EQ("bob", body["calleeInfo"]["rtcId"].asString());
  ASSERT_EQ(2u, body["otherCalleeInfos"].size());
  EXPECT_EQ("carol", body["otherCalleeInfos"][0]["rtcId"].asString());
  EXPECT_EQ("dave", body["otherCalleeInfos"][1]["rtcId"].asString());
  EXPECT_TRUE(body["isCaller"].asBool());
  EXPECT_EQ("ext-1", body["norvelExtend"].asString());
  EXPECT_FALSE(body.isMember("needRecord"));
  // After the join the façade reports the same type that the join carried.
  EXPECT_EQ("voip2voip", facade_.doridoRazType());

  // Any other command: the common keys only. Without a success block nothing goes out at all.
  sendEngineMessage("sdp");
  auto sdp = published_.ofType("sdp");
  ASSERT_EQ(1u, sdp.size());
  // Any command other than joinChannel gets the common keys only, with no callee or caller keys.
  EXPECT_FALSE(sdp[0].message["body"].isMember("calleeInfo"));
  EXPECT_FALSE(sdp[0].message["body"].isMember("isCaller"));
  sendEngineMessage("candidate", false);
  EXPECT_TRUE(published_.ofType("candidate").empty());
  end(call);
}

TEST_F(DoridoRAZCallsTest, TheJoinOfATelephoneCallNamesTheLineAndTheRecording) {
  becomeAvailable();
  auto call = facade_.createPstnCall_andCalleeShowNumber_customLine_andServerRecordEnabled_withExtendString(
      "13900000000", "01000000000", "line-7", true, "");
  ASSERT_NE(nullptr, call);
  sendEngineMessage("joinChannel");
  auto joins = published_.ofType("joinChannel");
  ASSERT_EQ(1u, joins.size());
  const Json::Value& body = joins[0].message["body"];
  EXPECT_EQ("voip2pstn", body["doridoRazType"].asString());
  EXPECT_EQ("13900000000", body["calleeInfo"]["phoneNumber"].asString());
  // A telephone callee is named by phone number and by the call's pstnUUID rather than by rtcId.
  // There is no otherCalleeInfos because only one number is called.
  EXPECT_EQ(call->pstnUUID().value_or("?"), body["calleeInfo"]["uuid"].asString());
  EXPECT_EQ("line-7", body["calleeInfo"]["selfLineName"].asString());
  EXPECT_TRUE(body["needRecord"].asBool());
  EXPECT_FALSE(body.isMember("otherCalleeInfos"));
  end(call);
}

// Each call starts without recording: only the telephone call that asks for it has its join carry "needRecord" and
// its line, not the calls after it, incoming ones included.
TEST_F(DoridoRAZCallsTest, OnlyTheTelephoneCallThatAsksForRecordingIsRecorded) {
  becomeAvailable();
  struct Case {
    std::string name;
    std::function<std::shared_ptr<Call>()> create;
    bool recorded;
    std::string line;  // the callee's "selfLineName"; "" for none
  };
  auto pstn = [&](bool record, const std::string& line) {
    return facade_.createPstnCall_andCalleeShowNumber_customLine_andServerRecordEnabled_withExtendString(
        "13900000000", "01000000000", line, record, "");
  };
  const Case cases[] = {
      {"recorded telephone call", [&] { return pstn(true, "line-7"); }, true, "line-7"},
      {"incoming call",
       [&] {
         // An incoming call comes from the engine's onCalled event. After the step the façade
         // holds it as its current call, and that is what the case returns.
         engineEvents()->onCalled_callID_userID_result_role_exten("chan-in", "call-in", "carol", false, 0, "");
         step();
         return facade_.call();
       },
       false, ""},
      {"recorded telephone call again", [&] { return pstn(true, "line-8"); }, true, "line-8"},
      {"internet call", [&] { return facade_.createVoipCall_cancleFlag_withExtendString({"bob"}, 0, ""); }, false, ""},
      {"recorded telephone call once more", [&] { return pstn(true, ""); }, true, ""},
      {"video call",
       [&]() -> std::shared_ptr<Call> { return facade_.createVideoCall_cancleFlag_withExtendString({"bob"}, 0, ""); },
       false, ""},
      {"telephone call without recording", [&] { return pstn(false, ""); }, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = c.create();
    ASSERT_NE(nullptr, call);
    sendEngineMessage("joinChannel");
    const auto joins = published_.ofType("joinChannel");
    ASSERT_FALSE(joins.empty());
    const Json::Value& body = joins.back().message["body"];
    // Checking both isMember and asBool catches a key that is missing as well as one that is
    // present but false.
    EXPECT_EQ(c.recorded, body.isMember("needRecord"));
    EXPECT_EQ(c.recorded, body["needRecord"].asBool());
    // A join without calleeInfo has no line to check.
    if (body.isMember("calleeInfo")) {
      EXPECT_EQ(c.line, body["calleeInfo"]["selfLineName"].asString());
    }
    // Ending each call before the next matters: the cases check that a recorded call does not
    // leave recording on for the call after it.
    end(call);
  }
}

TEST_F(DoridoRAZCallsTest, TheOutgoingCallRequestsResultEndsTheCallUnlessItSucceeded) {
  becomeAvailable();
  struct Case {
    int32_t result;
    std::string stop;  // "" for a call that goes on
  };
  const Case cases[] = {{0, ""}, {172, "2000104 对方不在线！"}, {5, "4000005 engine says no"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    stopped_.clear();
    auto call = facade_.createVoipCall_cancleFlag_withExtendString({"bob"}, 0, "");
    ASSERT_NE(nullptr, call);
    call->setChannelId("chan-1");  // as the call's start has the engine make it
    // The result reaches the call only because the call's channel id matches "chan-1". Result 0
    // keeps the call and stores the engine's call id. 172 ends it as 2000104, and 5 ends it as
    // 4000005 with the engine's own message.
    engineEvents()->onCall_callID_userID_result_resultMsg_exten("chan-1", "call-9", "bob", c.result,
                                                                "engine says no", "");
    step();
    const auto records = monitor_->recordsOfType(32);
    ASSERT_FALSE(records.empty());
    if (c.stop.empty()) {
      EXPECT_EQ("call-9", call->callId().value_or(""));
      EXPECT_TRUE(stopped_.empty());
      EXPECT_EQ(0, records.back().userInfo["resultCode"].asInt64());
      end(call);
    } else {
      EXPECT_EQ(std::vector<std::string>{c.stop}, stopped_);
      // The first seven characters of the stop string are its code, and the last type-32 record's
      // resultCode must equal it.
      EXPECT_EQ(c.stop.substr(0, 7), records.back().userInfo["resultCode"].asString());
    }
  }
}

TEST_F(DoridoRAZCallsTest, AnAnswerThatNamesNoCalleeChangesNothing) {
  becomeAvailable();
  auto call = facade_.createVoipCall_cancleFlag_withExtendString({"bob", "carol"}, 1, "");
  ASSERT_NE(nullptr, call);
  call->setChannelId("chan-1");  // as the call's start has the engine make it
  const size_t answeredRecords = monitor_->recordsOfType(37).size();
  // None of these extensions names a callee by a string rtcId: one is not JSON, one has a numeric
  // rtcId, and one has no rtcId at all.
  for (const std::string& extension : {std::string("not json"), std::string(R"({"rtcId": 7})"), std::string("{}")}) {
    engineEvents()->onAnswered_callID_userID_result_role_exten("chan-1", "call-9", "bob", 4, false, extension);
    step();
  }
  EXPECT_TRUE(stopped_.empty());
  EXPECT_EQ(answeredRecords, monitor_->recordsOfType(37).size());
  // Every refusal tag is still 0, so no callee was marked.
  EXPECT_EQ((std::map<std::string, int64_t>{{"bob", 0}, {"carol", 0}}), call->calleesRefuseTag());
  // Under cancel flag 1 the call waits for the last refusal.
  engineEvents()->onAnswered_callID_userID_result_role_exten("chan-1", "call-9", "bob", 2, false, R"({"rtcId":"bob"})");
  step();
  EXPECT_TRUE(stopped_.empty());
  engineEvents()->onAnswered_callID_userID_result_role_exten("chan-1", "call-9", "carol", 2, false,
                                                             R"({"rtcId":"carol"})");
  step();
  EXPECT_EQ(std::vector<std::string>{"2000106 对方拒接电话！"}, stopped_);
}

TEST_F(DoridoRAZCallsTest, TheNetworkQualityFollowsTheRoundTripAndLossAndIsToldOnlyWhenItChanges) {
  becomeAvailable();
  auto call = facade_.createVoipCall_cancleFlag_withExtendString({"bob"}, 0, "");
  ASSERT_NE(nullptr, call);
  struct Case {
    uint32_t rtt;
    uint32_t loss;
    int32_t quality;
  };
  // Trace of the rule: 499 ms with no loss is 0. At 500 ms the under-500 test fails, so it falls
  // to 1 (under 800 ms, loss at most 5), as does 799/5. 800 ms is 2 whatever the loss. 100 ms with
  // loss 6 is 2, because loss above 5 rules out both better grades. 100/0 returns to 0.
  const Case cases[] = {{499, 0, 0}, {500, 0, 1}, {799, 5, 1}, {800, 0, 2}, {100, 6, 2}, {100, 0, 0}};
  for (const Case& c : cases) {
    VEXOEngineKitStatsInfo stats;
    stats.networkStats.audioRtt = c.rtt;
    stats.networkStats.audioSentLostRate = c.loss;
    engineEvents()->onVexoStats(stats);
    step();
    EXPECT_EQ(c.quality, facade_.internetQuality()) << c.rtt << " ms, loss " << c.loss;
  }
  // The delegate hears only the changes, 0, 1, 2 and 0, not the repeated 1 and 2.
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 0}), qualities_);
  end(call);
  // Once the call has ended, the quality reads -1.
  EXPECT_EQ(-1, facade_.internetQuality());
}

TEST_F(DoridoRAZCallsTest, EngineLogLinesReachTheLoggerByLevelAndOthersAreDropped) {
  becomeAvailable();
  auto events = engineEvents();
  ASSERT_NE(nullptr, events);
  // Of these levels only 40000 reaches the logger, as an error line. 25000 and 50000 are dropped.
  events->onVexoLog_logInfo(40000, "engine-line-error");
  events->onVexoLog_logInfo(25000, "engine-line-dropped");
  events->onVexoLog_logInfo(50000, "engine-line-dropped");
  step();
  // The test waits for the line to appear before reading the logger's lines.
  ASSERT_TRUE(logs_->waitForLines("engine-line-error"));
  EXPECT_EQ("error", logs_->linesContaining("engine-line-error").front().level);
  EXPECT_TRUE(logs_->linesContaining("engine-line-dropped").empty());
}

TEST_F(DoridoRAZCallsTest, TheServiceRingsEndsAndSendsDigitsToTheCurrentCall) {
  becomeAvailable();
  delegate_->onCallRinging = [this](const std::shared_ptr<Call>& call) {
    stopped_.push_back("ringing " + std::to_string(call->callState()));
  };
  delegate_->onDtmfData_withDtmf_withTimestamp = [this](const std::shared_ptr<Call>&, const std::string& dtmf,
                                                        int64_t timestamp) {
    stopped_.push_back("dtmf " + dtmf + " " + std::to_string(timestamp));
  };
  auto call = facade_.createVoipCall_cancleFlag_withExtendString({"bob"}, 0, "");
  ASSERT_NE(nullptr, call);
  Json::Value body(Json::objectValue);
  body["uuid"] = call->sid().value_or("");
  // Ring, digits and disconnect are matched to the call by the body's uuid, which is the call's
  // session id.
  deliver(serviceRequest("cs_ring", body));
  Json::Value dtmf = body;
  dtmf["dtmf"] = "12";
  dtmf["timestamp"] = 1700000000123;
  deliver(serviceRequest("cs_dtmf", dtmf));
  // A message of another conversation reaches nobody.
  Json::Value other(Json::objectValue);
  other["uuid"] = "another-conversation";
  other["causeCode"] = 9;
  deliver(serviceRequest("cs_disconnect", other));
  EXPECT_FALSE(call->isCallDestroyed());
  Json::Value disconnect = body;
  disconnect["causeCode"] = 5;
  disconnect["cause"] = "over";
  deliver(serviceRequest("cs_disconnect", disconnect));
  // The order shows the ring reported at call state 4, then the digits with their timestamp, then
  // causeCode 5 reaching the delegate as 3000005 with the cause text. The other conversation's
  // disconnect adds nothing.
  EXPECT_EQ((std::vector<std::string>{"ringing 4", "dtmf 12 1700000000123", "3000005 over"}), stopped_);
  ASSERT_FALSE(monitor_->recordsOfType(2).empty());
  EXPECT_EQ("12", monitor_->recordsOfType(2).back().userInfo["dtmf"].asString());
  // The matching disconnect ends the call and puts the service back in state 2.
  EXPECT_EQ(2, facade_.rtcState());
}

// A monitor that hands every record on to the recording one and, at the first record of one type, runs a step: what
// the host's thread does at that instant.
class SteppingMonitor final : public ServiceMonitor {
 public:
  // next receives every record. type picks the record after which step runs, and step runs at most
  // once.
  SteppingMonitor(std::shared_ptr<ServiceMonitor> next, int64_t type, std::function<void()> step)
      : next_(std::move(next)), type_(type), step_(std::move(step)) {}
  bool monitorWithType_userInfo_securityInfo(int64_t type, std::shared_ptr<PLXMonitorUserInfo> userInfo,
                                             std::shared_ptr<PLXMonitorSecurityInfo> securityInfo) override {
    // The record is filed before the step runs, so a step that stops the call still finds that
    // record counted.
    const bool filed = next_->monitorWithType_userInfo_securityInfo(type, std::move(userInfo), std::move(securityInfo));
    if (type == type_ && step_) {
      // exchange empties step_ before calling it, so a record of the same type filed from inside
      // the step does not run it again.
      std::exchange(step_, nullptr)();
    }
    return filed;
  }
  bool monitorWithType_callType_userInfo_securityInfo_apiLevel(int64_t type, int64_t callType,
                                                               std::shared_ptr<PLXMonitorUserInfo> userInfo,
                                                               std::shared_ptr<PLXMonitorSecurityInfo> securityInfo,
                                                               int64_t apiLevel) override {
    // This overload only forwards; it never runs the step.
    return next_->monitorWithType_callType_userInfo_securityInfo_apiLevel(type, callType, std::move(userInfo),
                                                                         std::move(securityInfo), apiLevel);
  }
  void uploadByManual() override { next_->uploadByManual(); }

 private:
  const std::shared_ptr<ServiceMonitor> next_;
  const int64_t type_;
  std::function<void()> step_;
};

// Digits from the service reach the host only for the running call that they name: not those naming no call or
// another one, not those for a call that has ended (the session filter passes them once the call's session id is
// forgotten), and never after the stop of a call that the host hangs up while its digits are on their way to it.
TEST_F(DoridoRAZCallsTest, DigitsReachOnlyTheRunningCallThatTheyName) {
  becomeAvailable();
  delegate_->onDtmfData_withDtmf_withTimestamp = [this](const std::shared_ptr<Call>& call, const std::string& dtmf,
                                                        int64_t) {
    stopped_.push_back("dtmf " + dtmf + (call->isCallDestroyed() ? " after the end" : ""));
  };
  enum class When { kRunning, kEnded, kStoppedOnTheWay };
  struct Case {
    std::string name;
    // The session the digits name; "{sid}" stands for the call's.
    std::string uuid;
    When when;
    std::vector<std::string> heard;
    size_t records;
  };
  const Case cases[] = {
      {"the running call", "{sid}", When::kRunning, {"dtmf 7"}, 1},
      {"no call", "", When::kRunning, {}, 0},
      {"another call", "S-another", When::kRunning, {}, 0},
      {"the call that has ended", "{sid}", When::kEnded, {"2000000 您已主动挂断！"}, 0},
      {"the call that the host hangs up meanwhile", "{sid}", When::kStoppedOnTheWay, {"2000000 您已主动挂断！"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stopped_.clear();
    auto call = facade_.createPstnCall_andCalleeShowNumber_customLine_andServerRecordEnabled_withExtendString(
        "13800000000", "075500000000", "", false, "");
    ASSERT_NE(nullptr, call);
    const size_t records = monitor_->recordsOfType(2).size();
    // kEnded stops the call and lets the stop finish before the digits arrive. The host hears the
    // stop and no digits, and no type-2 record is filed.
    if (c.when == When::kEnded) {
      call->stop();
      step();
    }
    if (c.when == When::kStoppedOnTheWay) {
      // kStoppedOnTheWay stops the call from inside the filing of the digits' type-2 record. That
      // record counts, but the host hears only the stop.
      setServiceMonitor(std::make_shared<SteppingMonitor>(monitor_, 2, [call] { call->stop(); }));
    }
    Json::Value body(Json::objectValue);
    // An empty uuid names no call.
    body["uuid"] = c.uuid == "{sid}" ? call->sid().value_or("") : c.uuid;
    body["dtmf"] = "7";
    body["timestamp"] = 1700000000123;
    deliver(serviceRequest("cs_dtmf", body, "biz"));
    // The recording monitor is restored before the checks, so end() and later cases file records
    // without stepping.
    setServiceMonitor(monitor_);
    EXPECT_EQ(c.heard, stopped_);
    EXPECT_EQ(records + c.records, monitor_->recordsOfType(2).size());
    end(call);
  }
}

TEST_F(DoridoRAZCallsTest, DestroyEndsACallWhoseCancelWaitsForTheEngineOnce) {
  becomeAvailable();
  auto call = facade_.createVoipCall_cancleFlag_withExtendString({"bob"}, 0, "");
  ASSERT_NE(nullptr, call);
  facade_.setHasCalledAction(true);  // the engine has been asked to ring bob: stop cancels
  // destroy ends the call exactly once: the delegate hears one hang-up, the façade drops the call,
  // and the call reports itself destroyed.
  facade_.destroy();
  step();
  EXPECT_EQ(std::vector<std::string>{"2000000 您已主动挂断！"}, stopped_);
  EXPECT_EQ(nullptr, facade_.call());
  EXPECT_TRUE(call->isCallDestroyed());
}

}  // namespace
}  // namespace doridoraz
