/*
 * Tests VEXOTransport against a TLS broker started for each test. In some tests a ServerPeer
 * session on that broker plays the signaling server on the other side. The transport is made, used
 * and reset only on the main queue through syncOnMain. Its delegates record state changes and
 * received messages through a shared Waiter, so the test thread can wait for them with a deadline.
 * The tests check the order of states (2 then 3 when registered, 4 on a failed connection, 1 when
 * the broker goes), the topics used, how answers are matched to requests, and the monitor records
 * of connecting and disconnecting.
 */
#include "service/VEXOTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/safe_json.h"
#include "platform/dispatch.h"
#include "platform/json_text.h"
#include "platform/mosquitto_session.h"
#include "testing/recording_log_store.h"
#include "testing/recording_service_monitor.h"
#include "testing/tls_broker.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Each wait ends after at most this long, and it then returns false instead of blocking the test.
constexpr auto kDeadline = 20s;

// A text that fails to parse adds a non-fatal failure showing the text, and whatever value holds
// is returned.
Json::Value parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(parseJsonObject(text, value)) << text;
  return value;
}

// Waits, up to a generous deadline, for what the main queue records.
class Waiter {
 public:
  // Applies the change under the lock, then wakes every waiter after the lock is released, so a
  // woken waiter sees the change.
  void record(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      change();
    }
    changed_.notify_all();
  }
  // Returns the predicate's result when the wait ends: true if done became true within kDeadline.
  bool waitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kDeadline, done);
  }
  template <typename T>
  T read(const T& value) {
    std::lock_guard<std::mutex> lock(mu_);
    return value;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
};

// The signaling server's side: a plain session on the same broker that sees what the transport publishes on
// "<base>/p2p/server-1" and publishes to the transport's topics. Made, used and dropped on the main queue.
class ServerPeer {
 public:
  // The client id server-1 is the targetClientId the transport's param names.
  ServerPeer(const TlsBroker& broker, Waiter& waiter) : waiter_(waiter) {
    MqttSessionConfig config;
    config.clientId = "server-1";
    config.caFile = broker.caFile();
    bool ready = false;
    // The session is made and connected on the main queue. It subscribes from within the connect
    // callback, and ready_ is set when the subscription completes; the constructor waits for that.
    syncOnMain([&] {
      session_ = std::make_unique<MosquittoSession>(config);
      session_->setDelegate(MqttSessionDelegate{
          nullptr, [this](const MqttMessage& message) { waiter_.record([&] { received_.push_back(message); }); }});
      (void)session_->connect("127.0.0.1", broker.port(), [this, &ready](const std::optional<MqttError>& error) {
        // error->description is evaluated only when the expectation fails, that is, only when an
        // error is present.
        EXPECT_FALSE(error) << error->description;
        (void)session_->subscribe({{"conf/p2p/#", 1}, {"data/p2p/#", 1}, {"/p2p/#", 1}},
                                  [this](const std::optional<MqttError>&) { waiter_.record([&] { ready_ = true; }); });
      });
    });
    EXPECT_TRUE(waiter_.waitUntil([&] { return ready_; }));
    (void)ready;
  }
  ~ServerPeer() {
    // The session is dropped on the main queue, where it was made.
    syncOnMain([&] { session_.reset(); });
  }

  void publish(const std::string& topic, const std::string& payload) {
    syncOnMain([&] { EXPECT_TRUE(session_->publish(topic, payload, nullptr).ok()); });
  }
  bool waitForMessages(size_t count) {
    return waiter_.waitUntil([&] { return received_.size() >= count; });
  }
  std::vector<MqttMessage> received() { return waiter_.read(received_); }

 private:
  Waiter& waiter_;
  std::unique_ptr<MosquittoSession> session_;
  // Recorded through waiter_.
  std::vector<MqttMessage> received_;
  bool ready_ = false;
};

class VEXOTransportTest : public ::testing::Test {
 protected:
  // Each test gets a broker of its own with default options.
  void SetUp() override { startBroker(TlsBrokerOptions()); }
  void TearDown() override {
    // The transport is reset on the main queue, since it is used only there.
    syncOnMain([&] { transport_.reset(); });
  }

  // Calling this again replaces broker_ with a broker started with the new options.
  void startBroker(const TlsBrokerOptions& options) {
    auto started = TlsBroker::start(options);
    ASSERT_TRUE(started.ok()) << started.result().message();
    broker_ = std::move(started).value();
  }

