/*
 * Checks the kit's relays against a recording delegate. A table of delegates, each implementing a
 * chosen subset of an event's variants, checks that exactly the first implemented variant receives
 * the event, or none. Further cases cover several things. Events from the native engine reach the
 * delegate on the loop thread, while direct reports stay on the caller's. An incoming call's
 * channel and call ids appear in the records of later kicks and cancels. Each relay files one
 * record prefixed with the channel. The network type falls back to "WiFi". The first join routes
 * audio to the speaker only for a video profile without headphones.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge/VEXOEngineKit.h"
#include "bridge/VexoManagerRelay.h"
#include "platform/audio_session.h"
#include "testing/bridge/VEXOEngineKit_test_support.h"

namespace doridoraz::kittest {
namespace {

using Strings = std::vector<std::string>;

// Uses kit_, delegate_, engine_ and setUpKit from KitTest as they are.
class VEXOEngineKitRelaysTest : public KitTest {};

// One row of the variant rules: a delegate that implements exactly the variants named, the event the kit relays,
// and the one call the delegate receives ("" for none).
struct VariantCase {
  // Variant names, taken from the constants below.
  Strings implemented;
  std::function<void(VEXOEngineKit&)> raise;
  // The expected call is written as name(args) with booleans as 1 or 0. onCalled with true, false
  // shows as "...,1,0)".
  const char* received;
};

// Each helper raises one event with fixed arguments, so the table's expected strings can be
// spelled out. For example, every left row carries "ch", "peer", 1, "x".
void joined(VEXOEngineKit& k) { k.onUserJoinedChannel_remoteUserId("ch", "peer"); }
void left(VEXOEngineKit& k) { k.onUserLeftChannel_remoteUserId_leftReason_exten("ch", "peer", 1, "x"); }
void leave(VEXOEngineKit& k) { k.onLeaveChannel_exten("ch", "x"); }
void closed(VEXOEngineKit& k) { k.onChannelClosed_reason_reasonId_exten("ch", "why", 7, "x"); }
void call(VEXOEngineKit& k) { k.onCall_callID_userID_result_resultMsg_exten("ch", "call", "peer", 0, "ok", "x"); }
void called(VEXOEngineKit& k) { k.onCalled_callID_userID_result_role_exten("ch", "call", "peer", true, false, "x"); }
void answer(VEXOEngineKit& k) { k.onAnswer_callID_result_resultMsg_exten("ch", "call", 0, "ok", "x"); }
void answered(VEXOEngineKit& k) { k.onAnswered_callID_userID_result_role_exten("ch", "call", "peer", 1, true, "x"); }
void kicked(VEXOEngineKit& k) { k.onKicked_remoteUserID_exten("ch", "boss", "x"); }
void canceled(VEXOEngineKit& k) { k.onCanceledCall_remoteUserID_exten("ch", "peer", "x"); }
void canceledEx(VEXOEngineKit& k) { k.onCanceledCallEX_remoteUserID_exten("ch", "peer", "x"); }
void failed(VEXOEngineKit& k) { k.onError_code_errorMsg_channelId(9, -1, "timeout", "ch"); }

// Variant names, shortened for the table.
const std::string kJ1 = "onUserJoinedChannel";
const std::string kJ2 = "onUserJoinedChannel_remoteUserId";
const std::string kL2 = "onUserLeftChannel_leftReason";
const std::string kL3 = "onUserLeftChannel_leftReason_exten";
const std::string kL4 = "onUserLeftChannel_remoteUserId_leftReason_exten";
const std::string kV0 = "onLeaveChannel";
// The trailing underscore marks the one-argument leave form, which receives the extension.
const std::string kV1 = "onLeaveChannel_";
const std::string kV2 = "onLeaveChannel_exten";
const std::string kC3 = "onChannelClosed_reason_reasonId";
const std::string kC4 = "onChannelClosed_reason_reasonId_exten";
const std::string kCall5 = "onCall_callID_userID_result_resultMsg";
const std::string kCall6 = "onCall_callID_userID_result_resultMsg_exten";
const std::string kCalled5 = "onCalled_callID_userID_result_role";
const std::string kCalled6 = "onCalled_callID_userID_result_role_exten";
const std::string kAns4 = "onAnswer_callID_result_resultMsg";
const std::string kAns5 = "onAnswer_callID_result_resultMsg_exten";
const std::string kAnd5 = "onAnswered_callID_userID_result_role";
const std::string kAnd6 = "onAnswered_callID_userID_result_role_exten";
const std::string kKicked3 = "onKicked_remoteUserID_exten";
// The two-argument kick fall-back has a different name from the kicked event. The same holds for
// kCancel2 below.
const std::string kKick2 = "onKick_remoteUserID";
const std::string kCanceled3 = "onCanceledCall_remoteUserID_exten";
const std::string kCancel2 = "onCancelCall_remoteUserID";
// The EX event has a single variant, so rows implementing the other cancel forms expect nothing.
const std::string kCanceledEx = "onCanceledCallEX_remoteUserID_exten";
const std::string kE3 = "onError_code_errorMsg";
const std::string kE4 = "onError_code_errorMsg_channelId";

TEST_F(VEXOEngineKitRelaysTest, DelegateReceivesOnlyTheFirstVariantItImplements) {
  const std::vector<VariantCase> cases = {
      // User joined: the shortest first.
      {{}, joined, ""},
      {{kJ1}, joined, "onUserJoinedChannel(peer)"},
      {{kJ2}, joined, "onUserJoinedChannel_remoteUserId(ch,peer)"},
      {{kJ1, kJ2}, joined, "onUserJoinedChannel(peer)"},
      // User left: the leading channel id is dropped first.
      {{}, left, ""},
      {{kL2}, left, "onUserLeftChannel_leftReason(peer,1)"},
      {{kL3}, left, "onUserLeftChannel_leftReason_exten(peer,1,x)"},
      {{kL4}, left, "onUserLeftChannel_remoteUserId_leftReason_exten(ch,peer,1,x)"},
      {{kL2, kL3}, left, "onUserLeftChannel_leftReason(peer,1)"},
      {{kL2, kL4}, left, "onUserLeftChannel_leftReason(peer,1)"},
      {{kL3, kL4}, left, "onUserLeftChannel_leftReason_exten(peer,1,x)"},
      {{kL2, kL3, kL4}, left, "onUserLeftChannel_leftReason(peer,1)"},
      // Leave: the one-argument form receives the extension, not the channel id.
      {{}, leave, ""},
      {{kV0}, leave, "onLeaveChannel()"},
      {{kV1}, leave, "onLeaveChannel_(x)"},
      {{kV2}, leave, "onLeaveChannel_exten(ch,x)"},
      {{kV0, kV1}, leave, "onLeaveChannel()"},
      {{kV0, kV2}, leave, "onLeaveChannel()"},
      {{kV1, kV2}, leave, "onLeaveChannel_(x)"},
      {{kV0, kV1, kV2}, leave, "onLeaveChannel()"},
      // Channel closed, call, called, answer, answered: only the trailing extension is dropped.
      {{kC3}, closed, "onChannelClosed_reason_reasonId(ch,why,7)"},
      {{kC4}, closed, "onChannelClosed_reason_reasonId_exten(ch,why,7,x)"},
      {{kC3, kC4}, closed, "onChannelClosed_reason_reasonId(ch,why,7)"},
      {{kCall5}, call, "onCall_callID_userID_result_resultMsg(ch,call,peer,0,ok)"},
      {{kCall6}, call, "onCall_callID_userID_result_resultMsg_exten(ch,call,peer,0,ok,x)"},
      {{kCall5, kCall6}, call, "onCall_callID_userID_result_resultMsg(ch,call,peer,0,ok)"},
      {{kCalled5}, called, "onCalled_callID_userID_result_role(ch,call,peer,1,0)"},
      {{kCalled6}, called, "onCalled_callID_userID_result_role_exten(ch,call,peer,1,0,x)"},
      {{kCalled5, kCalled6}, called, "onCalled_callID_userID_result_role(ch,call,peer,1,0)"},
      {{kAns4}, answer, "onAnswer_callID_result_resultMsg(ch,call,0,ok)"},
      {{kAns5}, answer, "onAnswer_callID_result_resultMsg_exten(ch,call,0,ok,x)"},
      {{kAns4, kAns5}, answer, "onAnswer_callID_result_resultMsg(ch,call,0,ok)"},
      {{kAnd5}, answered, "onAnswered_callID_userID_result_role(ch,call,peer,1,1)"},
      {{kAnd6}, answered, "onAnswered_callID_userID_result_role_exten(ch,call,peer,1,1,x)"},
      {{kAnd5, kAnd6}, answered, "onAnswered_callID_userID_result_role(ch,call,peer,1,1)"},
      // Kicked and cancelled: the three-argument form first, the two-argument form only without it.
      {{}, kicked, ""},
      {{kKick2}, kicked, "onKick_remoteUserID(ch,boss)"},
      {{kKicked3}, kicked, "onKicked_remoteUserID_exten(ch,boss,x)"},
      {{kKick2, kKicked3}, kicked, "onKicked_remoteUserID_exten(ch,boss,x)"},
      {{}, canceled, ""},
      {{kCancel2}, canceled, "onCancelCall_remoteUserID(ch,peer)"},
      {{kCanceled3}, canceled, "onCanceledCall_remoteUserID_exten(ch,peer,x)"},
      {{kCancel2, kCanceled3}, canceled, "onCanceledCall_remoteUserID_exten(ch,peer,x)"},
      // The EX form has no fall-back.
      {{kCancel2, kCanceled3}, canceledEx, ""},
      {{kCanceledEx}, canceledEx, "onCanceledCallEX_remoteUserID_exten(ch,peer,x)"},
      // An error: the form with the channel first, the form without it only when that one is missing.
      {{}, failed, ""},
      {{kE3}, failed, "onError_code_errorMsg(9,-1,timeout)"},
      {{kE4}, failed, "onError_code_errorMsg_channelId(9,-1,timeout,ch)"},
      {{kE3, kE4}, failed, "onError_code_errorMsg_channelId(9,-1,timeout,ch)"},
  };
  // Each row gets a fresh delegate set as the callback, so calls from one row never show up in the
  // next.
  for (size_t i = 0; i < cases.size(); ++i) {
    const VariantCase& c = cases[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + c.received);
    RecordingDelegate delegate;
    // Implements only the listed variants; every other variant stays unset, so the kit must skip
    // it.
    delegate.implementOnly(c.implemented);
    kit_->setCallback(delegate.delegate);
    c.raise(*kit_);
    // An empty expectation means the delegate recorded no call at all. Otherwise exactly one call
    // is expected.
    EXPECT_EQ(*c.received == '\0' ? Strings{} : Strings{c.received}, delegate.calls.entries());
  }
}

TEST_F(VEXOEngineKitRelaysTest, EngineEventsReachTheDelegateOnTheLoopThread) {
  // The variants are chosen before setUpKit. The kit then takes delegate_ with only these
  // implemented.
  delegate_.implementOnly({kL4, kCalled6, "onHideBackgroundView", "onInitializeSuccess"});
  setUpKit();
  VexoNativeEngineEventHandler* engine = engine_.handler();
  // The reason kOther reaches the delegate as leftReason 1, as the expectation below shows.
  engine->onUserLeftChannel("chan-1", "peer", VexoUserLeftChannelReason::kOther, "x");
  engine->onCalled("chan-in", "call-9", "caller", true, 0, "ext");
  engine->onHideBackgroundView();

  // waitFor is needed because engine events reach the delegate asynchronously on the loop thread.
  // The "[loop]" prefix marks that thread.
  EXPECT_TRUE(delegate_.calls.waitFor("[loop] onUserLeftChannel_remoteUserId_leftReason_exten(chan-1,peer,1,x)"));
  EXPECT_TRUE(
      delegate_.calls.waitFor("[loop] onCalled_callID_userID_result_role_exten(chan-in,call-9,caller,1,1,ext)"));
  // A direct report, on the reporting thread (here the test's).
  EXPECT_TRUE(delegate_.calls.contains("onHideBackgroundView()"));
  EXPECT_FALSE(delegate_.calls.contains("onShowBackgroundView()"));
}

TEST_F(VEXOEngineKitRelaysTest, IncomingCallSetsTheChannelAndCallOfLaterKicksAndCancels) {
  setUpKit();
  // The incoming call stores chan-in and call-9 in the kit.
  kit_->onCalled_callID_userID_result_role_exten("chan-in", "call-9", "caller", false, true, "");
  // Set-up and onCalled records are cleared, so only the kick, the cancel and the kicked event are
  // compared.
  delegate_.apiRecords.clear();

  EXPECT_TRUE(kit_->kick_remoteUserID("chan-in", "caller"));
  EXPECT_TRUE(kit_->cancelCall_remoteUserID("chan-in", "caller"));
  // This record takes chan-k from the event as its prefix but keeps call-9 from the earlier call.
  kit_->onKicked_remoteUserID_exten("chan-k", "boss", "");
  // startingWith keeps only records whose prefix begins with "chan-".
  EXPECT_EQ((Strings{"chan-in|VEXOEngineKit kick callID: call-9, remoteUserID: caller",
                     "chan-in|VEXOEngineKit cancelCall callID: call-9, remoteUserID: caller",
                     "chan-k|VEXOEngineKit onKicked callID: call-9, remoteUserID:boss"}),
            delegate_.apiRecords.startingWith("chan-"));
}

TEST_F(VEXOEngineKitRelaysTest, RelaysFileTheirRecords) {
  setUpKit();
  // Gives the kit a channel, so the first record has a prefix to carry.
  ASSERT_EQ("chan-1", kit_->createNewChannel("biz"));
  struct Case {
    std::function<void()> raise;
    const char* record;
  };
  // Rows depend on their order, because each prefix is the channel left by earlier rows. The
  // rejoin sets chan-2, and the join and error rows then carry it. Reordering rows changes the
  // expected prefixes.
  const std::vector<Case> cases = {
      {[&] { kit_->onRejoinChannelSuccess("chan-2"); }, "chan-2|VEXOEngineKit onRejoinChannelSuccess"},
      {[&] { kit_->onUserJoinedChannel_remoteUserId("chan-2", "peer"); },
       "chan-2|VEXOEngineKit onUserJoinedChannel remoteUserID: peer"},
      {[&] { kit_->onError_code_errorMsg(3, -1, "refused"); },
       "chan-2|VEXOEngineKit onError event:3, errorCode:-1, errorMsg:refused"},
      {[&] { kit_->onFirstRemoteVideoFrame_height_time(640, 480, 35); },
       "chan-2|VEXOEngineKit onFirstRemoteVideoFrame width: 640, height:480, elapsed:35"},
      {[&] { kit_->onCall_callID_userID_result_resultMsg_exten("chan-2", "call-1", "peer", 0, "ok", ""); },
       "chan-2|VEXOEngineKit onCall callID: call-1remoteUserID: peerresult:[0] "},
      {[&] { kit_->onCalled_callID_userID_result_role_exten("chan-3", "call-2", "peer", true, false, ""); },
       "chan-3|VEXOEngineKit onCalled callID:call-2, remoteUserID: peer, result:[1], role:[0]"},
      {[&] { kit_->onAnswer_callID_result_resultMsg_exten("chan-4", "call-2", 0, "ok", ""); },
       "chan-4|VEXOEngineKit onAnswer callID: call-2, errorCode:0, resultMsgok"},
      {[&] { kit_->onAnswered_callID_userID_result_role_exten("chan-3", "call-2", "peer", 1, true, ""); },
       "chan-3|VEXOEngineKit onAnswered callID: call-2, remoteUserID: peer, result:[1], role:[1]"},
      {[&] { kit_->onCallTimeout_userID("chan-3", "peer"); }, "chan-3|VEXOEngineKit onCallTimeout remoteUserID: peer"},
      {[&] { kit_->onCanceledCallEX_remoteUserID_exten("chan-5", "peer", ""); },
       "chan-5|VEXOEngineKit onCanceledCallEX callID: call-2, remoteUserID:peer"},
      {[&] { kit_->onCpuOverload(); }, "chan-3|-VEXOEngineKit onCpuOverload"},
      {[&] { kit_->onChannelUserList({}); }, "chan-3|VEXOEngineKit onChannelUserList"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // Cleared per row so that exactly one record, the row's own, is compared.
    delegate_.apiRecords.clear();
    c.raise();
    EXPECT_EQ(Strings{c.record}, delegate_.apiRecords.entries());
  }
}

TEST_F(VEXOEngineKitRelaysTest, NetworkTypeIsTheDelegatesAnswerOrWiFi) {
  setUpKit();
  // The recording delegate answers "4G" by default.
  EXPECT_EQ("4G", VexoManagerGetNetworkType());
  // An empty optional is passed through and reads as "", not as "WiFi".
  delegate_.delegate->onGetNetworkType = [] { return std::optional<std::string>(); };
  EXPECT_EQ("", VexoManagerGetNetworkType());
  delegate_.delegate->onGetNetworkType = nullptr;
  EXPECT_EQ("WiFi", VexoManagerGetNetworkType());
  // With no delegate at all, the kit falls back as it does for a null handler.
  kit_->setCallback({});
  EXPECT_EQ("WiFi", VexoManagerGetNetworkType());
}

TEST_F(VEXOEngineKitRelaysTest, FirstJoinRoutesAudioByHeadphonesThenByTheLoudspeakerWish) {
  struct Case {
    const char* name;
    bool headphones;
    bool videoChat;  // the loudspeaker wish of a chat profile
    bool delegateHearsJoin;
    AudioPortOverride route;
  };
  constexpr Case kCases[] = {
      {"video call", false, true, true, AudioPortOverride::kSpeaker},
      {"voice call", false, false, true, AudioPortOverride::kNone},
      {"video call on headphones", true, true, true, AudioPortOverride::kNone},
      {"delegate deaf to the join", false, true, false, AudioPortOverride::kNone},
  };
  setUpKit();
  AudioSession& session = AudioSession::shared();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each row starts with no override, so a speaker route from an earlier row cannot pass as this
    // row's result.
    ASSERT_TRUE(session.overrideOutputAudioPort(AudioPortOverride::kNone).ok());
    if (c.headphones) {
      session.connectOutput(kAudioPortHeadphones);
    }
    // The first argument stays 1; only the loudspeaker wish changes between rows.
    ASSERT_TRUE(kit_->setChannelProfile_isVideoCall(1, c.videoChat));
    RecordingDelegate delegate;
    if (!c.delegateHearsJoin) {
      // Without this handler the join reaches nobody, so no route is set even on a video profile.
      delegate.delegate->onJoinChannelSuccess_time = nullptr;
    }
    kit_->setCallback(delegate.delegate);
    kit_->onJoinChannelSuccess_time("chan-1", 20);
    EXPECT_EQ(c.route, session.outputAudioPortOverride());
    // Headphones are removed so the next row starts without them.
    session.disconnectOutput(kAudioPortHeadphones);
  }
}

}  // namespace
}  // namespace doridoraz::kittest
