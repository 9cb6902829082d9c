/*
 * Tests RTCTool's signaling transport on mock time over a fake MQTT session, with the host façade,
 * monitoring, log store and device facts replaced by recording fakes. The fixture wires the
 * session factory, host and delegate before any test connects. It records delegate states and
 * dispatched messages, and it collects every publish with its mock offset from the test's start.
 * The tests cover the resend schedules and giving up, sends dropped before subscription or after
 * release, broker topics, answers matched at most once, forgetting kept requests by call uuid,
 * redaction in logs, unreadable payloads, the sender check, transport replacement and sends
 * offered from other threads. The destructor disconnects, releases and drains the queue so that no
 * timer outlives the fixture.
 */
#include "signaling/RTCTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/data_root.h"
#include "platform/dispatch.h"
#include "platform/json_value_count.h"
#include "signaling/NVToken.h"
#include "signaling/ServiceSettings.h"
#include "testing/fake_mqtt_session.h"
#include "testing/fake_rtc_tool_host.h"
#include "testing/fake_service_device_facts.h"
#include "testing/json_literal.h"
#include "testing/mock_time.h"
#include "testing/published_envelopes.h"
#include "testing/recording_log_store.h"
#include "testing/recording_service_monitor.h"
#include "testing/scoped_data_root.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// The signaling tool on mock time over a fake MQTT session, with the façade, monitoring and the log store faked.
class RTCToolTest : public ::testing::Test {
 protected:
  // The factory, host and delegate are set before connect() so that the first session comes from
  // the fake factory. The host's channelId "CH-1" is what monitor records and log lines later
  // carry.
  RTCToolTest() {
    tool_->setSessionFactory(sessions_.factory());
    tool_->setHost(host_);
    tool_->setDelegate(delegate_);
    host_->update([this](FakeRtcToolHost::State& state) {
      state.token = token_;
      state.rtcId = "alice";
      state.channelId = "CH-1";
    });
    // Keeps every reported transport state in order; tests compare the whole list.
    delegate_->mediaTransportEventState = [this](int64_t state) { states_.push_back(state); };
    // Each biz message is recorded as "topic messageType". A message with no messageType records
    // an empty type, so broker notices read as "$SYS/... " with a trailing space.
    delegate_->mediaTransport_didReceiveBizMessage_withTopic = [this](VEXOTransport&, const Json::Value& message,
                                                                      const std::string& topic) {
      received_.push_back(topic + " " + message.get("messageType", "").asString());
      receivedMessages_.push_back(message);
    };
    delegate_->mediaTransport_didReceiveMediaMessage = [this](VEXOTransport&, const Json::Value& message) {
      received_.push_back("media " + message.get("messageType", "").asString());
      receivedMessages_.push_back(message);
    };
  }
  // Disconnects and releases first, then drains the queue so that work queued by either runs
  // before the members go away.
  ~RTCToolTest() override {
    tool_->disconnectTransport();
    tool_->releaseTransport();
    env_.runUntilIdle();
  }

  // Sets the transport up and lets it connect and subscribe.
  void connect() {
    // Draining lets the fake session connect and subscribe. The ASSERT ends only this helper, so
    // the callers rely on gtest's failure record.
    tool_->initTransportWithParam_sessionId(*RTCTool::transportConnectParameter(token_.get()), "SDK-SESSION");
    env_.runUntilIdle();
    ASSERT_EQ(VEXOTransport::kStateRegistered, tool_->mediaTransport()->state());
  }
  // The newest session made; after a replacement, that is the new transport's.
  FakeMqttSession& session() { return *sessions_.last(); }

