/*
 * Drives a manager through its engine callbacks and checks the kit calls they become. The harness
 * records each kit call as text of the form name(arguments), and marks with "[off-loop]" any call
 * that did not arrive on the manager's loop thread. Tests wait for a given number of entries with
 * waitFor. The cases cover the error-type table, the ordered route of channel and call events,
 * join versus rejoin, remote-log reports of failed joins, the channel-carrying error call, direct
 * reports, statistics copying, user-list merging, records named by the stored call id, missing kit
 * methods, and text that is not UTF-8.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/VexoManager.h"
#include "engine/vexo_platform.h"
#include "testing/bridge/VexoManager_test_support.h"

namespace doridoraz {
namespace {

using managertest::ManagerHarness;
using managertest::Trace;

TEST(VexoManagerEventTableTest, MapsEngineErrorEventsToKitErrorTypes) {
  struct Case {
    int32_t errorEvent;
    int32_t kitErrorType;
  };
  // Values below 1 and above 16 fall back to 8. Inside that range each row is the table entry at
  // errorEvent - 1; for example, 6 gives 5 and 16 gives 10.
  constexpr Case kCases[] = {{-1, 8}, {0, 8},  {1, 2},  {2, 2},  {3, 3},  {4, 3},  {5, 4},  {6, 5},   {7, 8},  {8, 9},
                             {9, 9},  {10, 8}, {11, 8}, {12, 8}, {13, 8}, {14, 8}, {15, 8}, {16, 10}, {17, 8}, {99, 8}};
  for (const Case& c : kCases) {
    EXPECT_EQ(c.kitErrorType, VexoManager::kitErrorType(c.errorEvent)) << c.errorEvent;
  }
}

// Each engine callback of the event route and the one kit call it becomes, in the order the engine raised them.
struct RouteCase {
  // Calls one engine callback on the manager under test.
  std::function<void(VexoManager&)> raise;
  // The kit call the harness is expected to record for it.
  std::string kitCall;
};

// Besides plain forwarding, these expectations fix conversions made on delivery. In onCalled and
// onAnswered, role 1 reaches the kit as 0 and role 0 as 1. onSwitchMedia's enable of 5 arrives as
// 1. A warning, and a kPeerConnectionFailed error with code 1000, become onVexoMsg_level calls.
// onCanceledCall with reason 2 uses the EX kit method.
std::vector<RouteCase> eventRoutes() {
  return {
      {[](VexoManager& m) { m.onJoinChannelSuccess("c1", 120); }, "onJoinChannelSuccess_time(c1,120)"},
      {[](VexoManager& m) { m.onUserJoinedChannel("c1", "bob"); }, "onUserJoinedChannel_remoteUserId(c1,bob)"},
      {[](VexoManager& m) { m.onUserLeftChannel("c1", "bob", VexoUserLeftChannelReason::kOther, "x"); },
       "onUserLeftChannel_remoteUserId_leftReason_exten(c1,bob,1,x)"},
      {[](VexoManager& m) { m.onUserLeftChannel("c1", "eve", VexoUserLeftChannelReason::kStatusLeft, ""); },
       "onUserLeftChannel_remoteUserId_leftReason_exten(c1,eve,0,)"},
      {[](VexoManager& m) { m.onChannelClosed("c1", "closed by server", 7, "x"); },
       "onChannelClosed_reason_reasonId_exten(c1,closed by server,7,x)"},
      {[](VexoManager& m) { m.onWarning(VexoWarningEvent::kJoinWarning, 2000, "slow"); }, "onVexoMsg_level(slow,0)"},
      {[](VexoManager& m) { m.onError(VexoErrorEvent::kJoinRefused, 403, "refused", ""); },
       "onError_code_errorMsg(3,403,refused)"},
      {[](VexoManager& m) { m.onError(VexoErrorEvent::kPeerConnectionFailed, 1000, "note", ""); },
       "onVexoMsg_level(note,1)"},
      {[](VexoManager& m) { m.onLastmileQuality(2); }, "onLastmileQuality(2)"},
      {[](VexoManager& m) { m.onConnectionInterrupted(); }, "onConnectionInterrupted()"},
      {[](VexoManager& m) { m.onConnectionLost(); }, "onConnectionLost()"},
      {[](VexoManager& m) { m.onFirstRemoteVideoFrame(640, 360, 900); },
       "onFirstRemoteVideoFrame_height_time(640,360,900)"},
      {[](VexoManager& m) { m.onCall("c1", "k1", "bob", 0, "ok", "x"); },
       "onCall_callID_userID_result_resultMsg_exten(c1,k1,bob,0,ok,x)"},
      {[](VexoManager& m) { m.onCalled("c2", "k2", "amy", true, 1, "x"); },
       "onCalled_callID_userID_result_role_exten(c2,k2,amy,1,0,x)"},
      {[](VexoManager& m) { m.onCalled("c2", "k3", "amy", false, 0, ""); },
       "onCalled_callID_userID_result_role_exten(c2,k3,amy,0,1,)"},
      {[](VexoManager& m) { m.onInvite("c1", "k4", "bob", -3, "busy", ""); },
       "onInvite_callID_userID_result_resultMsg_exten(c1,k4,bob,-3,busy,)"},
      {[](VexoManager& m) { m.onInvited("c1", "k5", "amy", true, "x"); },
       "onInvited_callID_userID_result_exten(c1,k5,amy,1,x)"},
      {[](VexoManager& m) { m.onCallTimeout("c1", "bob"); }, "onCallTimeout_userID(c1,bob)"},
      {[](VexoManager& m) { m.onAnswer("c1", "k1", 0, "ok", "x"); },
       "onAnswer_callID_result_resultMsg_exten(c1,k1,0,ok,x)"},
      {[](VexoManager& m) { m.onAnswered("c1", "k1", "bob", 1, 1, "x"); },
       "onAnswered_callID_userID_result_role_exten(c1,k1,bob,1,0,x)"},
      {[](VexoManager& m) { m.onKick("c1", "bob", 0, "", "x"); },
       "onKick_remoteUserID_errCode_errMsg_exten(c1,bob,0,,x)"},
      {[](VexoManager& m) { m.onKicked("c1", "amy", "x"); }, "onKicked_remoteUserID_exten(c1,amy,x)"},
      {[](VexoManager& m) { m.onCancelCall("c1", "bob", 0, "", ""); },
       "onCancelCall_remoteUserID_errCode_errMsg_exten(c1,bob,0,,)"},
      {[](VexoManager& m) { m.onCanceledCall("c1", "amy", 2, "x"); }, "onCanceledCallEX_remoteUserID_exten(c1,amy,x)"},
      {[](VexoManager& m) { m.onCanceledCall("c1", "amy", 1, "x"); }, "onCanceledCall_remoteUserID_exten(c1,amy,x)"},
      {[](VexoManager& m) { m.onUseBackCamera(true); }, "onUseBackCamera(1)"},
      {[](VexoManager& m) { m.onRinging("c1", "k1", "bob", "dev", "x"); },
       "onRinging_callId_userId_deviceId_extension(c1,k1,bob,dev,x)"},
      {[](VexoManager& m) { m.onUserMutedLocal("c1", "bob", 1, true, "x"); },
       "onUserMutedLocal_userId_muteType_mute_extension(c1,bob,1,1,x)"},
      {[](VexoManager& m) { m.onUserSwitchedMedia("c1", "bob", 2, false, "x"); },
       "onUserSwitchedMedia_userId_type_enable_extension(c1,bob,2,0,x)"},
      {[](VexoManager& m) { m.onSwitchMedia("c1", "bob", 2, 5); }, "onSwitchMedia_userId_type_enable(c1,bob,2,1)"},
      {[](VexoManager& m) { m.onUserDisconnected("c1", "bob", "x"); },
       "onUserDisconnected_remoteUserId_extension(c1,bob,x)"},
      {[](VexoManager& m) { m.onLeaveChannel("c1", "bye"); }, "onLeaveChannel_exten(c1,bye)"},
  };
}

TEST(VexoManagerEventTableTest, CarriesEngineCallbacksToTheKitOnTheLoopThreadInOrder) {
  ManagerHarness harness;
  const std::vector<RouteCase> routes = eventRoutes();
  std::vector<std::string> expected;
  // Raised on an engine thread of their own, as the engine does.
  std::thread engineThread([&] {
    for (const RouteCase& route : routes) {
      route.raise(*harness.manager);
    }
  });
  // Joining first means every callback has been posted before the wait, so the order compared is
  // the engine's order as the loop delivered it.
  engineThread.join();
  for (const RouteCase& route : routes) {
    expected.push_back(route.kitCall);  // no "[off-loop]" mark: each arrived on the loop thread
  }
  // Any extra, missing or reordered kit call makes this comparison fail.
  EXPECT_EQ(expected, harness.kit.events.waitFor(expected.size()));
}

TEST(VexoManagerEventTableTest, TellsAJoinFromARejoinUntilTheNextLeave) {
  ManagerHarness harness;
  VexoManager& m = *harness.manager;
  // The second success, with no leave in between, reaches the kit as a rejoin.
  m.onJoinChannelSuccess("c1", 100);
  m.onJoinChannelSuccess("c1", 200);
  // Both earlier events are delivered before the leave is issued, so the leave falls between the
  // second and third successes.
  harness.kit.events.waitFor(2);
  // After this leave, the next success counts as a fresh join.
  m.leaveChannel("");
  m.onJoinChannelSuccess("c1", 300);
  EXPECT_EQ((std::vector<std::string>{"onJoinChannelSuccess_time(c1,100)", "onRejoinChannelSuccess(c1)",
                                      "onJoinChannelSuccess_time(c1,300)"}),
            harness.kit.events.waitFor(3));
}

TEST(VexoManagerEventTableTest, ReportsFailedJoinsToTheRemoteLogOnlyBeforeAJoinSuccess) {
  Trace remoteLog;
  VexoPlatformHooks hooks;
  hooks.uploadVexoQLog = [&](std::string title, std::string reason, std::string tag, std::string user,
                             std::string device) {
    remoteLog.add(title + "|" + reason + "|" + tag + "|" + user + "|" + device);
  };
  // The hook records each upload's five texts joined by '|'.
  VexoPlatform::install(hooks);
  {
    ManagerHarness harness;
    VexoManager& m = *harness.manager;
    m.onError(VexoErrorEvent::kPeerConnectionFailed, -1, "Creat PeerConnection Failed", "");
    m.onError(VexoErrorEvent::kLocalSdpTimeout, -1, "Generate local sdp & candidate timeout", "");
    m.onError(VexoErrorEvent::kJoinRefused, 403, "refused", "");  // type 3: not a failed join of this kind
    m.onJoinChannelSuccess("c1", 10);
    // The same failure after a join success still reaches the kit, but is no longer uploaded.
    m.onError(VexoErrorEvent::kPeerConnectionFailed, -1, "again", "");
    // Waiting for the fifth kit call ensures all five events were handled; the two failed-join
    // errors arrive as kit types 8 and 4.
    EXPECT_EQ("onError_code_errorMsg(8,-1,again)", harness.kit.events.waitFor(5).at(4));
    EXPECT_EQ("onError_code_errorMsg(8,-1,Creat PeerConnection Failed)", harness.kit.events.entries().at(0));
    EXPECT_EQ("onError_code_errorMsg(4,-1,Generate local sdp & candidate timeout)", harness.kit.events.entries().at(1));
  }
  // One upload for each failed-join error raised before the success; the refused join and the
  // later failure add none.
  EXPECT_EQ((std::vector<std::string>{"join channel fail|ICE connect failed|VEXO|user-1|device-1",
                                      "join channel fail|sdp&candidate generate timeout|VEXO|user-1|device-1"}),
            remoteLog.entries());
  // Clears the hooks so later tests start without this upload hook.
  VexoPlatform::install({});
}

TEST(VexoManagerEventTableTest, ServiceErrorReachesTheKitAsErrorTypeTen) {
  ManagerHarness harness;
  // 16 is the last table entry and maps to 10.
  harness.manager->onError(static_cast<VexoErrorEvent>(16), -1, "service error", "");
  EXPECT_EQ("onError_code_errorMsg(10,-1,service error)", harness.kit.events.waitFor(1).at(0));
}

// An error that names the channel of its failed request reaches a kit that takes the channel with it; a kit that
// does not hears the error without it.
TEST(VexoManagerEventTableTest, AnErrorCarriesItsChannelToAKitThatTakesIt) {
  ManagerHarness harness;
  VexoManager& m = *harness.manager;
  m.onError(VexoErrorEvent::kLeaveFailed, -1, "timeout", "left-1");
  // Before the channel-taking method is set, the error reaches the plain error call without its
  // channel.
  EXPECT_EQ("onError_code_errorMsg(9,-1,timeout)", harness.kit.events.waitFor(1).at(0));
  // Once this method is set, errors go to it instead of the plain call.
  harness.kit.delegate->onError_code_errorMsg_channelId = [&](int32_t e, int32_t code, const std::string& text,
                                                              const std::string& channelId) {
    harness.kit.events.add(callText("onError_code_errorMsg_channelId", e, code, text, channelId));
  };
  m.onError(VexoErrorEvent::kLeaveFailed, -1, "timeout", "left-1");
  // An empty channel id still goes to the channel-taking call, as an empty last argument.
  m.onError(VexoErrorEvent::kJoinRefused, 403, "refused", "");
  EXPECT_EQ((std::vector<std::string>{"onError_code_errorMsg(9,-1,timeout)",
                                      "onError_code_errorMsg_channelId(9,-1,timeout,left-1)",
                                      "onError_code_errorMsg_channelId(3,403,refused,)"}),
            harness.kit.events.waitFor(3));
}

TEST(VexoManagerEventTableTest, DirectReportsReachTheKitOnTheEnginesThread) {
  ManagerHarness harness;
  VexoManager& m = *harness.manager;
  // Only the buffer's pointer and its count of 160 reach the kit.
  int16_t samples[160] = {};
  VexoStats stats;
  stats.duration = 42;
  m.onVexoStats(stats);
  m.onActiveSpeakerDetected({"bob", "amy"});
  m.onUserInChannel({"bob", "amy"});
  m.onCpuOverload();
  m.onVideoFrameCaptured(nullptr, 90);
  m.onAudioFrameProcess(true, samples, 160, 16000, false);
  m.onVideoResolutionChanged(360, 640);
  m.onUserPublishVideo("bob", 1, 2, 3, 4, 5, 6, 7, true);
  m.onUserUnpublishVideo("bob");
  m.onShowBackgroundView();
  m.onHideBackgroundView();
  m.onCreateBackgroundView();
  // An empty user list still produces a kit call.
  m.onChannelUserList({});
  // Read with entries() without waiting, because direct reports reach the kit on this thread
  // before each call returns; each one carries the off-loop mark.
  EXPECT_EQ(
      (std::vector<std::string>{
          "[off-loop] onVexoStats(42)", "[off-loop] onActiveSpeakerDetected(2)", "[off-loop] onUserInChannel(bob;amy)",
          "[off-loop] onCpuOverload()", "[off-loop] onVideoFrameCaptured_rotation(90)",
          "[off-loop] onAudioFrameProcess(1,160,16000,0)", "[off-loop] onVideoResolutionChanged_height(360,640)",
          "[off-loop] onUserPublishVideo(bob,1,2,3,4,5,6,7,1)", "[off-loop] onUserUnpublishVideo(bob)",
          "[off-loop] onShowBackgroundView()", "[off-loop] onHideBackgroundView()",
          "[off-loop] onCreateBackgroundView()", "[off-loop] onChannelUserList()"}),
      harness.kit.events.entries());
}

TEST(VexoManagerEventTableTest, CopiesStatisticsFieldByField) {
  VEXOEngineKitStatsInfo received;
  ManagerHarness harness;
  // Captures the whole struct so that each field can be checked below.
  harness.kit.delegate->onVexoStats = [&](const VEXOEngineKitStatsInfo& info) { received = info; };
  VexoStats stats;
  stats.duration = -5;
  // 1 << 40 does not fit in 32 bits, so a narrowing copy would fail this check. The negative
  // duration and delay check that signed fields stay signed.
  stats.txBytes = 1ull << 40;
  stats.rxBytes = 7;
  stats.txKBitRate = 65535;
  stats.rxKBitRate = 9;
  // The third member is left empty; onVexoStats does not copy it to the kit.
  stats.localVideo = {123456789012ull, 30, {}, 640, 360};
  stats.remoteVideo = {-2, 320, 180, 987654321098ull, 15};
  stats.audioLevel = {1, 2, 3};
  stats.network = {11, 12, 13, 14, 15, 16};
  harness.manager->onVexoStats(stats);
  EXPECT_EQ(-5, received.duration);
  EXPECT_EQ(1ull << 40, received.txBytes);
  EXPECT_EQ(7u, received.rxBytes);
  EXPECT_EQ(65535, received.txKBitRate);
  EXPECT_EQ(9, received.rxKBitRate);
  EXPECT_EQ(123456789012ull, received.localVideoStats.sentBitrate);
  EXPECT_EQ(30, received.localVideoStats.sentFrameRate);
  EXPECT_EQ(640, received.localVideoStats.width);
  EXPECT_EQ(360, received.localVideoStats.height);
  EXPECT_EQ(-2, received.remoteVideoStats.delay);
  EXPECT_EQ(320, received.remoteVideoStats.width);
  EXPECT_EQ(180, received.remoteVideoStats.height);
  EXPECT_EQ(987654321098ull, received.remoteVideoStats.receivedBitrate);
  EXPECT_EQ(15, received.remoteVideoStats.receivedFrameRate);
  EXPECT_EQ(1u, received.audioLevelStats.levelBeforeProcess);
  EXPECT_EQ(2u, received.audioLevelStats.levelAfterProcess);
  EXPECT_EQ(3u, received.audioLevelStats.levelOutput);
  EXPECT_EQ(11u, received.networkStats.audioSentLostRate);
  EXPECT_EQ(12u, received.networkStats.audioRecvLostRate);
  EXPECT_EQ(13u, received.networkStats.audioRtt);
  EXPECT_EQ(14u, received.networkStats.videoSentLostRate);
  EXPECT_EQ(15u, received.networkStats.videoRecvLostRate);
  EXPECT_EQ(16u, received.networkStats.videoRtt);
}

TEST(VexoManagerEventTableTest, ChannelUserListKeepsTheLaterRecordOfAUser) {
  ManagerHarness harness;
  // bob appears twice, so the map keeps his later record (k3) and orders amy before bob.
  harness.manager->onChannelUserList({{"k1", "bob", "d1", "WiFi", "iOS", "16"},
                                      {"k2", "amy", "d2", "4G", "Android", "13"},
                                      {"k3", "bob", "d3", "5G", "iOS", "17"}});
  EXPECT_EQ("[off-loop] onChannelUserList(amy=k2/d2/4G/Android/13;bob=k3/d3/5G/iOS/17)",
            harness.kit.events.entries().at(0));
}

TEST(VexoManagerEventTableTest, CallEventsFileTheirRecordsWithTheLatestCallId) {
  ManagerHarness harness;
  VexoManager& m = *harness.manager;
  m.onCalled("c9", "k9", "amy", false, 0, "");
  // onKick takes no call id of its own, so its record names the id that onCalled stored (k9).
  m.onKick("c9", "amy", 0, "", "");
  m.onAnswer("c9", "k9", 0, "", "");
  harness.kit.events.waitFor(3);
  // onCalled stored these; they are read back after all three events were delivered.
  EXPECT_EQ("c9", m.channelId());
  EXPECT_EQ("k9", m.callId());
  // Filed on the engine's thread and on the loop thread, so their interleaving is not fixed.
  std::vector<std::string> records = harness.kit.apiTexts.waitFor(6);
  std::sort(records.begin(), records.end());
  EXPECT_EQ(
      (std::vector<std::string>{"c9|VexoManager onAnswer callID:k9", "c9|VexoManager onCalled callID:k9",
                                "c9|VexoManager onEvent Answer callID: k9", "c9|VexoManager onEvent onCalled callID:k9",
                                "c9|VexoManager onEvent onKicked callID: k9", "c9|VexoManager onKick callID: k9"}),
      records);
}

TEST(VexoManagerEventTableTest, SkipsKitCallsThatAreMissingAndConsumesTheEvent) {
  Trace remoteLog;
  VexoPlatformHooks hooks;
  hooks.uploadVexoQLog = [&](std::string, std::string reason, std::string, std::string, std::string) {
    remoteLog.add(reason);
  };
  VexoPlatform::install(hooks);
  {
    ManagerHarness harness;
    VexoManager& m = *harness.manager;
    // A kit without these methods (the error's remote-log call shows when an error event was delivered).
    harness.kit.delegate->onUserJoinedChannel_remoteUserId = nullptr;
    harness.kit.delegate->onError_code_errorMsg = nullptr;
    m.onUserJoinedChannel("c1", "bob");
    m.onConnectionLost();
    // Only onConnectionLost is recorded, so the skipped join left no entry and did not stall the
    // loop.
    EXPECT_EQ((std::vector<std::string>{"onConnectionLost()"}), harness.kit.events.waitFor(1));

    // A kit that is gone hears nothing; the loop carries on (the remote log shows the error was delivered).
    harness.kit.protocol->setCallback({});
    m.onConnectionLost();
    m.onCpuOverload();
    m.onError(VexoErrorEvent::kPeerConnectionFailed, -1, "lost", "");
    // The upload shows that the error event was delivered while no kit was set, so the loop kept
    // running.
    EXPECT_EQ(1u, remoteLog.waitFor(1).size());
    // Once the kit is restored, only the new event follows; nothing dropped while the kit was gone
    // is replayed.
    harness.kit.protocol->setCallback(harness.kit.delegate);
    m.onConnectionInterrupted();
    EXPECT_EQ((std::vector<std::string>{"onConnectionLost()", "onConnectionInterrupted()"}),
              harness.kit.events.waitFor(2));
  }
  VexoPlatform::install({});
}

TEST(VexoManagerEventTableTest, EngineTextsThatAreNotUtf8ReachTheKitEmpty) {
  ManagerHarness harness;
  // The user id is not UTF-8, so it reaches the kit as an empty argument while the channel id
  // stays intact.
  harness.manager->onUserJoinedChannel("c1", std::string("b\xFFo", 3));
  EXPECT_EQ("onUserJoinedChannel_remoteUserId(c1,)", harness.kit.events.waitFor(1).at(0));
}

}  // namespace
}  // namespace doridoraz
