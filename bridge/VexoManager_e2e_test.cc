// The manager end to end inside one process: a recording engine kit, the real manager, the real native engine, the
// stand-in media engine loaded from the application's bundle, and the scripted service playing the server and the
// remote peer. Engine messages travel kit → service → manager's receive entry, as the façade carries them.

#include "bridge/VexoManager.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/MFZLibUtils.h"
#include "engine/log_redaction.h"
#include "engine/safe_json.h"
#include "engine/vexo_log.h"
#include "engine/vexo_message_mgr.h"
#include "engine/vexo_native_engine_impl.h"
#include "testing/bridge/EngineBridge_e2e_test_support.h"
#include "testing/bridge/VexoManager_test_support.h"
#include "testing/mock_time.h"

namespace doridoraz::e2etest {
namespace {

using Strings = std::vector<std::string>;

// Where name first occurs in names; names.size() when it does not.
size_t indexOf(const Strings& names, const std::string& name) {
  return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

class VexoManagerEndToEndTest : public testing::Test {
 protected:
  VexoManagerEndToEndTest() {
    VexoSetConsoleLogSwitch(false);
    setVexoNativeEngineInstanceOptions(shortEngineOptions());
    kit_.delegate->onSendingSignalingMessage_param_onSuccess_onError = courier_.handOffSlot();
    // At the join success, note how far the negotiation had come.
    auto recordJoin = kit_.delegate->onJoinChannelSuccess_time;
    kit_.delegate->onJoinChannelSuccess_time = [this, recordJoin](const std::string& channelId, int32_t elapsedMs) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        sentBeforeJoinSuccess_ = courier_.commands();
        deliveredBeforeJoinSuccess_ = courier_.delivered();
      }
      recordJoin(channelId, elapsedMs);
    };
    manager_ = VexoManager_getInstance({"alice", "key-1", "norvel", "dev-1"}, kit_.protocol);
  }

  ~VexoManagerEndToEndTest() override {
    // Nothing reaches the engine once it starts to go.
    courier_.close();
    manager_->deInitMediaEngine();
    manager_->stopVexoSession();
    VexoManager_deleteInstance();
    setVexoNativeEngineInstanceOptions({});
  }

  // Starts the session and the media engine (from the bundle), makes a channel and joins it through the service;
  // returns the channel id once the kit heard of the join success.
  std::string joinNewChannel() {
    EXPECT_TRUE(manager_->startVexoSession());
    EXPECT_TRUE(manager_->initMediaEngine());
    // Statistics only every hour, so that the kit's calls stay the events of the test.
    if (StandinMediaEngineControl* control = bundle_.moduleControl()) {
      control->setStatsPeriodMs(3'600'000);
    }
    const std::string channelId = manager_->createChannel("biz-1");
    EXPECT_FALSE(channelId.empty());
    EXPECT_TRUE(manager_->joinChannel(channelId));
    EXPECT_EQ(1u, kit_.events.waitFor(1).size());
    // The engine reports ICE connected to the service just after it raises the join success, on the media engine's
    // thread: go on once that report is out, so that a quick call cannot leave the channel before it.
    EXPECT_TRUE(courier_.waitForHandOffs("reportStatus", 1));
    return channelId;
  }

  // A whole call: join, call bob (who rings and answers), bob joins and leaves the channel, then leave.
  std::string callFromJoinToLeave() {
    const std::string channelId = joinNewChannel();
    EXPECT_TRUE(manager_->callTask(channelId, "bob", "ext-1"));
    // Queued behind the call's answer, ringing and answered, which the service queued as the call reached it.
    courier_.service().pushPeerJoinedChannel(channelId, "bob");
    courier_.service().pushPeerLeftChannel(channelId, "bob", 3);
    EXPECT_EQ(6u, kit_.events.waitFor(6).size());
    EXPECT_TRUE(manager_->leaveChannel("bye"));
    EXPECT_EQ(7u, kit_.events.waitFor(7).size());
    return channelId;
  }

  MockTimeEnvironment env_;
  MediaEngineBundle bundle_;
  managertest::RecordingKit kit_;
  SignalingCourier courier_{[](std::span<const uint8_t> bytes) {
    if (auto manager = VexoManager::current()) {
      manager->onRecvSignalingMessage(bytes);
    }
  }};
  VexoManager* manager_ = nullptr;