  // Every envelope published so far (by any session), with the mock milliseconds since the test's start at which
  // it was published.
  const std::vector<PublishedEnvelope>& published() { return published_.all(); }
  // Publishes of one request.
  std::vector<int64_t> sendTimes(const std::string& requestId) {
    // Scans publishes from every session, so resends carried by a later session still count.
    std::vector<int64_t> times;
    for (const auto& publish : published()) {
      if (publish.message["requestId"].asString() == requestId) {
        times.push_back(publish.atMs);
      }
    }
    return times;
  }
  void stepSeconds(int seconds) { env_.fastForwardBy(std::chrono::seconds(seconds)); }
  // Each call gets a fresh requestId. An optional uuid marks the call the request belongs to,
  // which clearSendedSignalingsWithUuid matches on.
  Json::Value request(const char* msgType, const char* uuid = nullptr) {
    Json::Value parameters(Json::objectValue);
    parameters["msgType"] = msgType;
    parameters["requestId"] = RTCTool::createUUID();
    parameters["topic"] = "vexo_biz";
    parameters["response"] = false;
    if (uuid != nullptr) {
      parameters["uuid"] = uuid;
    }
    return tool_->composeSignalingWithToken_withParameterDic(token_.get(), parameters);
  }
  // Drains because a send may be queued on the main queue rather than published at once.
  void send(const Json::Value& message) {
    tool_->transportSendMsg_to(message, "server-1");
    env_.runUntilIdle();
  }
  void deliver(const std::string& topic, const std::string& payload) {
    session().deliverMessage(MqttMessage{payload, topic, 1, false, 1});
    env_.runUntilIdle();
  }
  // extraBody is spliced inside the body's braces, so it must be member text with no braces of its
  // own. It echoes the request's type and id, with code 200 and server-1 as sender.
  static std::string answerTo(const Json::Value& request, const std::string& extraBody = "") {
    return R"({"messageType": ")" + request["messageType"].asString() + R"(", "requestId": ")" +
           request["requestId"].asString() + R"(", "response": true, "responseCode": 200, "topic": "vexo_biz",
              "from": {"transportId": "server-1"}, "body": {)" +
           extraBody + "}}";
  }

  MockTimeEnvironment env_;
  // Members initialize in declaration order, so env_ exists here; startMs_ is the zero that every
  // atMs and given-up offset is measured from.
  const int64_t startMs_ = env_.manualClock().nowMs();
  ScopedDataRoot dir_;
  // The fakes are installed before tool_ is created, so the tool sees them from its first request
  // and log line.
  std::shared_ptr<RecordingServiceMonitor> monitor_ = RecordingServiceMonitor::install();
  std::shared_ptr<RecordingLogStore> logs_ = RecordingLogStore::install();
  std::shared_ptr<FakeServiceDeviceFacts> facts_ = FakeServiceDeviceFacts::install();
  FakeMqttSessionFactory sessions_;
  std::shared_ptr<RTCTool> tool_ = RTCTool::create();
  std::shared_ptr<FakeRtcToolHost> host_ = std::make_shared<FakeRtcToolHost>();
  std::shared_ptr<RTCToolDelegate> delegate_ = std::make_shared<RTCToolDelegate>();
  // tokenData is the credential the redaction test looks for. The conference topic "conf" and data
  // topic "data" produce the "conf/p2p/server-1" and "data/p2p/server-1" publish topics.
  std::shared_ptr<NVToken> token_ = std::make_shared<NVToken>(parseJsonLiteral(R"({
      "tokenData": "T0K3N-SECRET", "clientId": "client-1", "serverId": "server-1", "host": "127.0.0.1",
      "sdkClientPort": 8883, "conferenceTopic": "conf", "dataTopic": "data", "username": "user"})"));
  std::vector<int64_t> states_;
  std::vector<std::string> received_;
  std::vector<Json::Value> receivedMessages_;
  // Declared last because it observes sessions_ and the manual clock, both built earlier.
  PublishedEnvelopes published_{sessions_, env_.manualClock()};
};

// One resend schedule: the mock offsets at which the request is published, and the offset at which
// monitor record 10 first appears.
struct ResendCase {
  const char* messageType;
  std::vector<int64_t> sendTimesMs;
  int64_t givenUpAtMs;
};

class RTCToolResendTest : public RTCToolTest, public ::testing::WithParamInterface<ResendCase> {};

