#pragma once

// The fixture of the façade's tests on mock time.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data_root.h"
#include "platform/json_text.h"
#include "service/DoridoRAZ.h"
#include "service/facade_shared.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"
#include "signaling/VEXOTransport.h"
#include "testing/fake_mqtt_session.h"
#include "testing/fake_service_device_facts.h"
#include "testing/json_literal.h"
#include "testing/mock_time.h"
#include "testing/published_envelopes.h"
#include "testing/recording_log_store.h"
#include "testing/recording_service_delegate.h"
#include "testing/recording_service_monitor.h"
#include "testing/scoped_data_root.h"

namespace doridoraz {


// The façade on mock time over fake broker sessions, with the real engine kit, recording monitoring, a recording
// host and a token supplier that answers at once. Each test runs in a process of its own, so each gets a fresh
// façade; the fixture ends it with destroy and lets the engine's teardown run.
class DoridoRAZTest : public ::testing::Test {
 protected:
  // engineBesideMain: the façade's engine queue runs on a thread of its own, beside the main queue, as outside
  // tests, so that the engine may wait there while the test steps the main queue; otherwise every queue runs on the
  // test's thread.
  explicit DoridoRAZTest(bool engineBesideMain = false) : engineBesideMain_(runEngineBesideMain(engineBesideMain)) {
    RTCTool::shareInstance().setSessionFactory(sessions_.factory());
    tokens_->updateToken = [this](NVTokenDelegate::Completion done) {
      ++tokenRequests_;
      if (holdTokens_) {
        heldToken_ = std::move(done);
      } else {
        done(nextToken_);
      }
    };
    NVToken::shareInstance().setDelegate(tokens_);
    facade_.setDelegate(host_.delegate);
    // The configuration query (no gateway here: it fails at once) is answered on the gateway client's own thread;
    // it has come and gone before the test starts.
    EXPECT_TRUE(monitor_->waitForRecords(8, 1));
  }
  ~DoridoRAZTest() override {
    facade_.destroy();
    env_.runUntilIdle();
  }

  static std::shared_ptr<NVToken> tokenFor(const std::string& rtcId) {
    Json::Value token = parseJsonLiteral(R"({"tokenData": "T0K3N", "serverId": "server-1", "host": "127.0.0.1",
        "sdkClientPort": 8883, "conferenceTopic": "conf", "dataTopic": "data"})");
    token["clientId"] = "client-" + rtcId;
    token["username"] = rtcId;
    return std::make_shared<NVToken>(token);
  }

  bool runEngineBesideMain(bool beside) {
    if (beside) {
      env_.runOnItsOwnThread(kEngineQueueLabel);
    }
    return beside;
  }

  void step() { env_.runUntilIdle(); }
  void advance(Duration duration) { env_.fastForwardBy(duration); }
  void signIn(const std::string& rtcId = "alice") {
    nextToken_ = tokenFor(rtcId);
    facade_.initWithRtcId(rtcId);
    step();
  }
  // Signs in and answers the first two registrations: the service is available.
  void becomeAvailable(const std::string& rtcId = "alice") {
    signIn(rtcId);
    ASSERT_EQ(VEXOTransport::kStateRegistered, facade_.mqttState());
    for (const auto& registration : published_.ofType("cs_register")) {
      answer(registration.message);
    }
    ASSERT_EQ(2, facade_.rtcState());
  }

  void deliver(const Json::Value& message, const std::string& topic = "conf") {
    ASSERT_NE(nullptr, sessions_.last());
    sessions_.last()->deliverMessage(MqttMessage{compactJsonText(message).value_or(""), topic, 1, false, 1});
    step();
  }
  // The service's answer to request; one without a response code when code is none.
  void answer(const Json::Value& request, std::optional<int64_t> code = 200,
              Json::Value body = Json::Value(Json::objectValue)) {
    Json::Value answer(Json::objectValue);
    answer["messageType"] = request["messageType"];
    answer["requestId"] = request["requestId"];
    answer["messageId"] = RTCTool::createUUID();
    answer["response"] = true;
    if (code) {
      answer["responseCode"] = static_cast<Json::Int64>(*code);
    }
    answer["topic"] = request["topic"];
    answer["from"]["transportId"] = "server-1";
    answer["body"] = std::move(body);
    deliver(answer);
  }
  // A request of the service.
  Json::Value serviceRequest(const std::string& messageType, Json::Value body = Json::Value(Json::objectValue),
                             const std::string& topic = "vexo_biz") {
    Json::Value request(Json::objectValue);
    request["messageType"] = messageType;
    request["requestId"] = RTCTool::createUUID();
    request["messageId"] = RTCTool::createUUID();
    request["response"] = false;
    request["topic"] = topic;
    request["from"]["transportId"] = "server-1";
    request["body"] = std::move(body);
    return request;
  }

  MockTimeEnvironment env_;
  ScopedDataRoot dir_;
  std::shared_ptr<RecordingServiceMonitor> monitor_ = RecordingServiceMonitor::install();
  std::shared_ptr<RecordingLogStore> logs_ = RecordingLogStore::install();
  std::shared_ptr<FakeServiceDeviceFacts> facts_ = FakeServiceDeviceFacts::install();
  FakeMqttSessionFactory sessions_;
  PublishedEnvelopes published_{sessions_, env_.manualClock()};
  std::shared_ptr<NVTokenDelegate> tokens_ = std::make_shared<NVTokenDelegate>();
  int tokenRequests_ = 0;
  bool holdTokens_ = false;
  NVTokenDelegate::Completion heldToken_;
  std::shared_ptr<NVToken> nextToken_;
  RecordingServiceDelegate host_;
  // Before the façade, which makes its queues.
  const bool engineBesideMain_;
  DoridoRAZ& facade_ = DoridoRAZ::shareInstance();
};


}  // namespace doridoraz