  std::mutex mu_;
  // Guarded by mu_: the commands handed off and the service messages delivered when the join success came.
  Strings sentBeforeJoinSuccess_;
  Strings deliveredBeforeJoinSuccess_;
};

TEST_F(VexoManagerEndToEndTest, CarriesACallFromJoinToLeaveWithEveryEventOnTheLoopInTheEnginesOrder) {
  const std::string ch = callFromJoinToLeave();

  // Each event reached the kit on the loop thread (none is marked "[off-loop] "), in the order the engine raised
  // them: the join success, then the call's answer, ringing and answered, the peer's arrival and departure, the
  // leave.
  EXPECT_EQ((Strings{"onJoinChannelSuccess_time(" + ch + ",0)",
                     "onCall_callID_userID_result_resultMsg_exten(" + ch + ",call-1,bob,0,,)",
                     "onRinging_callId_userId_deviceId_extension(" + ch + ",call-1,bob,bob-device,)",
                     "onAnswered_callID_userID_result_role_exten(" + ch + ",call-1,bob,1,1,)",
                     "onUserJoinedChannel_remoteUserId(" + ch + ",bob)",
                     "onUserLeftChannel_remoteUserId_leftReason_exten(" + ch + ",bob,0,)",
                     "onLeaveChannel_exten(" + ch + ",bye)"}),
            kit_.events.entries());

  // The join success came only once the media was negotiated: the local offer out, the remote answer in; and the
  // engine told the server that ICE had connected.
  {
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_LT(indexOf(sentBeforeJoinSuccess_, "joinChannel"), indexOf(sentBeforeJoinSuccess_, "sdpCandidate"));
    EXPECT_LT(indexOf(sentBeforeJoinSuccess_, "sdpCandidate"), sentBeforeJoinSuccess_.size());
    EXPECT_LT(indexOf(deliveredBeforeJoinSuccess_, "joinChannel"),
              indexOf(deliveredBeforeJoinSuccess_, "sdpCandidate"));
    EXPECT_LT(indexOf(deliveredBeforeJoinSuccess_, "sdpCandidate"), deliveredBeforeJoinSuccess_.size());
  }
  const std::vector<HandOff> statuses = courier_.handOffs("reportStatus");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(VexoMessageMgr::kStatusIceConnected, statuses.front().message["data"]["userStatus"].asInt());
  EXPECT_FALSE(manager_->isJoined());
}

TEST_F(VexoManagerEndToEndTest, HandsEveryOutgoingMessageToTheKitAsOneRecordOnTheThreadThatSentIt) {
  const std::string ch = callFromJoinToLeave();
  const std::vector<HandOff> handOffs = courier_.handOffs();
  ASSERT_FALSE(handOffs.empty());

  std::set<std::string> requestIds;
  for (const HandOff& seen : handOffs) {
    SCOPED_TRACE(seen.cmd);
    ASSERT_NE(nullptr, seen.record);
    // {requestId, channelId, fansId, data, timeout 2}: data is the engine's compressed message, which names the
    // command, carries the request id as its sequence id and belongs to the record's channel.
    EXPECT_EQ(seen.cmd, jsonMemberText(seen.message, "api"));
    EXPECT_EQ(jsonMemberText(seen.message, "seqId"), seen.record->requestId);
    EXPECT_FALSE(seen.record->requestId.empty());
    EXPECT_EQ(jsonMemberText(seen.message["data"], "channelId"), seen.record->channelId);
    EXPECT_EQ(seen.cmd == "call" ? "bob" : "", seen.record->fansId);
    EXPECT_EQ(2, seen.record->timeout);
    requestIds.insert(seen.record->requestId);
  }
  EXPECT_EQ(handOffs.size(), requestIds.size());
  // Every record reached the service, readable.
  EXPECT_EQ(handOffs.size(), courier_.service().received().size());
  EXPECT_EQ(0u, courier_.service().unreadableCount());

  // The engine's order, and the threads: the deferred join on the loop thread, the call and the leave on the
  // caller's thread.
  const Strings commands = courier_.commands();
  EXPECT_LT(indexOf(commands, "joinChannel"), indexOf(commands, "sdpCandidate"));
  EXPECT_LT(indexOf(commands, "sdpCandidate"), indexOf(commands, "call"));
  EXPECT_LT(indexOf(commands, "call"), indexOf(commands, "leaveChannel"));
  ASSERT_EQ(1u, courier_.handOffs("joinChannel").size());
  EXPECT_TRUE(courier_.handOffs("joinChannel").front().onLoopThread);
  EXPECT_EQ(ch, courier_.handOffs("joinChannel").front().record->channelId);
  for (const char* cmd : {"call", "leaveChannel"}) {
    SCOPED_TRACE(cmd);
    ASSERT_EQ(1u, courier_.handOffs(cmd).size());
    EXPECT_EQ(std::this_thread::get_id(), courier_.handOffs(cmd).front().thread);
    EXPECT_EQ(ch, courier_.handOffs(cmd).front().record->channelId);
  }
  // The façade never reports on a hand-off, so nothing counts as failed.
  for (const std::string& requestId : requestIds) {
    EXPECT_EQ(0, manager_->signalingFailureCount(requestId));
  }
}

TEST_F(VexoManagerEndToEndTest, RestartInCallModeLeavesFromTheLoopAndTheLeaveAnswerEndsTheWaitAtOnce) {
  // Far longer than the events may take on a loaded machine: events that come only once it ran out never arrive.
  constexpr auto kLeaveWait = std::chrono::seconds(60);
  VexoNativeEngineOptions options = shortEngineOptions();
  options.leaveAnswerWait = kLeaveWait;
  options.channelMgr.leaveTimeout = std::chrono::seconds(120);
  setVexoNativeEngineInstanceOptions(options);
  const std::string ch = joinNewChannel();

  // The request arrives on the service's delivery thread, which must stay free to deliver the leave's answer.
  Json::Value restart(Json::objectValue);
  restart["api"] = "restart";
  restart["data"]["channelId"] = ch;
  const auto start = std::chrono::steady_clock::now();
  courier_.service().pushMessage(restart);
  Strings events = kit_.events.waitFor(3);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_LT(elapsed, std::chrono::milliseconds(kLeaveWait) / 2);
  ASSERT_EQ(3u, events.size());
  // The leave event comes from the delivery thread and the error from the loop once the leave returned: both on
  // the loop thread, in either order.
  std::sort(events.begin() + 1, events.end());
  EXPECT_EQ((Strings{"onJoinChannelSuccess_time(" + ch + ",0)", "onError_code_errorMsg(10,-1,service error)",
                     "onLeaveChannel_exten(" + ch + ",service error)"}),
            events);
  const std::vector<HandOff> leaves = courier_.handOffs("leaveChannel");
  ASSERT_EQ(1u, leaves.size());
  EXPECT_TRUE(leaves.front().onLoopThread);
  EXPECT_EQ("service error", jsonMemberText(leaves.front().message["data"], "ext"));
  EXPECT_FALSE(manager_->isJoined());
}

// A received message passes three log lines on its way (the manager's, the engine's, the signaling channel's), which
// show one redacted copy, made once; a line that nobody would see costs no redaction at all.
TEST_F(VexoManagerEndToEndTest, AReceivedMessageIsRedactedOnceForItsLogLinesAndNotForLinesNobodySees) {
  ASSERT_TRUE(manager_->startVexoSession());
  std::atomic<int> redactions{0};
  struct SinkCase {
    const char* name;
    bool sinks;  // the console and the kit's log callback
    vlog_level threshold;
    int redactions;
  };
  constexpr SinkCase kCases[] = {{"every line written", true, kVlogInfo, 1},
                                 {"only errors written", true, kVlogError, 1},
                                 {"threshold above the lines", true, kVlogCritical, 0},
                                 {"no sink", false, kVlogInfo, 0}};
  int seqId = 0;
  for (const SinkCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string message = R"({"api":"noticeForNobody","seqId":")" + std::to_string(++seqId) +
                                R"(","data":{"turnServers":[{"password":"s3cret"}]}})";
    redactions = 0;
    // A copy of the message: the observer runs on whichever thread redacts.
    setRedactionObserverForTesting([&redactions, message](std::string_view text) {
      if (text == message) {
        ++redactions;
      }
    });
    VexoSetConsoleLogSwitch(c.sinks);
    vexo_set_logcallback_available(c.sinks);
    vexo_set_output_log_level(c.threshold);
    manager_->onRecvSignalingMessage(*MFZLibUtils::dataUseZLibCompressWithData(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(message.data()), message.size())));
    EXPECT_EQ(c.redactions, redactions.load());
  }
  VexoSetConsoleLogSwitch(false);
  vexo_set_logcallback_available(true);
  vexo_set_output_log_level(kVlogInfo);
  setRedactionObserverForTesting(nullptr);
}

}  // namespace
}  // namespace doridoraz::e2etest