// For cs_rtc_mode the request is published at 0, 3000 and 5000 ms and given up at 7000 ms.
TEST_P(RTCToolResendTest, ResendsUnansweredRequestsAndThenGivesUp) {
  const ResendCase& c = GetParam();
  connect();
  const Json::Value sent = request(c.messageType);
  send(sent);
  // The token changes under the resends: only the sender part is made afresh.
  host_->update([](FakeRtcToolHost::State& state) {
    state.token = std::make_shared<NVToken>(parseJsonLiteral(R"({"clientId": "client-2", "serverId": "server-1"})"));
  });
  std::vector<int64_t> records10;
  // Stepping one second at a time fixes the give-up time to the second. Only the first second at
  // which record 10 is seen is kept.
  for (int second = 0; second < 80; ++second) {
    stepSeconds(1);
    if (!monitor_->recordsOfType(10).empty() && records10.empty()) {
      records10.push_back(env_.manualClock().nowMs() - startMs_);
    }
  }
  EXPECT_EQ(c.sendTimesMs, sendTimes(sent["requestId"].asString()));
  EXPECT_EQ(std::vector<int64_t>{c.givenUpAtMs}, records10);
  for (const auto& publish : published()) {
    if (publish.message["requestId"] != sent["requestId"]) {
      continue;
    }
    EXPECT_EQ(sent["bornTime"], publish.message["bornTime"]);
    EXPECT_EQ(sent["messageId"], publish.message["messageId"]);
    EXPECT_EQ(sent["body"], publish.message["body"]);
    // Only the first publish, at offset 0, predates the token change; every resend carries
    // client-2.
    EXPECT_EQ(publish.atMs == 0 ? "client-1" : "client-2", publish.message["from"]["transportId"].asString());
  }
  const auto records = monitor_->recordsOfType(10);
  ASSERT_EQ(1u, records.size());
  // Record 10 names the request by type, messageId, its requestId as mqRequestId, and the host's
  // channel.
  EXPECT_EQ(parseJsonLiteral(R"({"messageType": ")" + std::string(c.messageType) + R"(", "messageId": ")" +
                             sent["messageId"].asString() + R"(", "mqRequestId": ")" + sent["requestId"].asString() +
                             R"(", "channelId": "CH-1"})"),
            records[0].userInfo);
}

INSTANTIATE_TEST_SUITE_P(
    MessageTypes, RTCToolResendTest,
    ::testing::Values(ResendCase{"cs_register", {0, 9000, 17000, 25000, 33000, 41000, 49000, 57000, 65000}, 73000},
                      ResendCase{"cs_rtc_mode", {0, 3000, 5000}, 7000},
                      ResendCase{"joinChannel", {0, 3000, 5000}, 7000}),
    [](const ::testing::TestParamInfo<ResendCase>& row) { return std::string(row.param.messageType); });

