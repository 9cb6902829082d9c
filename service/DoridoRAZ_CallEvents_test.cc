// The façade's engine call events on mock time, with the engine kit over a recording native engine: callees'
// answers under both cancel flags, the local answer, incoming calls in each service state, the caller's and the own
// cancel, and events that name another channel than the current call's.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "calls/Call.h"
#include "calls/VideoCall.h"
#include "platform/user_defaults.h"
#include "signaling/RTCTool.h"
#include "testing/service/DoridoRAZ_conversation_fixture.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
class DoridoRAZCallEventsTest : public DoridoRAZConversationTest {
 protected:
  // The records of the engine's call and channel events filed so far.
  size_t callEventRecords() const {
    size_t count = 0;
    for (const auto& record : monitor_->records()) {
      count += record.type == 26 || record.type == 29 || (record.type >= 32 && record.type <= 39) ? 1 : 0;
    }
    return count;
  }
  // Moves mock time on by duration, 8 s at a time, answering the registrations that go out meanwhile as the service
  // does: the service stays available however long a case waits.
  void advanceRegistered(Duration duration) {
    for (Duration passed{}; passed < duration; passed += 8s) {
      advance(8s);
      for (const auto& registration : published_.ofType("cs_register")) {
        if (answeredRegistrations_.insert(registration.message["requestId"].asString()).second) {
          answer(registration.message);
        }
      }
    }
  }
  // The service announces that user rtcId, as session uuid, has joined the channel of call.
  void announceMember(const Call& call, const std::string& rtcId, const std::string& uuid) {
    Json::Value body(Json::objectValue);
    body["uuid"] = call.sid().value_or("");
    body["mediaSignal"] = RTCTool::encodeBase64(R"({"api": "peerJoinedChannel", "seqId": "p-)" + uuid + R"("})");
    body["peerInfo"]["rtcId"] = rtcId;
    body["peerInfo"]["uuid"] = uuid;
    deliver(serviceRequest("peerJoinedChannel", body, "vexo_media"));
  }

  std::set<std::string> answeredRegistrations_;
};

// The answer of callee as the engine reports it: the callee's user id is in the extension.
std::string answeredBy(const std::string& callee) { return R"({"rtcId": ")" + callee + R"("})"; }

