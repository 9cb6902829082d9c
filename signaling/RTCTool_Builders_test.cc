/*
 * Tests the message builders against a fake host holding a token and the rtc id alice, fake device
 * facts and a mocked clock, with stored texts written through UserDefaults. They check the exact
 * key sets of request envelopes and acknowledgements, the fallbacks for missing token, ids and
 * parameters, and that every envelope is a fresh copy of the template. They check each builder's
 * topic and allowed body keys, and how the channel-id request describes audio and video rooms.
 * They also check sequence-number rollover, the base64, UUID and JSON utilities, the call session
 * id and the broker connection settings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/data_root.h"
#include "platform/user_defaults.h"
#include "signaling/InfoModel.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"
#include "testing/fake_rtc_tool_host.h"
#include "testing/fake_service_device_facts.h"
#include "testing/json_literal.h"
#include "testing/mock_time.h"
#include "testing/scoped_data_root.h"

namespace doridoraz {
namespace {

// Key sets make the tests independent of member order and report missing and extra keys in one
// comparison.
std::set<std::string> keysOf(const Json::Value& object) {
  auto names = object.getMemberNames();
  return std::set<std::string>(names.begin(), names.end());
}

class RTCToolBuildersTest : public ::testing::Test {
 protected:
  // The host is set before its state is filled, so every test starts with the token and rtc id
  // already in place.
  RTCToolBuildersTest() {
    tool_->setHost(host_);
    host_->update([this](FakeRtcToolHost::State& state) {
      state.token = token_;
      state.rtcId = "alice";
    });
  }

  static void store(const char* key, const std::string& value) { UserDefaults::standard().setString(key, value); }

  MockTimeEnvironment env_;
  ScopedDataRoot dir_;
  std::shared_ptr<RTCTool> tool_ = RTCTool::create();
  std::shared_ptr<FakeRtcToolHost> host_ = std::make_shared<FakeRtcToolHost>();
  std::shared_ptr<FakeServiceDeviceFacts> facts_ = FakeServiceDeviceFacts::install();
  std::shared_ptr<NVToken> token_ = std::make_shared<NVToken>(
      parseJsonLiteral(R"({"tokenData": "T0K3N", "clientId": "client-1", "serverId": "server-1"})"));
};

TEST_F(RTCToolBuildersTest, RequestEnvelopeHasTenKeysAndItsParts) {
  // Supplies the stored login user id and custom id that the request builder reads when none are
  // passed in.
  store("norvel_login_rtcid", "alice");
  store("norvel_login_customid", "custom-alice");
  const Json::Value envelope = tool_->composeSignalingWithToken_withParameterDic(
      token_.get(),
      parseJsonLiteral(R"({"msgType": "cs_rtc_mode", "requestId": "R1", "topic": "vexo_biz", "response": false,
                              "uuid": "S1", "mode": "video", "data": "not carried", "dtmf": "1"})"));
  EXPECT_EQ((std::set<std::string>{"bornTime", "messageType", "requestId", "response", "topic", "messageId",
                                   "encryptedBody", "from", "to", "body"}),
            keysOf(envelope));
  EXPECT_EQ(env_.manualClock().nowMs(), envelope["bornTime"].asInt64());
  EXPECT_EQ("cs_rtc_mode", envelope["messageType"].asString());
  EXPECT_EQ("R1", envelope["requestId"].asString());
  EXPECT_EQ(Json::Value(false), envelope["response"]);
  EXPECT_EQ("vexo_biz", envelope["topic"].asString());
  // 36 characters is the length of a UUID text with hyphens; messageId is new for each envelope.
  EXPECT_EQ(36u, envelope["messageId"].asString().size());
  EXPECT_EQ(Json::Value(false), envelope["encryptedBody"]);
  EXPECT_EQ(parseJsonLiteral(R"({"transportId": "client-1", "transportType": "mqtt", "sessionId": "alice",
                      "clientType": "iOS_vexo"})"),
            envelope["from"]);
  EXPECT_EQ(parseJsonLiteral(R"({"sessionId": "norvelbiz", "transportType": "mqtt"})"), envelope["to"]);
  EXPECT_EQ(parseJsonLiteral(R"({"token": "T0K3N", "deviceId": "alice", "userId": "alice", "customId": "custom-alice",
                      "uuid": "S1", "mode": "video"})"),
            envelope["body"]);
}

TEST_F(RTCToolBuildersTest, WithoutStoredIdsOrTokenTheTextsAreEmpty) {
  // An empty stored custom id means no customId member, so the body has only the three computed
  // keys.
  store("norvel_login_customid", "");
  // No token and no parameters: every text the envelope would take from them falls back to "".
  const Json::Value envelope = tool_->composeSignalingWithToken_withParameterDic(nullptr, parseJsonLiteral("{}"));
  EXPECT_EQ(parseJsonLiteral(R"({"token": "", "deviceId": "", "userId": ""})"), envelope["body"]);
  EXPECT_EQ("", envelope["from"]["sessionId"].asString());
  EXPECT_EQ("", envelope["from"]["transportId"].asString());
  EXPECT_EQ("", envelope["messageType"].asString());
  EXPECT_EQ("", envelope["requestId"].asString());
  EXPECT_EQ("", envelope["topic"].asString());
}

// The ids and the topic are texts whatever the parameters hold, and every envelope starts afresh: what one
// envelope's owner changes in it is not found in the next.
TEST_F(RTCToolBuildersTest, IdsAreTextsAndEachEnvelopeStartsAfresh) {
  store("norvel_login_rtcid", "alice");
  Json::Value first = tool_->composeSignalingWithToken_withParameterDic(
      token_.get(), parseJsonLiteral(R"({"msgType": 5, "requestId": 7.5, "topic": true, "response": 1})"));
  EXPECT_EQ(Json::Value("5"), first["messageType"]);
  EXPECT_EQ(Json::Value("7.5"), first["requestId"]);
  EXPECT_EQ(Json::Value("true"), first["topic"]);
  EXPECT_EQ(Json::Value(true), first["response"]);
  // These changes touch only first's own copy; second must still match the template exactly.
  first["body"]["extra"] = 1;
  first["from"]["clientType"] = "changed";
  first["to"].removeMember("sessionId");
  first["encryptedBody"] = true;
  const Json::Value second = tool_->composeSignalingWithToken_withParameterDic(
      token_.get(), parseJsonLiteral(R"({"msgType": "cs_rtc_mode", "requestId": "R2"})"));
  EXPECT_EQ(parseJsonLiteral(R"({"token": "T0K3N", "deviceId": "alice", "userId": "alice"})"), second["body"]);
  EXPECT_EQ(parseJsonLiteral(R"({"transportId": "client-1", "transportType": "mqtt", "sessionId": "alice",
                      "clientType": "iOS_vexo"})"),
            second["from"]);
  EXPECT_EQ(parseJsonLiteral(R"({"sessionId": "norvelbiz", "transportType": "mqtt"})"), second["to"]);
  EXPECT_EQ(Json::Value(false), second["encryptedBody"]);
  EXPECT_EQ(Json::Value("R2"), second["requestId"]);
}

// Each builder's message type, service topic and body keys beyond the computed ones.
struct BuilderCase {
  const char* messageType;
  const char* topic;
  std::set<std::string> bodyKeys;
  std::function<Json::Value(RTCTool&, const NVToken*)> build;
};

TEST_F(RTCToolBuildersTest, EachRequestCarriesItsTopicAndBodyKeys) {
  store("norvel_sid_str", "SID");
  Participant removed;
  removed.uuid = "P9";
  const std::set<std::string> computed = {"token", "deviceId", "userId"};
  // The expected keys show which parameters are dropped: mode for cs_upload_log_result and
  // cs_send_dtmf, dtmf for cs_custom_message_send; cs_get_zelk_sts, given no dic, keeps only the
  // computed keys.
  const std::vector<BuilderCase> cases = {
      {"cs_remove_participant",
       "vexo_biz",
       {"uuid", "participant"},
       [&](RTCTool& tool, const NVToken* token) {
         return tool.removeParticipantWithParameter_andParticipant(token, removed).value();
       }},
      {"cs_set_template",
       "vexo_biz",
       {"doridoRazType", "uuid", "mcuTemplateCode"},
       [](RTCTool& tool, const NVToken* token) {
         return tool.updateMcuTemplateWithParameter_withTemplateId(token, "grid");
       }},
      {"cs_main_participants",
       "vexo_biz",
       {"doridoRazType", "uuid", "mainParticipants"},
       [](RTCTool& tool, const NVToken* token) {
         return tool.updateMainParticipantsWithParameter_withUuids(token,
                                                                   parseJsonLiteral(R"({"l": ["A", "B"]})")["l"]);
       }},
      {"cs_get_channel_id",
       "vexo_biz",
       {"doridoRazType", "uuid", "customRoomId"},
       [](RTCTool& tool, const NVToken* token) { return tool.requestChannelIdWithParameter_withRoomId(token, "r"); }},
      {"cs_rtc_mode",
       "vexo_biz",
       {"uuid", "mode"},
       [](RTCTool& tool, const NVToken* token) { return tool.requestRtcModeWithParameter_withMode(token, "audio"); }},
      {"cs_upload_log_result",
       "biz",
       {"causeCode", "cause", "fileName"},
       [](RTCTool& tool, const NVToken* token) {
         return tool.requestUploadLogResultWithParameter_withDic(
             token, parseJsonLiteral(R"({"causeCode": 0, "cause": "success", "fileName": "F", "mode": "x"})"));
       }},
      {"cs_custom_message_send",
       "biz",
       {"timestamp", "sequence", "content", "targetRtcId"},
       [](RTCTool& tool, const NVToken* token) {
         return tool.requestCustomMessageSendWithParameter_withDic(
             token, parseJsonLiteral(R"({"sequence": 1700000000000000001, "content": "hi", "targetRtcId": "bob",
                              "dtmf": "5"})"));
       }},
      {"cs_get_zelk_sts",
       "biz",
       {},
       [](RTCTool& tool, const NVToken* token) { return tool.requestZELKStsWithToken_withDic(token, Json::Value()); }},
      {"cs_send_dtmf",
       "biz",
       {"dtmf", "uuid"},
       [](RTCTool& tool, const NVToken* token) {
         return tool.requestSendDtmfWithToken_withDic(token,
                                                      parseJsonLiteral(R"({"dtmf": "#", "uuid": "SID", "mode": "x"})"));
       }},
  };
  std::set<std::string> requestIds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messageType);
    const Json::Value envelope = c.build(*tool_, token_.get());
    EXPECT_EQ(c.messageType, envelope["messageType"].asString());
    EXPECT_EQ(c.topic, envelope["topic"].asString());
    EXPECT_EQ(Json::Value(false), envelope["response"]);
    std::set<std::string> expected = computed;
    expected.insert(c.bodyKeys.begin(), c.bodyKeys.end());
    EXPECT_EQ(expected, keysOf(envelope["body"]));
    // Each builder asks commonParameters for a fresh request id, so no two envelopes here may
    // share one.
    EXPECT_TRUE(requestIds.insert(envelope["requestId"].asString()).second);
  }
}

TEST_F(RTCToolBuildersTest, BuildersFillTheirValues) {
  store("norvel_sid_str", "SID");
  Participant removed;
  removed.isPstn = true;
  removed.phoneNumber = "13800000000";
  removed.uuid = "P9";
  const Json::Value removal = *tool_->removeParticipantWithParameter_andParticipant(token_.get(), removed);
  EXPECT_EQ(parseJsonLiteral(R"({"uuid": "P9"})"), removal["body"]["participant"]);
  EXPECT_EQ("SID", removal["body"]["uuid"].asString());
  const auto stored = host_->storedRequests();
  // The removal stores the participant under the envelope's own request id, with defaults filled
  // for fields the test left unset.
  ASSERT_EQ(1u, stored.count(removal["requestId"].asString()));
  EXPECT_EQ(parseJsonLiteral(R"({"isPstn": true, "rtcId": "", "customId": "", "phoneNumber": "13800000000",
                      "showNumber": "", "uuid": "P9"})"),
            stored.at(removal["requestId"].asString()));
  // A null token yields no envelope.
  EXPECT_FALSE(tool_->removeParticipantWithParameter_andParticipant(nullptr, removed));

  const Json::Value custom = tool_->requestCustomMessageSendWithParameter_withDic(
      token_.get(), parseJsonLiteral(R"({"sequence": 1700000000000000001, "content": "hi", "targetRtcId": "bob"})"));
  EXPECT_EQ(custom["bornTime"], custom["body"]["timestamp"]);
  // A sequence beyond what a double holds exactly must come through as the same 64-bit integer.
  EXPECT_EQ(1700000000000000001, custom["body"]["sequence"].asInt64());

  const Json::Value noTemplate = tool_->updateMcuTemplateWithParameter_withTemplateId(token_.get(), std::nullopt);
  EXPECT_EQ("multiVideo", noTemplate["body"]["doridoRazType"].asString());
  EXPECT_EQ("", noTemplate["body"]["mcuTemplateCode"].asString());
}

// chatType 3 is the video room and 1 the audio room; any other value leaves the room type empty.
TEST_F(RTCToolBuildersTest, ChannelIdRequestDescribesTheRoom) {
  host_->update([](FakeRtcToolHost::State& state) {
    state.chatType = 3;
    state.videoRoomResolution = std::pair<double, double>{368.9, 640.2};
  });
  const Json::Value video = tool_->requestChannelIdWithParameter_withRoomId(token_.get(), "room-7");
  EXPECT_EQ("multiVideo", video["body"]["doridoRazType"].asString());
  EXPECT_EQ("room-7", video["body"]["customRoomId"].asString());
  EXPECT_EQ("system_grid_a_1x1", video["body"]["mcuTemplateCode"].asString());
  // 368.9 and 640.2 are truncated, not rounded, to 368 and 640.
  EXPECT_EQ(Json::Value(368), video["body"]["mcuWidth"]);
  EXPECT_EQ(Json::Value(640), video["body"]["mcuHeight"]);

  host_->update([](FakeRtcToolHost::State& state) { state.chatType = 1; });
  const Json::Value audio = tool_->requestChannelIdWithParameter_withRoomId(token_.get(), std::nullopt);
  EXPECT_EQ("multiAudio", audio["body"]["doridoRazType"].asString());
  EXPECT_EQ("", audio["body"]["customRoomId"].asString());
  // Audio rooms get no template or size members at all.
  EXPECT_FALSE(audio["body"].isMember("mcuTemplateCode"));

  host_->update([](FakeRtcToolHost::State& state) { state.chatType = 0; });
  EXPECT_EQ(Json::Value(""),
            tool_->requestChannelIdWithParameter_withRoomId(token_.get(), "r")["body"]["doridoRazType"]);
}

TEST_F(RTCToolBuildersTest, AcknowledgementHasTenKeysAndABodyByType) {
  struct AckCase {
    const char* received;
    const char* body;
  };
  // Each case pairs a received message with the acknowledgement body it must produce; the last
  // one, cs_disconnect with an empty body and no requestId or topic, checks the empty fallbacks.
  const AckCase cases[] = {
      {R"({"messageType": "cs_custom_message_push", "requestId": "R", "topic": "biz",
           "body": {"sourceRtcId": "bob", "sequence": "1700000000000000002", "uuid": "U", "content": "hi"}})",
       R"({"sourceRtcId": "bob", "timestamp": 1700000000000, "sequence": 1700000000000000002})"},
      {R"({"messageType": "cs_upload_log", "requestId": "R", "topic": "biz", "body": {"time": "20240101"}})",
       R"({"fileName": "5C0FFEE0-1D2E-4F3A-8B9C-0D1E2F3A4B5C"})"},
      {R"({"messageType": "cs_ring", "requestId": "R", "topic": "vexo_biz",
           "body": {"uuid": "U", "callerInfo": {"uuid": "CU"}, "doridoRazType": "voip2voip"}})",
       R"({"uuid": "U", "relativeUuid": "CU", "doridoRazType": "voip2voip"})"},
      {R"({"messageType": "cs_disconnect", "body": {}})", R"({"uuid": "", "relativeUuid": "", "doridoRazType": ""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    const Json::Value received = parseJsonLiteral(c.received);
    InfoModel model(received);
    const std::string type = received["messageType"].asString();
    const Json::Value ack = tool_->responseMsgType_withParameter_withInfoModel(type, token_.get(), model);
    EXPECT_EQ((std::set<std::string>{"bornTime", "messageType", "requestId", "response", "topic", "messageId", "from",
                                     "to", "body", "responseCode"}),
              keysOf(ack));
    EXPECT_EQ(type, ack["messageType"].asString());
    EXPECT_EQ(received.get("requestId", "").asString(), ack["requestId"].asString());
    EXPECT_EQ(received.get("topic", "").asString(), ack["topic"].asString());
    EXPECT_EQ(Json::Value(true), ack["response"]);
    EXPECT_EQ(Json::Value(200), ack["responseCode"]);
    // An acknowledgement gets its own message id rather than echoing the received one.
    EXPECT_NE(received.get("messageId", "").asString(), ack["messageId"].asString());
    EXPECT_EQ(parseJsonLiteral(R"({"sessionId": "alice", "transportId": "client-1", "transportType": "mqtt"})"),
              ack["from"]);
    EXPECT_EQ(parseJsonLiteral(R"({"sessionId": "norvelbiz"})"), ack["to"]);
    EXPECT_EQ(parseJsonLiteral(c.body), ack["body"]);
    if (type == "cs_upload_log") {
      EXPECT_EQ("5C0FFEE0-1D2E-4F3A-8B9C-0D1E2F3A4B5C", model.bodyModel->fileKey);
    }
  }
}

TEST_F(RTCToolBuildersTest, SequenceNumbersRollOverAtAMillion) {
  // Index 999999 advances to 1000000 and the result is seed * 1000000 + index, so 1234000000 +
  // 1000000.
  EXPECT_EQ(1234 * 1000000LL + 1000000, tool_->getMsgSequenceWithSeed_index(1234, 999999));
  EXPECT_EQ(1000000, host_->state().msgIndex);
  EXPECT_EQ(0, host_->state().msgSeed);

  const int64_t now = env_.manualClock().nowMs();
  // At an index of 1000000 the seed is replaced by the clock's now, the index restarts at 0, and
  // the result is now * 1000000.
  EXPECT_EQ(now * 1000000, tool_->getMsgSequenceWithSeed_index(1234, 1000000));
  EXPECT_EQ(now, host_->state().msgSeed);
  EXPECT_EQ(0, host_->state().msgIndex);
  // With the new seed and index 0, the next number is now * 1000000 + 1.
  EXPECT_EQ(now * 1000000 + 1, tool_->getMsgSequenceWithSeed_index(now, 0));
}

TEST_F(RTCToolBuildersTest, UtilitiesTable) {
  EXPECT_EQ("Zm9v", RTCTool::encodeBase64("foo"));
  const struct {
    const char* text;
    std::optional<std::string> bytes;
  } decodes[] = {
      {"Zm9v", "foo"},    {"Zm9vYg==", "foob"},    {"Zm9vYg", "foob"}, {"Zm 9v\nYmE=", "fooba"},
      {"Z-m_9v!", "foo"}, {"Zm9vY", std::nullopt}, {"", ""},           {"====", ""},
  };
  for (const auto& c : decodes) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.bytes, RTCTool::dencodeBase64(c.text));
  }
  EXPECT_EQ(env_.manualClock().nowMs(), RTCTool::getMillisecondTimeStamp());
  const std::string uuid = RTCTool::createUUID();
  EXPECT_EQ(36u, uuid.size());
  // The UUID must already be upper case, so upper-casing it changes nothing.
  EXPECT_EQ(uuid, [&] {
    std::string upper = uuid;
    for (char& c : upper) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
  }());
  // Output is indented by two spaces; a null value gives no text, and only a text that parses to
  // an object gives a dictionary.
  EXPECT_EQ("{\n  \"a\" : 1\n}", RTCTool::jsonStringWithDictionary(parseJsonLiteral(R"({"a": 1})")));
  EXPECT_FALSE(RTCTool::jsonStringWithDictionary(Json::Value()));
  EXPECT_EQ(parseJsonLiteral(R"({"a": [1]})"), RTCTool::dictionaryWithJsonString(R"({"a": [1]})"));
  EXPECT_FALSE(RTCTool::dictionaryWithJsonString("[1]"));
  EXPECT_FALSE(RTCTool::dictionaryWithJsonString("{"));
}

TEST_F(RTCToolBuildersTest, CallSessionIdIsMadeOnceUntilCleared) {
  const std::string first = tool_->callSessionId();
  EXPECT_EQ(36u, first.size());
  EXPECT_EQ(first, tool_->callSessionId());
  // Clearing the id with "" makes the next call create a new one.
  tool_->setCallSessionId("");
  EXPECT_NE(first, tool_->callSessionId());
}

TEST_F(RTCToolBuildersTest, ConnectDictionaryHasNineKeysWithEmptyDefaultsAndThePasswordOnlyWhenGiven) {
  // Without a token there are no settings; with the fixture's token only targetClientId and
  // clientId come from it, and the rest take their "" and 0 defaults.
  EXPECT_FALSE(RTCTool::transportConnectParameter(nullptr));
  EXPECT_EQ(parseJsonLiteral(R"({"topics": {"conferenceTopic": "", "dataTopic": ""}, "cleansession": 0,
                      "targetClientId": "server-1", "host": "", "tlsport": 0, "clientPort": 0, "username": "",
                      "reconnectTimeout": 0, "clientId": "client-1"})"),
            *RTCTool::transportConnectParameter(token_.get()));
  // A password that the token gives the broker goes with the user name.
  token_->setPassword("");
  // An empty password is left out entirely rather than sent as "".
  EXPECT_FALSE(RTCTool::transportConnectParameter(token_.get())->isMember("password"));
  token_->setPassword("BROKER-PASSWORD");
  EXPECT_EQ("BROKER-PASSWORD", (*RTCTool::transportConnectParameter(token_.get()))["password"].asString());
}

}  // namespace
}  // namespace doridoraz