TEST_F(RTCToolTest, GivenUpRegistrationEndsTheCallAndTakesTheServiceDown) {
  size_t scansStopped = 0;
  // State 3 comes first; only it adds the "end" action ahead of the rest. Each pass connects again
  // because the previous give-up released the transport.
  for (int64_t rtcState : {3, 2}) {
    SCOPED_TRACE(rtcState);
    host_->update([rtcState](FakeRtcToolHost::State& state) { state.rtcState = rtcState; });
    connect();
    // Actions before this index belong to earlier passes and are sliced off.
    const size_t before = host_->actions().size();
    send(request("cs_register"));
    // 74 s passes the 73 s give-up of cs_register.
    stepSeconds(74);
    const std::vector<std::string> all = host_->actions();
    const std::vector<std::string> actions(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    std::vector<std::string> expected;
    if (rtcState == 3) {
      expected.push_back("end 3110001 心跳响应异常，通话中断，请稍后重试！");
    }
    expected.insert(expected.end(), {"rtcState 1", "unavailable 3110001 心跳响应失败，服务不可用！ ",
                                     "cancelHeartBeatTimer", "cancelMqttReconnectTimer"});
    EXPECT_EQ(expected, actions);
    // Disconnected (record 12), released, and the scan stopped.
    EXPECT_EQ(nullptr, tool_->mediaTransport());
    // Record 12 and the scan-release line accumulate over passes, so each pass expects one more.
    EXPECT_EQ(++scansStopped, monitor_->recordsOfType(12).size());
    EXPECT_EQ(scansStopped, logs_->linesContaining("扫描已发送的非ACK信令队列计时器（间隔1s），释放").size());
  }
}

TEST_F(RTCToolTest, GivenUpDigitReleasesTheNextOne) {
  connect();
  int digits = 0;
  // The callback runs when a digit is given up. Only on the first call does it queue digit "2", so
  // a second give-up would not queue a third digit.
  host_->setOnDtmfAdvance([&] {
    if (++digits == 1) {
      tool_->transportSendMsg_to(
          tool_->requestSendDtmfWithToken_withDic(token_.get(), parseJsonLiteral(R"({"dtmf": "2"})")), "server-1");
    }
  });
  send(tool_->requestSendDtmfWithToken_withDic(token_.get(), parseJsonLiteral(R"({"dtmf": "1"})")));
  // "1" goes out at 0, 3 and 5 s and is given up at 7 s; that is when "2" is published.
  stepSeconds(7);
  EXPECT_EQ(1, digits);
  std::vector<std::string> dtmfs;
  for (const auto& publish : published()) {
    dtmfs.push_back(publish.message["body"]["dtmf"].asString());
  }
  // "1" three times; "2" is sent once the first is given up and is then kept and resent in turn.
  EXPECT_EQ((std::vector<std::string>{"1", "1", "1", "2"}), dtmfs);
  const std::vector<std::string> actions = host_->actions();
  EXPECT_EQ(1, std::count_if(actions.begin(), actions.end(),
                             [](const std::string& action) { return action.starts_with("givenUp cs_send_dtmf "); }));
  // By 10 s "2" has had its single resend, making five publishes, and it is the one transaction
  // still kept.
  stepSeconds(3);
  EXPECT_EQ(5u, published().size());
  EXPECT_EQ(1u, tool_->mediaTransport()->transactionCount());
}

// A request dropped unsent is reported to the façade at once, as one given up, so that nothing waits for its
// answer; a registration (the heartbeat repeats it) and an acknowledgement are not.
TEST_F(RTCToolTest, SendsWhileNotSubscribedAreDroppedNeverResentAndReportedUnanswered) {
  // Built before connect, so it is offered while the transport is open but not yet subscribed.
  const Json::Value early = request("cs_rtc_mode");
  delegate_->mediaTransportEventState = [&](int64_t state) {
    states_.push_back(state);
    // Open is reported before registration, so both sends land in the not-subscribed window.
    if (state == VEXOTransport::kStateOpen) {
      tool_->transportSendMsg_to(early, "server-1");
      tool_->transportSendMsg_to(request("cs_register"), "server-1");
    }
  };
  connect();
  EXPECT_EQ((std::vector<int64_t>{2, 3}), states_);
  // Only the cs_rtc_mode request is reported; the registration is dropped silently.
  EXPECT_EQ(std::vector<std::string>{"givenUp cs_rtc_mode " + early["requestId"].asString()}, host_->actions());
  stepSeconds(10);
  EXPECT_TRUE(session().publishes().empty());
  EXPECT_EQ(2u, logs_->linesContaining("MQTT发送信令，状态未准备好，无法发送").size());
  EXPECT_EQ(1u, host_->actions().size());

  // Once released, sends log a different line. The acknowledgement (response true) is dropped
  // without a givenUp action.
  tool_->releaseTransport();
  const Json::Value late = request("cs_custom_message_send");
  send(late);
  Json::Value acknowledgement = request("cs_custom_message_push");
  acknowledgement["response"] = true;
  send(acknowledgement);
  EXPECT_EQ(2u, logs_->linesContaining("MQTT发送信令，对象被释放，无法发送").size());
  EXPECT_EQ((std::vector<std::string>{"givenUp cs_rtc_mode " + early["requestId"].asString(),
                                      "givenUp cs_custom_message_send " + late["requestId"].asString()}),
            host_->actions());
}

// A request that cannot be written (JSON holds no infinity) never goes out, yet it is kept, tried again and given up
// in time like any other, so that whoever waits for its answer hears of it.
TEST_F(RTCToolTest, RequestThatCannotBeWrittenIsGivenUpInTime) {
  connect();
  Json::Value unwritable = request("cs_rtc_mode");
  // The infinity makes the body impossible to write as JSON, so nothing is ever published for it.
  unwritable["body"]["level"] = std::numeric_limits<double>::infinity();
  send(unwritable);
  // At 6 s nothing is given up yet; the 7 s give-up falls inside the next two seconds.
  stepSeconds(6);
  EXPECT_TRUE(host_->actions().empty());
  stepSeconds(2);
  EXPECT_TRUE(session().publishes().empty());
  EXPECT_EQ(std::vector<std::string>{"givenUp cs_rtc_mode " + unwritable["requestId"].asString()}, host_->actions());
  const auto records = monitor_->recordsOfType(10);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(unwritable["messageId"], records[0].userInfo["messageId"]);
}

TEST_F(RTCToolTest, AnswerReachesTheFacadeAtMostOnce) {
  connect();
  const Json::Value sent = request("cs_rtc_mode");
  send(sent);
  // The first answer is dispatched. The repeat and the answer to a request never sent both hit the
  // "No Request Message" line.
  deliver("conf", answerTo(sent));
  deliver("conf", answerTo(sent));
  deliver("conf", answerTo(request("cs_rtc_mode")));
  EXPECT_EQ(std::vector<std::string>{"conf cs_rtc_mode"}, received_);
  EXPECT_EQ(2u, logs_->linesContaining("No Request Message for this response message").size());
  // An answered request is not resent: after 10 s there is still one publish.
  stepSeconds(10);
  EXPECT_EQ(1u, published().size());

  // An answer after the request was given up goes nowhere either.
  const Json::Value late = request("cs_rtc_mode");
  send(late);
  // 8 s passes the 7 s give-up, so no transaction remains for the late answer to match.
  stepSeconds(8);
  EXPECT_EQ(0u, tool_->mediaTransport()->transactionCount());
  deliver("conf", answerTo(late));
  EXPECT_EQ(1u, received_.size());
}

TEST_F(RTCToolTest, AcknowledgementIsPublishedButNeverKept) {
  connect();
  Json::Value ack = request("cs_ring");
  ack["response"] = true;
  // An acknowledgement is published once and is neither kept nor resent.
  send(ack);
  stepSeconds(10);
  EXPECT_EQ(1u, published().size());
  EXPECT_EQ(0u, tool_->mediaTransport()->transactionCount());
}

TEST_F(RTCToolTest, EndingACallForgetsOnlyItsOwnRequests) {
  connect();
  // Four requests: two of CALL-A, one of CALL-B, and one with no uuid.
  send(request("cs_rtc_mode", "CALL-A"));
  send(request("cs_rtc_mode", "CALL-B"));
  send(request("cs_rtc_mode"));
  send(request("cs_rtc_mode", "CALL-A"));
  tool_->clearSendedSignalingsWithUuid("CALL-A");
  // An empty uuid forgets nothing; the request with no uuid is still resent.
  tool_->clearSendedSignalingsWithUuid("");
  // At 3 s only CALL-B and the request with no uuid are resent, giving six publishes in all.
  stepSeconds(3);
  std::vector<std::string> resent;
  for (const auto& publish : published()) {
    if (publish.atMs > 0) {
      resent.push_back(publish.message["body"].get("uuid", "none").asString());
    }
  }
  std::sort(resent.begin(), resent.end());
  EXPECT_EQ((std::vector<std::string>{"CALL-B", "none"}), resent);
  EXPECT_EQ(2u, tool_->mediaTransport()->transactionCount());
  tool_->clearAllSendedSignalings();
  EXPECT_EQ(0u, tool_->mediaTransport()->transactionCount());
  // After clearAllSendedSignalings nothing is resent, so the count stays at six.
  stepSeconds(3);
  EXPECT_EQ(6u, published().size());
}

// Broker topic of each message type: custom messages on the data topic, everything else on the conference topic.
TEST_F(RTCToolTest, MessageTypesGoToTheirBrokerTopics) {
  connect();
  const std::pair<const char*, const char*> cases[] = {
      {"cs_register", "conf/p2p/server-1"},
      {"joinChannel", "conf/p2p/server-1"},
      {"cs_send_dtmf", "conf/p2p/server-1"},
      {"cs_custom_message_send", "data/p2p/server-1"},
      {"cs_custom_message_push", "data/p2p/server-1"},
      {"cs_custom_message_receipt", "data/p2p/server-1"},
  };
  for (const auto& [type, topic] : cases) {
    send(request(type));
    EXPECT_EQ(topic, published().back().topic) << type;
    // Payloads are written compactly, with no newline.
    EXPECT_EQ(std::string::npos, session().publishes().back().payload.find('\n'));
  }
}

TEST_F(RTCToolTest, RegistrationDescribesTheDeviceOnlyTheFirstTime) {
  connect();
  // The first upload carries the brand, model, OS and SDK version from the fake facts; later ones
  // only the token, ids and IP. A null token publishes nothing.
  host_->update([](FakeRtcToolHost::State& state) { state.isFirstUploadLocation = true; });
  tool_->uploadLocationToSeverWithParameter(token_.get());
  host_->update([](FakeRtcToolHost::State& state) { state.isFirstUploadLocation = false; });
  tool_->uploadLocationToSeverWithParameter(token_.get());
  tool_->uploadLocationToSeverWithParameter(nullptr);
  env_.runUntilIdle();
  const auto all = published();
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ("conf/p2p/server-1", all[0].topic);
  EXPECT_EQ("cs_register", all[0].message["messageType"].asString());
  EXPECT_EQ("vexo_biz", all[0].message["topic"].asString());
  EXPECT_EQ(parseJsonLiteral(R"({"token": "T0K3N-SECRET", "deviceId": "", "userId": "", "ip": "192.168.1.20",
                      "sdk_version": "1.8.0", "device_brand": "Apple", "device_model": "iPhone 13",
                      "os_version": "iOS 16.4"})"),
            all[0].message["body"]);
  EXPECT_EQ(parseJsonLiteral(R"({"token": "T0K3N-SECRET", "deviceId": "", "userId": "", "ip": "192.168.1.20"})"),
            all[1].message["body"]);
}