  Json::Value param(const std::string& dataTopic = "data") const {
    Json::Value param(Json::objectValue);
    param["topics"]["conferenceTopic"] = "conf";
    param["topics"]["dataTopic"] = dataTopic;
    param["cleansession"] = 1;
    param["targetClientId"] = "server-1";
    param["host"] = "localhost";
    param["tlsport"] = 0;
    // The transport connects to the port of this test's broker.
    param["clientPort"] = broker_->port();
    param["username"] = "";
    param["reconnectTimeout"] = 0;
    param["clientId"] = "client-1";
    return param;
  }

  // Makes the transport on the main queue and connects it with session id "SESSION-1".
  void connect(const Json::Value& connectParam, const std::string& caFile) {
    // The fallback session id is what the disconnect record carries when the given id is empty.
    // CH-9 is the channel id in every record.
    VEXOTransportContext context;
    context.caFile = caFile;
    context.sdkUseSessionId = [] { return std::string("SDK-FALLBACK"); };
    context.channelId = [] { return std::optional<std::string>("CH-9"); };
    // The delegates are filled in before the transport is made, so the first state change is
    // already recorded.
    state_->rtcTransport_didChangeState = [this](VEXOTransport&, int64_t state) {
      waiter_.record([&] { states_.push_back(state); });
    };
    biz_->rtcTransport_didReceiveBizMessage_withTopic = [this](VEXOTransport&, const Json::Value& message,
                                                               const std::string& topic) {
      // Each received message is recorded as "<topic> <messageType>", for example "conf cs_quit",
      // and media messages as "media <messageType>".
      waiter_.record([&] { received_.push_back(topic + " " + message.get("messageType", "").asString()); });
    };
    media_->rtcTransport_didReceiveMediaMessage = [this](VEXOTransport&, const Json::Value& message) {
      waiter_.record([&] { received_.push_back("media " + message.get("messageType", "").asString()); });
    };
    syncOnMain([&] {
      transport_ = VEXOTransport::create(connectParam, state_, biz_, media_, context);
      transport_->connectWithSessionId_param("SESSION-1", connectParam);
    });
  }
  bool waitForState(int64_t state) {
    return waiter_.waitUntil([&] { return !states_.empty() && states_.back() == state; });
  }
  std::vector<int64_t> states() { return waiter_.read(states_); }
  std::vector<std::string> received() { return waiter_.read(received_); }
  void onMain(const std::function<void(VEXOTransport&)>& operation) {
    syncOnMain([&] { operation(*transport_); });
  }
  // The body holds a line break, so that publishing can be checked for line feeds. The topic is
  // vexo_biz unless a test changes it.
  static Json::Value envelope(const std::string& messageType, const std::string& requestId, bool response = false) {
    return parse(R"({"messageType": ")" + messageType + R"(", "requestId": ")" + requestId + R"(", "response": )" +
                 (response ? "true" : "false") + R"(, "topic": "vexo_biz", "body": {"text": "line\nbreak"}})");
  }

  std::unique_ptr<TlsBroker> broker_;
  std::shared_ptr<RecordingServiceMonitor> monitor_ = RecordingServiceMonitor::install();
  std::shared_ptr<RecordingLogStore> logs_ = RecordingLogStore::install();
  Waiter waiter_;
  // The test keeps the delegates, so they outlive the transport that was handed them.
  std::shared_ptr<VEXOTransportStateDelegate> state_ = std::make_shared<VEXOTransportStateDelegate>();
  std::shared_ptr<VEXOTransportBizDelegate> biz_ = std::make_shared<VEXOTransportBizDelegate>();
  std::shared_ptr<VEXOTransportMediaDelegate> media_ = std::make_shared<VEXOTransportMediaDelegate>();
  // Main queue only.
  std::shared_ptr<VEXOTransport> transport_;
  // Recorded through waiter_.
  std::vector<int64_t> states_;
  std::vector<std::string> received_;
};

TEST_F(VEXOTransportTest, ConnectsSubscribesAndRecordsTheSession) {
  connect(param(), broker_->caFile());
  ASSERT_TRUE(waitForState(VEXOTransport::kStateRegistered));
  // Success shows exactly two states: 2, then 3.
  EXPECT_EQ((std::vector<int64_t>{2, 3}), states());
  const auto connects = monitor_->recordsOfType(11);
  ASSERT_EQ(1u, connects.size());
  EXPECT_EQ(parse(R"({"sessionId": "SESSION-1", "resultCode": 0, "resultMsg": "", "channelId": "CH-9",
                      "connect": 0})"),
            connects[0].userInfo);
  // The connect record carries the pretty-printed param as its securityToken.
  EXPECT_EQ(prettyJsonText(param()), connects[0].securityToken);
  const auto events = monitor_->recordsOfType(13);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(parse(R"({"channelId": "CH-9", "resultCode": 0, "resultMsg": "connected", "state": "connected"})"),
            events[0].userInfo);
  // The connection event record has no security info.
  EXPECT_FALSE(events[0].hasSecurityInfo);
}