TEST_F(DoridoRAZCallEventsTest, CallEventsEndTheCallWithTheirOutcome) {
  becomeAvailable();
  struct Case {
    std::string name;
    // Plays the engine's events on a call of the case's own; returns the call.
    std::function<std::shared_ptr<Call>()> play;
    Lines heard;
    // The cancels and answers the engine was asked for while the events were played; {channel} stands for the
    // call's channel.
    Lines engineCalls;
    // The record type and result code of the last record filed; type 0 for none.
    int64_t recordType;
    int64_t resultCode;
  };
  auto events = [this] { return engineEvents(); };
  const Case cases[] = {
      {"a callee whose version is too old",
       [&] {
         auto call = ringingVoipCall({"bob"});
         events()->onAnswered_callID_userID_result_role_exten(call->channelId().value_or(""), "k", "bob", 4, false,
                                                              answeredBy("bob"));
         return call;
       },
       {"call stopped 2000110 对方版本过低！"},
       {},
       37,
       2000110},
      {"cancel flag 1: the call ends with the last refusal",
       [&] {
         auto call = ringingVoipCall({"bob", "carol", "dave"}, 1);
         for (const char* callee : {"bob", "carol"}) {
           events()->onAnswered_callID_userID_result_role_exten(call->channelId().value_or(""), "k", callee, 2, false,
                                                                answeredBy(callee));
           step();
           EXPECT_TRUE(heard().empty()) << callee;
         }
         events()->onAnswered_callID_userID_result_role_exten(call->channelId().value_or(""), "k", "dave", 2, false,
                                                              answeredBy("dave"));
         return call;
       },
       {"call stopped 2000106 对方拒接电话！"},
       {},
       37,
       2000106},
      {"cancel flag 1: one acceptance keeps the call after the others refuse",
       [&] {
         auto call = ringingVoipCall({"bob", "carol", "dave"}, 1);
         const std::string channel = call->channelId().value_or("");
         events()->onAnswered_callID_userID_result_role_exten(channel, "k", "bob", 2, false, answeredBy("bob"));
         events()->onAnswered_callID_userID_result_role_exten(channel, "k", "carol", 1, false, answeredBy("carol"));
         events()->onAnswered_callID_userID_result_role_exten(channel, "k", "dave", 2, false, answeredBy("dave"));
         return call;
       },
       {"call answered"},
       {"cancelCallDevices {channel} bob", "cancelCallDevices {channel} dave"},
       37,
       0},
      {"cancel flag 0: the first refusal ends the call and cancels the others",
       [&] {
         auto call = ringingVoipCall({"bob", "carol", "dave"}, 0);
         events()->onAnswered_callID_userID_result_role_exten(call->channelId().value_or(""), "k", "carol", 2, false,
                                                              answeredBy("carol"));
         return call;
       },
       {"call stopped 2000106 对方拒接电话！"},
       {"cancelCallDevices {channel} bob", "cancelCallDevices {channel} dave"},
       37,
       2000106},
      {"the own cancel after the ring time-out",
       [&] {
         auto call = ringingVoipCall({"bob"});
         events()->onCallTimeout_userID(call->channelId().value_or(""), "bob");
         step();
         events()->onCancelCall_remoteUserID_errCode_errMsg_exten(call->channelId().value_or(""), "bob", 0, "", "");
         return call;
       },
       {"call stopped 2000108 呼叫超时，请稍后重拨!"},
       {"cancelCallDevices {channel} bob"},
       33,
       2000108},
      {"the local answer failed",
       [&] {
         auto call = incomingCall("in-1");
         call->start();
         step();
         events()->onAnswer_callID_result_resultMsg_exten("in-1", "call-in-1", 7, "no media", "");
         return call;
       },
       {"call incoming audio", "call stopped 2000105 应答失败！"},
       {"answer in-1 call-in-1 carol 1"},
       36,
       2000105},
      {"the caller cancelled with a cause",
       [&] {
         auto call = incomingCall("in-2");
         events()->onCanceledCall_remoteUserID_exten("in-2", "carol",
                                                     R"({"causeCode": 2000132, "cause": "其他端已接听"})");
         return call;
       },
       {"call incoming audio", "call stopped 2000132 其他端已接听"},
       {},
       34,
       2000132},
      {"the caller cancelled with a negative cause",
       [&] {
         auto call = incomingCall("in-3", true);
         events()->onCanceledCall_remoteUserID_exten("in-3", "carol", R"({"causeCode": -1, "cause": "x"})");
         return call;
       },
       {"call incoming video", "call stopped 2000107 对方已取消呼叫!"},
       {},
       34,
       2000107},
      {"the caller cancelled without a usable extension",
       [&] {
         auto call = incomingCall("in-4");
         events()->onCanceledCall_remoteUserID_exten("in-4", "carol", "not json");
         return call;
       },
       {"call incoming audio", "call stopped 2000107 对方已取消呼叫!"},
       {},
       34,
       2000107},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    heard();
    const size_t mark = log_->calls().size();
    std::shared_ptr<Call> call = c.play();
    step();
    ASSERT_NE(nullptr, call);
    EXPECT_EQ(c.heard, heard());
    Lines expected;
    for (std::string line : c.engineCalls) {
      if (const size_t at = line.find("{channel}"); at != std::string::npos) {
        line.replace(at, 9, call->channelId().value_or(""));
      }
      expected.push_back(line);
    }
    Lines engineCalls = log_->since(mark, "cancelCallDevices");
    for (const std::string& answer : log_->since(mark, "answer")) {
      engineCalls.push_back(answer);
    }
    EXPECT_EQ(expected, engineCalls);
    const auto records = monitor_->recordsOfType(c.recordType);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(c.resultCode, records.back().userInfo["resultCode"].asInt64());
    call->destroyCallWithErrorCode_errorMessage(1, "next case");
    step();
    heard();
    ASSERT_EQ(2, facade_.rtcState());
  }
}