TEST_F(RTCToolTest, TokenUploadIsACompactObjectOnTheBrokersTopic) {
  // Before connect there is no session to publish on, and this upload is not held for later.
  tool_->uploadTokenToSeverWithParameter(token_.get());
  connect();
  tool_->uploadTokenToSeverWithParameter(token_.get());
  env_.runUntilIdle();
  ASSERT_EQ(1u, session().publishes().size());
  EXPECT_EQ("$SYS/uploadToken", session().publishes()[0].topic);
  EXPECT_EQ(R"({"token":"T0K3N-SECRET","type":"RW"})", session().publishes()[0].payload);
  // The token upload is never resent.
  stepSeconds(5);
  EXPECT_EQ(1u, session().publishes().size());
}

TEST_F(RTCToolTest, ReceivedMessagesAreLoggedWithoutCredentialsAndDispatchedUnchanged) {
  connect();
  // Each S-prefix marks one credential field, so a leak in the log can be traced to its field.
  const std::string secrets = R"("token": "S1-token", "tokenData": "S2-tokenData", "accessKeySecret": "S3-secret",
      "securityToken": "S4-security", "password": "S5-password", "credential": "S6-credential")";
  deliver("conf", R"({"messageType": "cs_get_zelk_sts", "topic": "biz", "body": {)" + secrets + "}}");
  deliver("conf", R"({"messageType": "sdp", "topic": "vexo_media", "body": {)" + secrets + "}}");
  const Json::Value sent = request("cs_get_zelk_sts");
  send(sent);
  deliver("conf", answerTo(sent, secrets));
  // An answer to an unsent request is not dispatched, leaving three messages.
  deliver("conf", answerTo(request("cs_get_zelk_sts"), secrets));
  ASSERT_EQ(3u, receivedMessages_.size());
  // The delegate gets the credentials intact; only the log is redacted.
  for (const auto& message : receivedMessages_) {
    EXPECT_EQ("S3-secret", message["body"]["accessKeySecret"].asString());
  }
  EXPECT_EQ((std::vector<std::string>{"conf cs_get_zelk_sts", "media sdp", "conf cs_get_zelk_sts"}), received_);
  env_.runUntilIdle();
  const std::string logged = logs_->allText();
  EXPECT_NE(std::string::npos, logged.find("Biz接收信令:topic:conf，message:"));
  EXPECT_NE(std::string::npos, logged.find("Media接收信令:"));
  EXPECT_NE(std::string::npos, logged.find(", channelId=CH-1"));
  EXPECT_NE(std::string::npos, logged.find("MQTT发送信令: "));
  for (const char* secret : {"S1-", "S2-", "S3-", "S4-", "S5-", "S6-", "T0K3N-SECRET"}) {
    EXPECT_EQ(std::string::npos, logged.find(secret)) << secret;
  }
  // The outgoing payload still carries the token; only its logged copy hides it.
  EXPECT_NE(std::string::npos, session().publishes().back().payload.find("T0K3N-SECRET"));
}