TEST_F(VEXOTransportTest, PublishesOnTheTopicOfEachMessageTypeWithoutLineFeeds) {
  // The loop runs once with the data topic "data" and once with an empty one. It makes a new
  // server and transport on each pass.
  for (const std::string dataTopic : {"data", ""}) {
    SCOPED_TRACE("data topic '" + dataTopic + "'");
    ServerPeer server(*broker_, waiter_);
    connect(param(dataTopic), broker_->caFile());
    // An empty data topic is not subscribed (the session would refuse it, and the state would be 4).
    ASSERT_TRUE(waitForState(VEXOTransport::kStateRegistered));
    onMain([](VEXOTransport& transport) {
      transport.sendMessage_to(envelope("cs_register", "R1"), "server-1");
      transport.sendMessage_to(envelope("cs_custom_message_send", "R2"), "server-1");
    });
    ASSERT_TRUE(server.waitForMessages(2));
    const auto messages = server.received();
    EXPECT_EQ("conf/p2p/server-1", messages[0].topic);
    // cs_register goes on the conference topic and cs_custom_message_send on the data topic:
    // "data/p2p/server-1", or "/p2p/server-1" when the data topic is empty.
    EXPECT_EQ(dataTopic + "/p2p/server-1", messages[1].topic);
    for (const auto& message : messages) {
      // Every payload is one line at QoS 1. The body's line break survives as an escape and parses
      // back as "line\nbreak".
      EXPECT_EQ(std::string::npos, message.payload.find('\n'));
      EXPECT_EQ(1, message.qos);
    }
    EXPECT_EQ("line\nbreak", parse(messages[0].payload)["body"]["text"].asString());
    // The transport is dropped and the states cleared before the next pass, so that its wait
    // cannot match a 3 left from this pass.
    syncOnMain([&] { transport_.reset(); });
    waiter_.record([&] { states_.clear(); });
  }
}

TEST_F(VEXOTransportTest, AnswersAreMatchedOnceAndOthersRouted) {
  ServerPeer server(*broker_, waiter_);
  connect(param(), broker_->caFile());
  ASSERT_TRUE(waitForState(VEXOTransport::kStateRegistered));
  onMain([](VEXOTransport& transport) {
    transport.sendMessage_to(envelope("cs_rtc_mode", "R1"), "server-1");
    transport.sendMessage_to(envelope("cs_ring", "ACK", true), "server-1");
    // Only the R1 request is kept for matching; the ACK, sent as an answer, is not.
    EXPECT_EQ(1u, transport.transactionCount());
  });
  ASSERT_TRUE(server.waitForMessages(2));
  const auto answer = envelope("cs_rtc_mode", "R1", true);
  // The same answer is published twice. The first is matched and routed as "conf cs_rtc_mode", and
  // the second finds no request.
  server.publish("conf", compactJsonText(answer).value());
  server.publish("conf", compactJsonText(answer).value());
  // An answer on vexo_media whose requestId matches no request is dropped; with the repeated
  // answer it makes the two "No Request Message" lines.
  Json::Value mediaAnswer = envelope("sdp", "UNKNOWN", true);
  mediaAnswer["topic"] = "vexo_media";
  server.publish("conf", compactJsonText(mediaAnswer).value());
  Json::Value media = envelope("candidate", "M1");
  media["topic"] = "vexo_media";
  // A media request on the data topic goes to the media delegate, and cs_quit goes to the biz
  // delegate. The three recorded lines keep that order.
  server.publish("data", compactJsonText(media).value());
  server.publish("conf", compactJsonText(envelope("cs_quit", "Q1")).value());
  ASSERT_TRUE(waiter_.waitUntil([&] { return received_.size() >= 3; }));
  EXPECT_EQ((std::vector<std::string>{"conf cs_rtc_mode", "media candidate", "conf cs_quit"}), received());
  // Matching the answer removed R1, so no request is left.
  onMain([](VEXOTransport& transport) { EXPECT_EQ(0u, transport.transactionCount()); });
  EXPECT_TRUE(logs_->waitForLines("No Request Message for this response message : ", 2));
}