TEST_F(DoridoRAZCallEventsTest, AnIncomingCallIsTakenAnsweredBusyOrOnlyRecordedByTheServiceState) {
  struct Case {
    std::string name;
    // Brings the service into the case's state; returns the call that runs then, if any.
    std::function<std::shared_ptr<Call>()> prepare;
    Lines heard;
    Lines engineCalls;
    int64_t resultCode;
    std::string resultMsg;
  };
  const Case cases[] = {
      {"starting",
       [&] {
         signIn();
         return std::shared_ptr<Call>();
       },
       {},
       {},
       1000000,
       "RTC未初始化成功"},
      {"available",
       [&] {
         for (const auto& registration : published_.ofType("cs_register")) {
           answer(registration.message);
         }
         return std::shared_ptr<Call>();
       },
       {"call incoming audio"},
       {},
       0,
       ""},
      {"busy", [&] { return facade_.call(); }, {}, {"answer in-3 call-in-3 carol 3"}, 2000117, "占线在忙"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Call> running = c.prepare();
    const size_t mark = log_->calls().size();
    const std::string channel = "in-" + std::to_string(++index);
    std::shared_ptr<Call> current = incomingCall(channel);
    EXPECT_EQ(c.heard, heard());
    EXPECT_EQ(c.engineCalls, log_->since(mark, "answer"));
    const auto records = monitor_->recordsOfType(35);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(c.resultCode, records.back().userInfo["resultCode"].asInt64());
    EXPECT_EQ(c.resultMsg, records.back().userInfo["resultMsg"].asString());
    EXPECT_EQ(channel, records.back().userInfo["channelId"].asString());
    if (c.resultCode == 0) {
      ASSERT_NE(nullptr, current);
      EXPECT_EQ(channel, current->channelId());
      EXPECT_EQ(kCallStateAlerting, current->callState());
      EXPECT_EQ(current->sid(), UserDefaults::standard().stringForKey("norvel_sid_str"));
    } else {
      // No call is made for it; one that runs is not disturbed.
      EXPECT_EQ(running, current);
      EXPECT_EQ("carol", records.back().userInfo["remoteRtcId"].asString());
    }
  }
}

// The host hangs up a ringing call while the callees' answers are on their way: whatever crosses the host's cancel,
// in either order, the call ends once, as cancelled, and leaves its channel (which tells a callee that has joined
// it); no answer connects it, and nothing more is cancelled.
TEST_F(DoridoRAZCallEventsTest, TheHostsHangUpEndsTheCallWhateverCrossesItsCancel) {
  becomeAvailable();
  using Play = std::function<void(const std::string& channel)>;
  auto accepts = [this](const std::string& callee) -> Play {
    return [this, callee](const std::string& channel) {
      engineEvents()->onAnswered_callID_userID_result_role_exten(channel, "k", callee, 1, false, answeredBy(callee));
    };
  };
  auto refuses = [this](const std::string& callee) -> Play {
    return [this, callee](const std::string& channel) {
      engineEvents()->onAnswered_callID_userID_result_role_exten(channel, "k", callee, 2, false, answeredBy(callee));
    };
  };
  auto cancelled = [this](const std::string& callee) -> Play {
    return [this, callee](const std::string& channel) {
      engineEvents()->onCancelCall_remoteUserID_errCode_errMsg_exten(channel, callee, 0, "", "");
    };
  };
  auto rings = [this](const std::string& callee) -> Play {
    return [this, callee](const std::string& channel) {
      engineEvents()->onRinging_callId_userId_deviceId_extension(channel, "k", callee, callee, "");
    };
  };
  struct Case {
    std::string name;
    std::vector<std::string> callees;
    int64_t cancelFlag;
    std::vector<Play> beforeTheHangUp;
    std::vector<Play> crossing;
    bool video = false;
  };
  const Case cases[] = {
      {"the answer, then the cancel's answer", {"bob"}, 0, {}, {accepts("bob"), cancelled("bob")}},
      {"a video call: the answer, then the cancel's answer",
       {"bob"},
       0,
       {},
       {accepts("bob"), cancelled("bob")},
       true},
      {"the cancel's answer, then the answer", {"bob"}, 0, {}, {cancelled("bob"), accepts("bob")}},
      {"two callees: the cancels' answers, then an answer",
       {"bob", "carol"},
       0,
       {},
       {cancelled("bob"), cancelled("carol"), accepts("carol")}},
      {"a ringing, the answer, then the cancel's answer",
       {"bob"},
       0,
       {},
       {rings("bob"), accepts("bob"), cancelled("bob")}},
      {"cancel flag 1, one callee had refused",
       {"bob", "carol"},
       1,
       {refuses("bob")},
       {cancelled("bob"), cancelled("carol")}},
      {"cancel flag 1, one callee had refused and the other's answer crosses",
       {"bob", "carol"},
       1,
       {refuses("bob")},
       {accepts("carol"), cancelled("bob"), cancelled("carol")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Call> call;
    if (c.video) {
      call = facade_.createVideoCall_cancleFlag_withExtendString(c.callees, c.cancelFlag, "");
      ASSERT_NE(nullptr, call);
      call->start();
      step();
      engineEvents()->onJoinChannelSuccess_time(call->channelId().value_or(""), 120);
    } else {
      call = ringingVoipCall(c.callees, c.cancelFlag);
    }
    ASSERT_NE(nullptr, call);
    const std::string channel = call->channelId().value_or("");
    for (const Play& play : c.beforeTheHangUp) {
      play(channel);
    }
    step();
    ASSERT_EQ(Lines{}, heard());
    const size_t mark = log_->calls().size();
    call->stop();
    for (const Play& play : c.crossing) {
      play(channel);
    }
    step();
    EXPECT_EQ(Lines{"call stopped 2000107 您已取消呼叫!"}, heard());
    EXPECT_TRUE(call->isCallDestroyed());
    EXPECT_EQ(2, facade_.rtcState());
    // The host's cancel of each callee, and nothing more.
    EXPECT_EQ(c.callees.size(), log_->since(mark, "cancelCallDevices").size());
    EXPECT_TRUE(log_->waitFor("leaveChannel"));
    // Nothing is left to fire: no ringing time-out, no permission check.
    advanceRegistered(64s);
    EXPECT_EQ(Lines{}, heard());
  }
}

// Answers that come after the call has ended otherwise (here the service ended it) act on nothing: they neither move
// the call nor cancel the other callees on the channel it has left.
TEST_F(DoridoRAZCallEventsTest, AnswersToACallThatHasEndedActOnNothing) {
  becomeAvailable();
  auto call = ringingVoipCall({"bob", "carol", "dave"});
  ASSERT_NE(nullptr, call);
  const std::string channel = call->channelId().value_or("");
  call->destroyCallWithErrorCode_errorMessage(3000005, "over");
  step();
  ASSERT_EQ(Lines{"call stopped 3000005 over"}, heard());
  const size_t mark = log_->calls().size();
  engineEvents()->onAnswered_callID_userID_result_role_exten(channel, "k", "bob", 2, false, answeredBy("bob"));
  engineEvents()->onAnswered_callID_userID_result_role_exten(channel, "k", "carol", 1, false, answeredBy("carol"));
  step();
  EXPECT_EQ(Lines{}, heard());
  EXPECT_EQ(Lines{}, log_->since(mark, "cancelCallDevices"));
  EXPECT_EQ(kCallStateDestroyed, call->callState());
  EXPECT_EQ(2, facade_.rtcState());
}

// Two callees accept before the caller has taken in either answer: the first connects and the host hears one answer;
// the second, whose answer crossed the cancel sent to it with 2000132, is out of the call, and its leave of the
// channel, which it had joined meanwhile, does not end the call, while the answered callee's does.
TEST_F(DoridoRAZCallEventsTest, OnlyTheFirstOfTwoAcceptancesConnects) {
  becomeAvailable();
  for (const auto& [first, second] : {std::pair<std::string, std::string>{"bob", "carol"}, {"carol", "bob"}}) {
    SCOPED_TRACE(first + " first");
    auto call = ringingVoipCall({"bob", "carol"});
    ASSERT_NE(nullptr, call);
    const std::string channel = call->channelId().value_or("");
    const size_t mark = log_->calls().size();
    for (const std::string& callee : {first, second}) {
      engineEvents()->onAnswered_callID_userID_result_role_exten(channel, "k", callee, 1, false, answeredBy(callee));
    }
    step();
    EXPECT_EQ(Lines{"call answered"}, heard());
    EXPECT_EQ(kCallStateActive, call->callState());
    EXPECT_EQ(Lines{"cancelCallDevices " + channel + " " + second}, log_->since(mark, "cancelCallDevices"));
    EXPECT_EQ((std::map<std::string, int64_t>{{first, kCalleeAnswered}, {second, kCalleeRefused}}),
              call->calleesRefuseTag().value_or(std::map<std::string, int64_t>{}));
    ASSERT_TRUE(call->activeCalleeParticipant().has_value());
    EXPECT_EQ(first, call->activeCalleeParticipant()->rtcId);
    const auto answers = monitor_->recordsOfType(37);
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(0, answers[answers.size() - 2].userInfo["resultCode"].asInt64());
    EXPECT_EQ(2000132, answers.back().userInfo["resultCode"].asInt64());

    // The second callee's device rang late: the call rings no more, and no ringing time-out hangs it up.
    engineEvents()->onRinging_callId_userId_deviceId_extension(channel, "k", second, second, "");
    step();
    advanceRegistered(64s);
    EXPECT_EQ(Lines{}, heard());
    EXPECT_EQ(kCallStateActive, call->callState());

    // Both had joined the channel; the service announced them.
    for (const std::string& callee : {first, second}) {
      announceMember(*call, callee, "S-" + callee);
    }
    engineEvents()->onUserLeftChannel_leftReason_exten("S-" + second, 0, "");
    step();
    EXPECT_EQ(Lines{}, heard());
    EXPECT_EQ(kCallStateActive, call->callState());
    engineEvents()->onUserLeftChannel_leftReason_exten("S-" + first, 0, "");
    step();
    EXPECT_EQ(Lines{"call stopped 2000099 您已被挂断！"}, heard());
    ASSERT_EQ(2, facade_.rtcState());
  }
}

// A member leaving the channel of a call ends it when it is the call's peer, or cannot be told apart from it: the
// caller of an incoming call, known by the session id it came with (else by what the service announced), and the
// callee that answered an outgoing call, known by what the service announced. Another member's leave does not.
TEST_F(DoridoRAZCallEventsTest, APeersLeaveEndsTheCallAndAnotherMembersDoesNot) {
  becomeAvailable();
  struct Case {
    std::string name;
    bool incoming;
    // The session id that the incoming call's caller came with.
    std::string callerSession;
    // The user that the service announced as the leaving member; empty: none.
    std::string announced;
    bool ends;
  };
  const Case cases[] = {
      {"incoming, its caller by its session", true, "S-leaving", "", true},
      {"incoming, a member never announced, not the caller's session", true, "S-carol", "", false},
      {"incoming, another member, announced", true, "S-carol", "dave", false},
      {"incoming, no session of the caller, its caller announced", true, "", "carol", true},
      {"incoming, no session of the caller, another user announced", true, "", "dave", false},
      {"incoming, no session of the caller, a member never announced", true, "", "", true},
      {"outgoing, the callee that answered, announced", false, "", "bob", true},
      {"outgoing, another user, announced", false, "", "dave", false},
      {"outgoing, a member never announced", false, "", "", true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Call> call;
    if (c.incoming) {
      const std::string channel = "in-" + std::to_string(++index);
      Json::Value body(Json::objectValue);
      body["callerInfo"]["rtcId"] = "carol";
      body["callerInfo"]["uuid"] = c.callerSession;
      deliver(serviceRequest("called", body, "vexo_media"));
      engineEvents()->onCalled_callID_userID_result_role_exten(channel, "k", "carol", false, 0, "");
      step();
      call = facade_.call();
      ASSERT_NE(nullptr, call);
      call->start();
      step();
      engineEvents()->onAnswer_callID_result_resultMsg_exten(channel, "k", 0, "", "");
    } else {
      call = ringingVoipCall({"bob"});
      ASSERT_NE(nullptr, call);
      engineEvents()->onAnswered_callID_userID_result_role_exten(call->channelId().value_or(""), "k", "bob", 1, false,
                                                                 answeredBy("bob"));
    }
    step();
    heard();
    if (!c.announced.empty()) {
      announceMember(*call, c.announced, "S-leaving");
    }
    engineEvents()->onUserLeftChannel_leftReason_exten("S-leaving", 0, "");
    step();
    EXPECT_EQ(c.ends ? Lines{"call stopped 2000099 您已被挂断！"} : Lines{}, heard());
    EXPECT_EQ(c.ends, call->isCallDestroyed());
    endConversation();
    heard();
  }
}

// A careless host starts a call it has already hung up while its next call is in conversation. The start used to arm
// the set-up watchdog, which ended the next call 30 s later with 3110001, and started the media engine again.
TEST_F(DoridoRAZCallEventsTest, AStartOfAnEndedCallLeavesTheNextCallUp) {
  becomeAvailable();
  const auto answered = [this](const std::shared_ptr<Call>& call, const std::string& callee) {
    engineEvents()->onAnswered_callID_userID_result_role_exten(call->channelId().value_or(""), "k", callee, 1, false,
                                                               answeredBy(callee));
    step();
  };
  auto first = ringingVoipCall({"bob"});
  ASSERT_NE(nullptr, first);
  answered(first, "bob");
  first->stop();
  step();
  ASSERT_EQ((Lines{"call answered", "call stopped 2000000 您已主动挂断！"}), heard());
  auto next = ringingVoipCall({"carol"});
  ASSERT_NE(nullptr, next);
  answered(next, "carol");
  ASSERT_EQ(Lines{"call answered"}, heard());

  const size_t mark = log_->calls().size();
  first->start();
  step();
  for (int i = 0; i < 6; ++i) {
    advance(8s);
  }
  EXPECT_EQ(Lines{}, heard());
  EXPECT_EQ(kCallStateActive, next->callState());
  EXPECT_EQ(3, facade_.rtcState());
  EXPECT_EQ(Lines{}, log_->since(mark, "initMediaEngine"));
}

// The host ended a call whose engine answers are still on their way and made the next one at once: the answers
// about the first call's channel reach neither call, while the same events about the new call's channel reach it.
TEST_F(DoridoRAZCallEventsTest, EventsAboutAnEarlierCallsChannelDoNotReachTheNextCall) {
  becomeAvailable();
  // The first call rings three callees; the host stops it, which cancels all three, and the first cancel's answer
  // ends it.
  auto first = ringingVoipCall({"bob", "carol", "dave"});
  ASSERT_NE(nullptr, first);
  const std::string old = first->channelId().value_or("");
  first->stop();
  step();
  engineEvents()->onCancelCall_remoteUserID_errCode_errMsg_exten(old, "bob", 0, "", "");
  step();
  ASSERT_EQ(Lines{"call stopped 2000107 您已取消呼叫!"}, heard());

  struct Case {
    std::string name;
    std::function<void(const std::string& channel)> play;
    // What the next call's own event does: what the host hears, or else the state the call is in.
    Lines heard;
    CallState state;
    // Engine calls named callDevices made for the next call's own event.
    Lines engineCalls;
  };
  auto events = [this] { return engineEvents(); };
  const Case cases[] = {
      {"the own cancel done",
       [&](const std::string& channel) {
         events()->onCancelCall_remoteUserID_errCode_errMsg_exten(channel, "carol", 0, "", "");
       },
       {"call stopped 2000107 您已取消呼叫!"},
       kCallStateDestroyed,
       {}},
      {"the call request refused",
       [&](const std::string& channel) {
         events()->onCall_callID_userID_result_resultMsg_exten(channel, "k", "dave", 5, "refused", "");
       },
       {"call stopped 4000005 refused"},
       kCallStateDestroyed,
       {}},
      {"a callee refused",
       [&](const std::string& channel) {
         events()->onAnswered_callID_userID_result_role_exten(channel, "k", "erin", 2, false, answeredBy("erin"));
       },
       {"call stopped 2000106 对方拒接电话！"},
       kCallStateDestroyed,
       {}},
      {"ringing",
       [&](const std::string& channel) {
         events()->onRinging_callId_userId_deviceId_extension(channel, "k", "erin", "d", "");
       },
       {},
       kCallStateRinging,
       {}},
      {"the ring time-out",
       [&](const std::string& channel) { events()->onCallTimeout_userID(channel, "erin"); },
       {"call stopped 2000000 您已主动挂断！"},
       kCallStateDestroyed,
       {}},
      {"the channel closed",
       [&](const std::string& channel) { events()->onChannelClosed_reason_reasonId_exten(channel, "over", 9, ""); },
       {"call stopped 2000099 您已被挂断！"},
       kCallStateDestroyed,
       {}},
      {"the channel joined",
       [&](const std::string& channel) { events()->onJoinChannelSuccess_time(channel, 80); },
       {},
       kCallStateRouting,
       {"callDevices"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto next = startedVoipCall({"erin"});
    ASSERT_NE(nullptr, next);
    const std::string channel = next->channelId().value_or("");
    const CallState startedIn = next->callState();
    const size_t records = callEventRecords();
    const size_t mark = log_->calls().size();
    c.play(old);
    step();
    EXPECT_EQ(Lines{}, heard());
    EXPECT_EQ(startedIn, next->callState());
    EXPECT_EQ(records, callEventRecords());
    EXPECT_EQ(Lines{}, log_->since(mark, "callDevices"));

    c.play(channel);
    step();
    EXPECT_EQ(c.heard, heard());
    EXPECT_EQ(c.state, next->callState());
    Lines made;
    for (const std::string& call : log_->since(mark, "callDevices")) {
      made.push_back("callDevices");
      EXPECT_EQ("callDevices " + channel + " erin", call);
    }
    EXPECT_EQ(c.engineCalls, made);
    next->destroyCallWithErrorCode_errorMessage(1, "next case");
    step();
    heard();
  }
}

// While an incoming call alerts, a second caller is answered busy; the engine's answers about either call are told
// apart by their channels.
TEST_F(DoridoRAZCallEventsTest, ASecondCallAnsweredBusyLeavesTheAlertingCallsOwnEventsToIt) {
  becomeAvailable();
  struct Case {
    std::string name;
    // The current call's own event, played after the busy call has been settled.
    std::function<void(const std::shared_ptr<Call>& call)> play;
    Lines heard;
    Lines engineCalls;
  };
  auto events = [this] { return engineEvents(); };
  const Case cases[] = {
      {"its caller cancels",
       [&](const std::shared_ptr<Call>& call) {
         events()->onCanceledCall_remoteUserID_exten(call->channelId().value_or(""), "carol", "");
       },
       {"call stopped 2000107 对方已取消呼叫!"},
       {}},
      {"the host accepts it",
       [&](const std::shared_ptr<Call>& call) {
         call->start();
         step();
         events()->onAnswer_callID_result_resultMsg_exten(call->channelId().value_or(""), "k", 0, "", "");
       },
       {},
       {"joinChannel first-2"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string suffix = std::to_string(++index);
    auto current = incomingCall("first-" + suffix);
    ASSERT_NE(nullptr, current);
    ASSERT_EQ(Lines{"call incoming audio"}, heard());
    // The second call: answered busy, the engine confirms, and its caller gives up.
    const size_t mark = log_->calls().size();
    engineEvents()->onCalled_callID_userID_result_role_exten("second-" + suffix, "k2", "dave", false, 0, "");
    step();
    EXPECT_EQ(Lines{"answer second-" + suffix + " k2 dave 3"}, log_->since(mark, "answer"));
    engineEvents()->onAnswer_callID_result_resultMsg_exten("second-" + suffix, "k2", 0, "", "");
    step();
    EXPECT_EQ(2000117, monitor_->recordsOfType(36).back().userInfo["resultCode"].asInt64());
    EXPECT_EQ(Lines{}, heard());
    EXPECT_EQ(kCallStateAlerting, current->callState());

    c.play(current);
    step();
    EXPECT_EQ(c.heard, heard());
    for (const std::string& call : c.engineCalls) {
      EXPECT_TRUE(log_->waitFor(call)) << call;
    }
    // The busy call's caller cancels: recorded, and the current call is not touched.
    const CallState state = current->callState();
    engineEvents()->onCanceledCall_remoteUserID_exten("second-" + suffix, "dave", "");
    step();
    EXPECT_EQ(Lines{}, heard());
    EXPECT_EQ(state, current->callState());
    current->destroyCallWithErrorCode_errorMessage(1, "next case");
    step();
    heard();
  }
}

}  // namespace
}  // namespace doridoraz