TEST_F(RTCToolTest, EveryLoggedEnvelopeGivesItsEngineMessageOnlyAsItsSize) {
  setServiceSettings(ServiceSettings{"", true});
  connect();
  struct Signal {
    const char* road;    // the line that logs the envelope
    const char* base64;  // its "mediaSignal"
  };
  // Each log line that writes an envelope is paired with the mediaSignal it holds; the sent signal
  // appears both in the send line and in the signalingInfo line.
  const Signal signals[] = {{"MQTT发送信令: ", "U0VOVC1FTkdJTkUtTUVTU0FHRQ=="},
                            {"\"signalingInfo\"", "U0VOVC1FTkdJTkUtTUVTU0FHRQ=="},
                            {"Media接收信令:", "UkVDRUlWRUQtRU5HSU5FLU1FU1NBR0U="},
                            {"No Request Message for this response message", "VU5BU0tFRC1FTkdJTkU="},
                            {"Dropped a message not sent by the server", "Rk9SR0VELUVOR0lORQ=="}};
  Json::Value parameters(Json::objectValue);
  parameters["msgType"] = "sdp";
  parameters["requestId"] = "1700000000000001";
  parameters["topic"] = "vexo_media";
  parameters["response"] = false;
  parameters["mediaSignal"] = signals[0].base64;
  send(tool_->composeSignalingWithToken_withParameterDic(token_.get(), parameters));
  stepSeconds(3);
  auto received = [](const std::string& head, const char* signal) {
    return R"({"messageType": "sdp", "topic": "vexo_media", )" + head + R"(, "body": {"mediaSignal": ")" + signal +
           R"(", "channelId": "CH-1"}})";
  };
  deliver("conf", received(R"("requestId": "R-1", "from": {"transportId": "server-1"})", signals[2].base64));
  deliver("conf",
          received(R"("requestId": "R-2", "response": true, "from": {"transportId": "server-1"})", signals[3].base64));
  deliver("conf", received(R"("requestId": "R-3", "from": {"transportId": "intruder"})", signals[4].base64));
  env_.runUntilIdle();
  setServiceSettings(ServiceSettings{});

  // Each line must hold exactly one envelope, with the mediaSignal replaced by "<N bytes>", where
  // N is the length of the base64 text.
  for (const Signal& signal : signals) {
    SCOPED_TRACE(signal.road);
    const std::vector<RecordingLogStore::Line> lines = logs_->linesContaining(signal.road);
    ASSERT_EQ(1u, lines.size());
    const std::string& line = lines[0].text;
    EXPECT_EQ(std::string::npos, line.find(signal.base64));
    EXPECT_NE(std::string::npos,
              line.find(R"("mediaSignal":"<)" + std::to_string(std::string(signal.base64).size()) + R"( bytes>")"));
    // One line: the message is written compactly.
    EXPECT_EQ(line.find("\n"), line.find("\n\n,threadId="));
  }
}