TEST_F(VEXOTransportTest, DisconnectingTwiceRecordsOnceAndKeepsTheState) {
  connect(param(), broker_->caFile());
  ASSERT_TRUE(waitForState(VEXOTransport::kStateRegistered));
  onMain([](VEXOTransport& transport) {
    // Both calls pass an empty session id. A single type 12 record with the fallback id and one
    // upload come from them, and the state stays kStateRegistered.
    transport.disconnectWithSessionId("");
    transport.disconnectWithSessionId("");
    EXPECT_EQ(VEXOTransport::kStateRegistered, transport.state());
    // Without a session nothing is published; the request is still kept.
    transport.sendMessage_to(envelope("cs_rtc_mode", "R1"), "server-1");
    EXPECT_EQ(1u, transport.transactionCount());
  });
  const auto disconnects = monitor_->recordsOfType(12);
  ASSERT_EQ(1u, disconnects.size());
  EXPECT_EQ(parse(R"({"sessionId": "SDK-FALLBACK", "channelId": "CH-9"})"), disconnects[0].userInfo);
  EXPECT_EQ(1, monitor_->uploadCount());
}

TEST_F(VEXOTransportTest, UntrustedBrokerFailsTheConnectionAndRecordsIt) {
  // A CA that does not match the broker fails the TLS handshake. The only state is 4, and the
  // connect record carries connect 1 and the kTlsFailed code.
  connect(param(), broker_->unrelatedCaFile());
  ASSERT_TRUE(waitForState(VEXOTransport::kStateError));
  EXPECT_EQ(std::vector<int64_t>{4}, states());
  const auto connects = monitor_->recordsOfType(11);
  ASSERT_EQ(1u, connects.size());
  EXPECT_EQ(Json::Value(1), connects[0].userInfo["connect"]);
  EXPECT_EQ(Json::Value(static_cast<int>(MqttErrorCode::kTlsFailed)), connects[0].userInfo["resultCode"]);
  EXPECT_FALSE(connects[0].userInfo["resultMsg"].asString().empty());
  EXPECT_EQ("SESSION-1", connects[0].userInfo["sessionId"].asString());
  ASSERT_EQ(1u, monitor_->recordsOfType(13).size());
  EXPECT_EQ("connection error", monitor_->recordsOfType(13)[0].userInfo["state"].asString());
  EXPECT_TRUE(logs_->waitForLines("MQTT Connect Failed : "));
  // The failed attempt's session was ended.
  EXPECT_EQ(1u, monitor_->recordsOfType(12).size());
}

TEST_F(VEXOTransportTest, RefusedConnectionLeavesTheStateAndRecordsCodeOne) {
  // This broker accepts only the user someone, and param's username is empty. The refusal changes
  // no state, and both the event record and the connect record carry 1.
  startBroker(TlsBrokerOptions{{"DNS:localhost", "IP:127.0.0.1"}, {{"someone", "secret"}}, {}});
  connect(param(), broker_->caFile());
  ASSERT_TRUE(monitor_->waitForRecords(13, 1));
  ASSERT_TRUE(monitor_->waitForRecords(12, 1));
  EXPECT_TRUE(states().empty());
  EXPECT_EQ(Json::Value(1), monitor_->recordsOfType(13)[0].userInfo["resultCode"]);
  ASSERT_EQ(1u, monitor_->recordsOfType(11).size());
  EXPECT_EQ(Json::Value(1), monitor_->recordsOfType(11)[0].userInfo["connect"]);
}

TEST_F(VEXOTransportTest, AttemptThatCannotStartIsAFailedConnection) {
  Json::Value badPort = param();
  // Port 70000 is above 65535, so the attempt cannot start. State 4 is already recorded when
  // connect returns, which is why states() is read without waiting.
  badPort["clientPort"] = 70000;
  connect(badPort, broker_->caFile());
  EXPECT_EQ(std::vector<int64_t>{4}, states());
  ASSERT_EQ(1u, monitor_->recordsOfType(11).size());
  EXPECT_EQ(Json::Value(static_cast<int>(MqttErrorCode::kInvalidArgument)),
            monitor_->recordsOfType(11)[0].userInfo["resultCode"]);
}

TEST_F(VEXOTransportTest, BrokerGoneClosesTheTransport) {
  connect(param(), broker_->caFile());
  ASSERT_TRUE(waitForState(VEXOTransport::kStateRegistered));
  // Killing the broker closes the transport, so the states read 2, 3, 1.
  broker_->kill();
  ASSERT_TRUE(waitForState(VEXOTransport::kStateClosed));
  EXPECT_EQ((std::vector<int64_t>{2, 3, 1}), states());
  std::vector<std::string> events;
  for (const auto& record : monitor_->recordsOfType(13)) {
    events.push_back(record.userInfo["state"].asString() + " " + record.userInfo["resultCode"].toStyledString());
  }
  ASSERT_FALSE(events.empty());
  // toStyledString ends with a line feed, so the last event reads "connection closed 2\n".
  EXPECT_EQ("connection closed 2\n", events.back());
}

}  // namespace
}  // namespace doridoraz
