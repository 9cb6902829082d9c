// The façade's engine channel, connection and statistics events on mock time, with the engine kit over a recording
// native engine: how each ends a call or a room, the records they file, and the statistics and network quality the
// host hears.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/VEXOEngineKitStatsInfo.h"
#include "calls/Call.h"
#include "platform/mqtt_session.h"
#include "signaling/RTCTool.h"
#include "testing/json_literal.h"
#include "testing/service/DoridoRAZ_conversation_fixture.h"

namespace doridoraz {
namespace {

using Lines = std::vector<std::string>;

enum class Conversation { kVoiceCall, kIncomingVideoCall, kAudioRoom, kVideoRoom, kNone };

class DoridoRAZChannelEventsTest : public DoridoRAZConversationTest {
 protected:
  // Starts a conversation of kind; returns its channel ("chan-none" for none).
  std::string begin(Conversation kind) {
    switch (kind) {
      case Conversation::kVoiceCall: {
        auto call = ringingVoipCall({"bob"});
        return call ? call->channelId().value_or("") : "";
      }
      case Conversation::kIncomingVideoCall:
        incomingCall("in-1", true);
        return "in-1";
      case Conversation::kAudioRoom:
        startedAudioRoom("room-1", "chan-r");
        return "chan-r";
      case Conversation::kVideoRoom:
        startedVideoRoom("room-1", "chan-r");
        return "chan-r";
      case Conversation::kNone:
        return "chan-none";
    }
    return "";
  }

  // The records of type that the test itself caused: the engine kit files analytics records (24) of its own from
  // its threads at any time, so those count only with an argument that starts "{\"test\"".
  std::vector<RecordingServiceMonitor::Record> recordsOf(int64_t type) const {
    std::vector<RecordingServiceMonitor::Record> found = monitor_->recordsOfType(type);
    if (type == 24) {
      std::erase_if(found,
                    [](const auto& record) { return record.userInfo["arg"].asString().rfind("{\"test\"", 0) != 0; });
    }
    return found;
  }

  // An engine message as the service sends it on the media topic: its body's uuid names the conversation's session
  // and mediaSignal carries the engine's text.
  Json::Value engineMessage(const std::string& type, const std::string& uuid, const std::string& engineText) {
    Json::Value body(Json::objectValue);
    body["uuid"] = uuid;
    body["mediaSignal"] = RTCTool::encodeBase64(engineText);
    if (type == "peerJoinedChannel") {
      body["peerInfo"] = parseJsonLiteral(R"({"rtcId": "bob", "uuid": "U-bob"})");
    }
    return serviceRequest(type, body, "vexo_media");
  }