TEST_F(RTCToolTest, PayloadThatIsNotAnObjectIsDroppedButBrokerNoticesPass) {
  connect();
  // Bad JSON, an array and an empty payload are each dropped with the same log line.
  deliver("conf", "not json");
  deliver("conf", "[1, 2]");
  deliver("conf", "");
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(3u, logs_->linesContaining("Dropped a message that is not a JSON object").size());
  // Broker notices under $SYS pass even when empty, arriving as an empty object.
  deliver("$SYS/tokenExpireNotice", "");
  deliver("$SYS/tokenInvalidNotice", R"({"code": 1000102, "response": true})");
  EXPECT_EQ((std::vector<std::string>{"$SYS/tokenExpireNotice ", "$SYS/tokenInvalidNotice "}), received_);
  EXPECT_EQ(Json::Value(Json::objectValue), receivedMessages_[0]);
}

// An envelope of more values than any real one holds is dropped unread, as one that is not JSON is.
TEST_F(RTCToolTest, PayloadOfMoreValuesThanTheBoundIsDroppedAsUnreadable) {
  connect();
  // The envelope, its three members and the list hold five values; the list's zeros make up the rest.
  auto withValues = [](size_t values) {
    std::string payload = R"({"messageType": "cs_quit", "topic": "vexo_biz", "body": {"list": [0)";
    // Starting at 6 counts the list's first zero. For 8 values the list becomes [0,0,0], and five
    // plus three makes eight.
    for (size_t i = 6; i < values; ++i) {
      payload += ",0";
    }
    return payload + "]}}";
  };
  // Exactly kMaxJsonValues is still read and dispatched; one more is dropped.
  deliver("conf", withValues(kMaxJsonValues));
  EXPECT_EQ(std::vector<std::string>{"conf cs_quit"}, received_);
  EXPECT_TRUE(logs_->linesContaining("Dropped a message that is not a JSON object").empty());
  deliver("conf", withValues(kMaxJsonValues + 1));
  EXPECT_EQ(std::vector<std::string>{"conf cs_quit"}, received_);
  EXPECT_EQ(1u, logs_->linesContaining("Dropped a message that is not a JSON object, topic = conf").size());
}

TEST_F(RTCToolTest, SenderCheckDropsMessagesNotFromTheServerWhenRequired) {
  setServiceSettings(ServiceSettings{"", true});
  connect();
  const Json::Value sent = request("cs_rtc_mode");
  send(sent);
  std::string forged = answerTo(sent);
  forged.replace(forged.find("server-1"), 8, "intruder");
  // The forged answer, the quit from "intruder" and the quit with no sender are the three drops.
  // The $SYS notice needs no sender.
  deliver("conf", forged);
  deliver("conf", R"({"messageType": "cs_quit", "topic": "vexo_biz", "from": {"transportId": "intruder"}})");
  deliver("conf", R"({"messageType": "cs_quit", "topic": "vexo_biz"})");
  deliver("$SYS/tokenExpireNotice", "{}");
  EXPECT_EQ(std::vector<std::string>{"$SYS/tokenExpireNotice "}, received_);
  EXPECT_EQ(3u, logs_->linesContaining("Dropped a message not sent by the server").size());
  // The forged answer did not use up the request: the server's own answer still arrives.
  deliver("conf", answerTo(sent));
  deliver("conf", R"({"messageType": "cs_quit", "topic": "vexo_biz", "from": {"transportId": "server-1"}})");
  EXPECT_EQ((std::vector<std::string>{"$SYS/tokenExpireNotice ", "conf cs_rtc_mode", "conf cs_quit"}), received_);
  setServiceSettings(ServiceSettings{});
}

TEST_F(RTCToolTest, WithoutTheSenderCheckAnotherSenderIsAccepted) {
  connect();
  deliver("conf", R"({"messageType": "cs_quit", "topic": "vexo_biz", "from": {"transportId": "another-server"}})");
  EXPECT_EQ(std::vector<std::string>{"conf cs_quit"}, received_);
}

TEST_F(RTCToolTest, ReplacedTransportIsSilencedAndDisconnected) {
  connect();
  std::shared_ptr<VEXOTransport> old = tool_->mediaTransport();
  // Re-initializing replaces the transport: the old session ends (record 12) before a second one
  // is made.
  tool_->initTransportWithParam_sessionId(*RTCTool::transportConnectParameter(token_.get()), "");
  EXPECT_EQ(2, sessions_.madeCount());
  EXPECT_NE(old, tool_->mediaTransport());
  // The old session was ended before the new one was made.
  EXPECT_EQ(1u, monitor_->recordsOfType(12).size());
  states_.clear();
  // A state change on the old transport reaches no one. The {2, 3} seen after draining comes from
  // the new transport connecting.
  old->setState(VEXOTransport::kStateClosed);
  EXPECT_TRUE(states_.empty());
  env_.runUntilIdle();
  EXPECT_EQ((std::vector<int64_t>{2, 3}), states_);
  // One scan timer for both transports.
  EXPECT_EQ(1u, logs_->linesContaining("（间隔1s），创建").size());
}

TEST_F(RTCToolTest, SendsOfferedOnOtherThreadsRunOnTheMainQueueInOrder) {
  connect();
  std::vector<Json::Value> requests;
  for (int i = 0; i < 3; ++i) {
    requests.push_back(request("cs_rtc_mode"));
  }
  // Sends from another thread are queued for the main queue rather than published on the caller's
  // thread.
  std::thread other([&] {
    EXPECT_FALSE(isMainThread());
    tool_->transportSendMsg_to(requests[0], "server-1");
    tool_->transportSendMsg_to(requests[1], "server-1");
  });
  other.join();
  EXPECT_TRUE(session().publishes().empty());
  // Even on the main thread this send is not published at once; it waits behind the two queued
  // sends, keeping the order.
  tool_->transportSendMsg_to(requests[2], "server-1");
  EXPECT_TRUE(session().publishes().empty());
  env_.runUntilIdle();
  ASSERT_EQ(3u, published().size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i]["requestId"], published()[i].message["requestId"]);
  }
}

}  // namespace
}  // namespace doridoraz