  // The properties of the last record of type; checks that one was filed.
  Json::Value lastUserInfo(int64_t type) const {
    const auto records = recordsOf(type);
    EXPECT_FALSE(records.empty()) << "record " << type;
    return records.empty() ? Json::Value() : records.back().userInfo;
  }
};

// A statistics snapshot of a conversation with audio and video.
VEXOEngineKitStatsInfo mediaStatistics() {
  VEXOEngineKitStatsInfo stats;
  stats.networkStats = {.audioSentLostRate = 3,
                        .audioRecvLostRate = 4,
                        .audioRtt = 120,
                        .videoSentLostRate = 250,
                        .videoRecvLostRate = 0,
                        .videoRtt = 200};
  stats.localVideoStats.sentFrameRate = 15;
  stats.localVideoStats.sentBitrate = 300000;
  stats.localVideoStats.width = 368;
  stats.localVideoStats.height = 640;
  stats.remoteVideoStats.receivedFrameRate = 14;
  stats.remoteVideoStats.receivedBitrate = 280000;
  stats.remoteVideoStats.width = 360;
  stats.remoteVideoStats.height = 640;
  return stats;
}

// Each expected property: a text equals the record's text, a number or flag equals its value as a number.
void expectProperties(const Json::Value& expected, const Json::Value& actual) {
  for (const std::string& key : expected.getMemberNames()) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(actual.isMember(key));
    if (expected[key].isString()) {
      EXPECT_EQ(expected[key].asString(), actual[key].asString());
    } else {
      EXPECT_EQ(expected[key].asInt64(), actual[key].asInt64());
    }
  }
}

// --- How the connection, the channel and the engine end a conversation.

struct ChannelEndCase {
  const char* name;
  Conversation conversation;
  std::function<void(VexoEngineDelegate& events, const std::string& channel)> event;
  Lines heard;
  // The host's end of the service; "" when the service goes on.
  const char* unavailable;
  // The record the event files: its type and properties; type 0 when it files none of the call records.
  int64_t recordType;
  const char* record;
};
void PrintTo(const ChannelEndCase& c, std::ostream* out) { *out << c.name; }

class DoridoRAZChannelEndTest : public DoridoRAZChannelEventsTest,
                                public ::testing::WithParamInterface<ChannelEndCase> {};

TEST_P(DoridoRAZChannelEndTest, EndsTheConversationWithItsCode) {
  const ChannelEndCase& c = GetParam();
  becomeAvailable();
  const std::string channel = begin(c.conversation);
  heard();
  c.event(*engineEvents(), channel);
  step();
  EXPECT_EQ(c.heard, heard());
  const std::string unavailable = c.unavailable;
  EXPECT_EQ(unavailable.empty() ? Lines{} : Lines{unavailable}, host_.linesStartingWith("unavailable"));
  EXPECT_EQ(unavailable.empty() ? 2 : 1, facade_.rtcState());
  for (int64_t type : {28, 29, 30, 40}) {
    SCOPED_TRACE(type);
    if (type != c.recordType) {
      EXPECT_TRUE(monitor_->recordsOfType(type).empty());
      continue;
    }
    Json::Value expected = parseJsonLiteral(c.record);
    if (c.conversation != Conversation::kNone) {
      expected["channelId"] = channel;
    }
    expectProperties(expected, lastUserInfo(type));
  }
}

void connectionLost(VexoEngineDelegate& events, const std::string&) { events.onConnectionLost(); }
void channelClosed(VexoEngineDelegate& events, const std::string& channel) {
  events.onChannelClosed_reason_reasonId_exten(channel, "closed by the service", 2000123, "ext");
}
void engineError(VexoEngineDelegate& events, const std::string&) {
  events.onError_code_errorMsg_channelId(4, 12, "peer connection failed", "");
}
void peerLeftChannel(VexoEngineDelegate& events, const std::string&) {
  events.onUserLeftChannel_leftReason_exten("peer-1", 1, "ext");
}

constexpr char kLostRecord[] = R"({"resultCode": 4110000, "resultMsg": "网络中断，通话中断"})";
constexpr char kClosedRecord[] = R"({"reason": "closed by the service", "reasonId": 2000123, "extension": "ext"})";
constexpr char kErrorRecord[] = R"({"resultCode": 12, "resultMsg": "peer connection failed"})";
constexpr char kLeftRecord[] = R"({"reason": "异常退出", "remoteUserId": "peer-1", "isStopBySelf": 0})";
constexpr char kLostUnavailable[] = "unavailable 4110000 网络中断，通话中断";

INSTANTIATE_TEST_SUITE_P(
    Ends, DoridoRAZChannelEndTest,
    ::testing::Values(
        ChannelEndCase{"lost during a call",
                       Conversation::kVoiceCall,
                       connectionLost,
                       {"call stopped 4110000 网络中断，通话中断"},
                       kLostUnavailable,
                       30,
                       kLostRecord},
        ChannelEndCase{"lost during a video call",
                       Conversation::kIncomingVideoCall,
                       connectionLost,
                       {"call stopped 4110000 网络中断，通话中断"},
                       kLostUnavailable,
                       30,
                       kLostRecord},
        ChannelEndCase{"lost during an audio room",
                       Conversation::kAudioRoom,
                       connectionLost,
                       {"audio room stopped 4110000 网络中断，通话中断"},
                       kLostUnavailable,
                       0,
                       ""},
        ChannelEndCase{"lost during a video room",
                       Conversation::kVideoRoom,
                       connectionLost,
                       {"video room stopped 4110000 网络中断，通话中断"},
                       kLostUnavailable,
                       0,
                       ""},
        ChannelEndCase{"lost with no conversation", Conversation::kNone, connectionLost, {}, kLostUnavailable, 0, ""},
        ChannelEndCase{"closed during a call",
                       Conversation::kVoiceCall,
                       channelClosed,
                       {"call stopped 2000099 您已被挂断！"},
                       "",
                       29,
                       kClosedRecord},
        ChannelEndCase{"closed during a video call",
                       Conversation::kIncomingVideoCall,
                       channelClosed,
                       {"call stopped 2000099 您已被挂断！"},
                       "",
                       29,
                       kClosedRecord},
        ChannelEndCase{"closed during an audio room",
                       Conversation::kAudioRoom,
                       channelClosed,
                       {"audio room stopped 2000123 closed by the service"},
                       "",
                       0,
                       ""},
        ChannelEndCase{"closed during a video room",
                       Conversation::kVideoRoom,
                       channelClosed,
                       {"video room stopped 2000123 closed by the service"},
                       "",
                       0,
                       ""},
        ChannelEndCase{"engine error during a call",
                       Conversation::kVoiceCall,
                       engineError,
                       {"call stopped 4000012 peer connection failed"},
                       "",
                       40,
                       kErrorRecord},
        ChannelEndCase{"engine error during a video call",
                       Conversation::kIncomingVideoCall,
                       engineError,
                       {"call stopped 4000012 peer connection failed"},
                       "",
                       40,
                       kErrorRecord},
        ChannelEndCase{"engine error during an audio room",
                       Conversation::kAudioRoom,
                       engineError,
                       {"audio room stopped 4000012 peer connection failed"},
                       "",
                       0,
                       ""},
        ChannelEndCase{"engine error during a video room",
                       Conversation::kVideoRoom,
                       engineError,
                       {"video room stopped 4000012 peer connection failed"},
                       "",
                       0,
                       ""},
        ChannelEndCase{"peer left a call",
                       Conversation::kVoiceCall,
                       peerLeftChannel,
                       {"call stopped 2000099 您已被挂断！"},
                       "",
                       28,
                       kLeftRecord},
        ChannelEndCase{"peer left a video call",
                       Conversation::kIncomingVideoCall,
                       peerLeftChannel,
                       {"call stopped 2000099 您已被挂断！"},
                       "",
                       28,
                       kLeftRecord}),
    [](const ::testing::TestParamInfo<ChannelEndCase>& row) {
      std::string name = row.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// --- Errors and messages of a channel left earlier.

struct EarlierChannelErrorCase {
  const char* name;
  Conversation conversation;
  // What the host hears of an error about the conversation's own channel.
  const char* stopped;
  // Whether an error in this conversation files the engine error record (calls do, rooms do not).
  bool recorded;
};
void PrintTo(const EarlierChannelErrorCase& c, std::ostream* out) { *out << c.name; }

class DoridoRAZEarlierChannelErrorTest : public DoridoRAZChannelEventsTest,
                                         public ::testing::WithParamInterface<EarlierChannelErrorCase> {};

// The leave of an ended conversation's channel fails, or its answer never comes, while the next conversation runs:
// the error names the channel left and reaches neither the call nor the room under way (a call's record names the
// channel and nothing of the call). The same error about the conversation's own channel ends it as before.
TEST_P(DoridoRAZEarlierChannelErrorTest, AnErrorAboutTheChannelOfAnEarlierConversationLeavesThisOneUp) {
  const EarlierChannelErrorCase& c = GetParam();
  becomeAvailable();
  const std::string channel = begin(c.conversation);
  ASSERT_NE("left-earlier", channel);
  heard();

  engineEvents()->onError_code_errorMsg_channelId(9, -1, "timeout", "left-earlier");
  step();
  EXPECT_EQ(Lines{}, heard());
  EXPECT_EQ(3, facade_.rtcState());
  EXPECT_EQ(1u, logs_->linesContaining("onError: channelId = left-earlier is not the current").size());
  if (c.recorded) {
    ASSERT_EQ(1u, recordsOf(40).size());
    const Json::Value record = lastUserInfo(40);
    expectProperties(parseJsonLiteral(R"({"resultCode": -1, "resultMsg": "timeout", "channelId": "left-earlier"})"),
                     record);
    EXPECT_FALSE(record.isMember("callId")) << record.toStyledString();
  } else {
    EXPECT_TRUE(recordsOf(40).empty());
  }

  engineEvents()->onError_code_errorMsg_channelId(9, -1, "timeout", channel);
  step();
  EXPECT_EQ(Lines{c.stopped}, heard());
  EXPECT_EQ(c.recorded ? 2u : 0u, recordsOf(40).size());
}

INSTANTIATE_TEST_SUITE_P(
    Conversations, DoridoRAZEarlierChannelErrorTest,
    ::testing::Values(
        EarlierChannelErrorCase{"call", Conversation::kVoiceCall, "call stopped 3999999 timeout", true},
        EarlierChannelErrorCase{"video_call", Conversation::kIncomingVideoCall, "call stopped 3999999 timeout", true},
        EarlierChannelErrorCase{"audio_room", Conversation::kAudioRoom, "audio room stopped 3999999 timeout", false},
        EarlierChannelErrorCase{"video_room", Conversation::kVideoRoom, "video room stopped 3999999 timeout", false}),
    [](const ::testing::TestParamInfo<EarlierChannelErrorCase>& row) { return std::string(row.param.name); });

// A call ends and the next one comes in while the engine is still leaving the first one's channel: the service
// answers that leave under the first call's session id, which the receive filter no longer holds. While the leave
// runs, that session's messages go to the engine, which they let finish its leave, and to nothing else (neither the
// peers the façade keeps nor the next call hear of them); another session's are still dropped, and once the leave
// has returned so are the first call's.
TEST_F(DoridoRAZChannelEventsTest, TheAnswerToTheLeaveOfAnEndedCallReachesOnlyTheEngineWhileItLeaves) {
  becomeAvailable();
  auto first = ringingVoipCall({"bob"});
  ASSERT_NE(nullptr, first);
  const std::string firstSid = first->sid().value_or("");
  const std::string left = first->channelId().value_or("");
  ASSERT_FALSE(firstSid.empty());
  const std::string leaveAnswer = R"({"api": "leaveChannel", "seqId": "q-1", "data": {"channelId": ")" + left + "\"}}";
  const std::string peerNotice =
      R"({"api": "peerJoinedChannel", "seqId": "q-2", "data": {"channelId": ")" + left + "\"}}";
  const std::string foreignNotice = R"({"api": "peerJoinedChannel", "seqId": "q-3", "data": {"channelId": "x"}})";

  auto* engine = static_cast<::testing::NiceMock<managertest::MockVexoNativeEngine>*>(engine_);
  ON_CALL(*engine, onRecvSignalingMessage(::testing::_)).WillByDefault([log = log_](const std::string& message) {
    log->add("received " + message);
  });
  std::shared_ptr<Call> next;
  // The service's messages arrive while the engine waits for its leave's answer: the main queue runs meanwhile, as
  // it does beside the engine queue's thread.
  ON_CALL(*engine, leaveChannel(::testing::_)).WillByDefault([&](const std::string&) {
    log_->add("leaveChannel");
    next = incomingCall("in-2");
    deliver(engineMessage("leaveChannel", firstSid, leaveAnswer));
    deliver(engineMessage("peerJoinedChannel", firstSid, peerNotice));
    deliver(engineMessage("peerJoinedChannel", "S-unrelated", foreignNotice));
    return 0;
  });
  const size_t mark = log_->calls().size();
  first->destroyCallWithErrorCode_errorMessage(2000000, "hung up");
  step();
  ASSERT_EQ(Lines{"leaveChannel"}, log_->since(mark, "leaveChannel"));
  ASSERT_NE(nullptr, next);
  EXPECT_NE(firstSid, next->sid().value_or(""));
  deliver(engineMessage("peerJoinedChannel", firstSid, peerNotice));

  EXPECT_EQ((Lines{"received " + leaveAnswer, "received " + peerNotice}), log_->since(mark, "received "));
  EXPECT_EQ(1u, published_.ofType("leaveChannel", true).size());
  EXPECT_EQ(1u, published_.ofType("peerJoinedChannel", true).size());
  EXPECT_EQ(0u, facade_.announcedPeerCount());
  EXPECT_EQ(2u, logs_->linesContaining("此媒体信令的sid不相同，不处理此消息！").size());
  EXPECT_EQ(next, facade_.call());
  EXPECT_EQ(kCallStateAlerting, next->callState());
  EXPECT_EQ((Lines{"call stopped 2000000 hung up", "call incoming audio"}), heard());
}

// --- The records of the channel, connection and statistics events.

TEST_F(DoridoRAZChannelEventsTest, EachEventFilesItsRecordWithTheCallsParts) {
  becomeAvailable();
  // With no call, the connection's interruption files an empty record, the engine's analytics one without a call.
  engineEvents()->onConnectionInterrupted();
  engineEvents()->onVexoAppMonitorcommit_monitorPoint_arg("page", "point", R"({"test": 0})");
  step();
  EXPECT_EQ(Json::Value(Json::objectValue), lastUserInfo(31));
  EXPECT_EQ(parseJsonLiteral(R"({"channelId": "", "arg": "{\"test\": 0}"})"), lastUserInfo(24));

  VEXOEngineKitStatsInfo stats = mediaStatistics();
  stats.networkStats.videoRecvLostRate = 199;
  Json::Value extension(Json::objectValue);
  extension["norvelExtend"] = "ext-7";
  struct Case {
    int64_t type;
    std::function<void(VexoEngineDelegate& events, const std::string& channel)> event;
    Json::Value properties;
    // The call type of a record filed in the long form; 0 for the short form.
    int64_t callType;
  };
  const Case cases[] = {
      {26, [](VexoEngineDelegate& e, const std::string& ch) { e.onJoinChannelSuccess_time(ch, 120); },
       [&] {
         Json::Value p = parseJsonLiteral(R"({"elapsed": 120, "isReceived": 0, "chatType": "audio"})");
         p["extension"] = RTCTool::jsonStringWithDictionary(extension).value_or("?");
         return p;
       }(),
       0},
      {27, [](VexoEngineDelegate& e, const std::string&) { e.onUserJoinedChannel("peer-1"); },
       parseJsonLiteral(R"({"remoteUserId": "peer-1", "chatType": "audio"})"), 2},
      {28, [](VexoEngineDelegate& e, const std::string&) { e.onUserLeftChannel_leftReason_exten("peer-1", 0, "x"); },
       parseJsonLiteral(R"({"reason": "正常退出", "extension": "x", "isStopBySelf": 0, "remoteUserId": "peer-1",
                            "chatType": "audio"})"),
       2},
      {29,
       [](VexoEngineDelegate& e, const std::string& ch) {
         e.onChannelClosed_reason_reasonId_exten(ch, "over", 17, "x");
       },
       parseJsonLiteral(
           R"({"isReceived": 0, "reason": "over", "reasonId": 17, "extension": "x", "chatType": "audio"})"),
       0},
      {31, [](VexoEngineDelegate& e, const std::string&) { e.onConnectionInterrupted(); },
       parseJsonLiteral(R"({"chatType": "audio"})"), 0},
      {40, [](VexoEngineDelegate& e, const std::string&) { e.onError_code_errorMsg_channelId(1, 12, "pc failed", ""); },
       parseJsonLiteral(R"({"isReceived": 0, "resultCode": 12, "resultMsg": "pc failed", "chatType": "audio"})"), 0},
      {41, [&](VexoEngineDelegate& e, const std::string&) { e.onVexoStats(stats); },
       parseJsonLiteral(R"({"audioRtt": 120, "audioSentLostRate": 3, "audioRecvLostRate": 4, "videoRtt": 200,
                            "videoSentLostRate": 250, "videoRecvLostRate": 199, "chatType": "audio"})"),
       0},
      {42, [](VexoEngineDelegate& e, const std::string&) { e.onLastmileQuality(2); },
       parseJsonLiteral(R"({"quality": 2, "chatType": "audio"})"), 0},
      {24,
       [](VexoEngineDelegate& e, const std::string&) {
         e.onVexoAppMonitorcommit_monitorPoint_arg("p", "m", R"({"test": 1})");
       },
       parseJsonLiteral(R"({"arg": "{\"test\": 1}"})"), 0},
      // Last: the service ends with it.
      {30, [](VexoEngineDelegate& e, const std::string&) { e.onConnectionLost(); },
       parseJsonLiteral(R"({"resultCode": 4110000, "resultMsg": "网络中断，通话中断", "chatType": "audio"})"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto call = startedVoipCall({"bob"}, 0, "ext-7");
    ASSERT_NE(nullptr, call);
    const std::string channel = call->channelId().value_or("");
    const size_t before = recordsOf(c.type).size();
    c.event(*engineEvents(), channel);
    step();
    const auto records = recordsOf(c.type);
    ASSERT_EQ(before + 1, records.size());
    Json::Value expected = c.properties;
    expected["channelId"] = channel;
    expected["uuid"] = call->sid().value_or("?");
    expected["remoteRtcId"] = "bob";
    expectProperties(expected, records.back().userInfo);
    if (c.type == 24) {
      EXPECT_FALSE(records.back().userInfo.isMember("sessionId"));
    }
    // The channel joined names the first callee's numbers.
    EXPECT_EQ(c.type == 26, records.back().hasSecurityInfo);
    if (c.callType != 0) {
      EXPECT_EQ(c.callType, records.back().callType);
      EXPECT_EQ(1, records.back().apiLevel);
    }
    endConversation();
  }
}

// --- Statistics and the network quality.

TEST_F(DoridoRAZChannelEventsTest, StatisticsAndQualityReachTheConversationsDelegate) {
  becomeAvailable();
  const VEXOEngineKitStatsInfo stats = mediaStatistics();
  StatisticModel audioOnly;
  audioOnly.audioRtt = 120;
  audioOnly.audioSentLostRate = 3;
  audioOnly.audioReceivedLostRate = 4;
  StatisticModel full = audioOnly;
  full.videoRtt = 200;
  full.videoSentLostRate = 2;  // 250 / 100, the fraction dropped
  full.videoReceivedLostRate = 0;
  full.sentFrameRate = 15;
  full.sentBitRate = 300000;
  full.receivedFrameRate = 14;
  full.receivedBitRate = 280000;
  full.videoSentWidth = 368;
  full.videoSentHeight = 640;
  full.videoReceivedWidth = 360;
  full.videoReceivedHeight = 640;

  struct Case {
    const char* name;
    std::function<void()> begin;
    VEXOEngineKitStatsInfo stats;
    Lines heard;
    StatisticModel model;
    const char* statisticsLine;
    // Record 41 is filed for calls only.
    bool recorded;
  };
  const Case cases[] = {
      // Audio: the audio round trip and send loss (120 ms, 3) give 1.
      {"voice call",
       [&] { ringingVoipCall({"bob"}); },
       stats,
       {"call statistics", "call quality 1"},
       audioOnly,
       "onMediaStatistics: Call",
       true},
      // An incoming video call: the video round trip and receive loss (200 ms, 0) give 0.
      {"incoming video call",
       [&] { incomingCall("in-1", true); },
       stats,
       {"call statistics", "call quality 0"},
       full,
       "onMediaStatistics: Call",
       true},
      {"audio room",
       [&] { startedAudioRoom("room-2", "chan-2"); },
       stats,
       {"audio room statistics", "audio room quality 1"},
       audioOnly,
       "onMediaStatistics: audio room id = room-2",
       false},
      // A video room: the video send loss (250) gives 2.
      {"video room",
       [&] { startedVideoRoom("room-3", "chan-3"); },
       stats,
       {"video room statistics", "video room quality 2"},
       full,
       "onMediaStatistics: video room id = room-3",
       false},
      // With the broker session not usable the quality is poor, whatever the media say.
      {"voice call without the broker",
       [&] {
         ringingVoipCall({"bob"});
         sessions_.setPrepare([](FakeMqttSession& session) {
           session.failNextConnect(MqttError{MqttErrorCode::kConnectFailed, "refused", "refused"});
         });
         sessions_.last()->deliverEvent(MqttSessionEvent::kConnectionClosed);
         step();
         ASSERT_NE(VEXOTransport::kStateRegistered, facade_.mqttState());
       },
       VEXOEngineKitStatsInfo{},
       {"call statistics", "call quality 2"},
       StatisticModel{},
       "onMediaStatistics: Call",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.begin();
    heard();
    statistics_.clear();
    const size_t records = monitor_->recordsOfType(41).size();
    const size_t lines = logs_->linesContaining(c.statisticsLine).size();
    engineEvents()->onVexoStats(c.stats);
    step();
    EXPECT_EQ(c.heard, heard());
    EXPECT_EQ(std::vector<StatisticModel>{c.model}, statistics_);
    EXPECT_EQ(records + (c.recorded ? 1 : 0), monitor_->recordsOfType(41).size());
    EXPECT_TRUE(logs_->waitForLines(c.statisticsLine, lines + 1));
    // The same quality again is not told.
    engineEvents()->onVexoStats(c.stats);
    step();
    ASSERT_EQ(1u, heard().size());
    endConversation();
  }
  EXPECT_TRUE(logs_->waitForLines("onNetworkQuality: 网络质量：1", 2));
}

}  // namespace
}  // namespace doridoraz
