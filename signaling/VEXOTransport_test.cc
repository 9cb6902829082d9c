/*
 * Tests VEXOTransport against a TLS MQTT broker that is started for each test, with a ServerPeer
 * session standing in for the signaling server. The fixture builds the connect parameters and
 * installs a recording service monitor and a recording log store. Its delegates append each
 * reported state and each passed-on message to ThreadTrace lists. The transport is made, used and
 * dropped only inside syncOnMain tasks. The test thread then waits on the traces, the monitor's
 * records (read as types 11, 12 and 13) or the logged lines.
 */
#include "signaling/VEXOTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/json_text.h"
#include "platform/mosquitto_session.h"
#include "testing/json_literal.h"
#include "testing/recording_log_store.h"
#include "testing/recording_service_monitor.h"
#include "testing/thread_trace.h"
#include "testing/tls_broker.h"

namespace doridoraz {
namespace {

// The signaling server's side: a plain session on the same broker that sees what the transport publishes on
// "<base>/p2p/server-1" (each as "<topic> <payload>") and publishes to the transport's topics. Made, used and
// dropped on the main queue.
class ServerPeer {
 public:
  // The constructor blocks until the subscribe callback notifies. The "/p2p/#" filter catches what
  // an empty data topic produces: "" + "/p2p/server-1" gives "/p2p/server-1", which neither
  // "conf/p2p/#" nor "data/p2p/#" matches.
  explicit ServerPeer(const TlsBroker& broker) {
    MqttSessionConfig config;
    config.clientId = "server-1";
    config.caFile = broker.caFile();
    ThreadSignal subscribed;
    syncOnMain([&] {
      session_ = std::make_unique<MosquittoSession>(config);
      session_->setDelegate(MqttSessionDelegate{
          nullptr, [this](const MqttMessage& message) { received.add(message.topic + " " + message.payload); }});
      (void)session_->connect("127.0.0.1", broker.port(), [this, &subscribed](const std::optional<MqttError>& error) {
        // The streamed description is evaluated only when the expectation fails, that is, only
        // when error holds a value.
        EXPECT_FALSE(error) << error->description;
        (void)session_->subscribe({{"conf/p2p/#", 1}, {"data/p2p/#", 1}, {"/p2p/#", 1}},
                                  [&subscribed](const std::optional<MqttError>&) { subscribed.notify(); });
      });
    });
    // `subscribed` lives on this constructor's stack, so returning before the callback has
    // notified would leave the callback a reference to a gone object.
    EXPECT_TRUE(subscribed.wait());
  }
  ~ServerPeer() {
    // Dropped on the main queue, where it was made and used.
    syncOnMain([&] { session_.reset(); });
  }

  void publish(const std::string& topic, const Json::Value& message) {
    // compactJsonText gives an optional, and `.value()` throws when it holds none. ok() checks
    // only the publish call's own result, because no completion callback is passed.
    syncOnMain([&] { EXPECT_TRUE(session_->publish(topic, compactJsonText(message).value(), nullptr).ok()); });
  }

  // Filled from the session's message callback and read from the test thread through waitFor and
  // entries.
  ThreadTrace received;

 private:
  // Main queue only.
  std::unique_ptr<MosquittoSession> session_;
};

class VEXOTransportTest : public ::testing::Test {
 protected:
  // Tests that need a broker with users call startBroker again, and the move into broker_ drops
  // the default broker.
  void SetUp() override { startBroker(TlsBrokerOptions()); }
  void TearDown() override {
    // Reset before the fixture's members go, so no transport outlives the traces its delegate
    // callbacks write to.
    syncOnMain([&] { transport_.reset(); });
  }

  void startBroker(const TlsBrokerOptions& options) {
    auto started = TlsBroker::start(options);
    ASSERT_TRUE(started.ok()) << started.result().message();
    broker_ = std::move(started).value();
  }

  // A tlsport of 0 leaves clientPort, the running broker's port, as the only port given. The
  // optional dataTopic lets a test pass "" as the data topic.
  Json::Value param(const std::string& dataTopic = "data") const {
    Json::Value param(Json::objectValue);
    param["topics"]["conferenceTopic"] = "conf";
    param["topics"]["dataTopic"] = dataTopic;
    param["cleansession"] = 1;
    param["targetClientId"] = "server-1";
    param["host"] = "localhost";
    param["tlsport"] = 0;
    param["clientPort"] = broker_->port();
    param["username"] = "";
    param["reconnectTimeout"] = 0;
    param["clientId"] = "client-1";
    return param;
  }

  // Makes the transport on the main queue and connects it with session id "SESSION-1".
  void connect(const Json::Value& connectParam, const std::string& caFile) {
    VEXOTransportContext context;
    context.caFile = caFile;
    // Used when disconnectWithSessionId gets "": the disconnect record then carries
    // "SDK-FALLBACK", not "SESSION-1".
    context.sdkUseSessionId = [] { return std::string("SDK-FALLBACK"); };
    context.channelId = [] { return std::optional<std::string>("CH-9"); };
    state_->rtcTransport_didChangeState = [this](VEXOTransport&, int64_t state) { states_.add(std::to_string(state)); };
    biz_->rtcTransport_didReceiveBizMessage_withTopic = [this](VEXOTransport&, const Json::Value& message,
                                                               const std::string& topic) {
      received_.add(topic + " " + message.get("messageType", "").asString());
    };
    media_->rtcTransport_didReceiveMediaMessage = [this](VEXOTransport&, const Json::Value& message) {
      received_.add("media " + message.get("messageType", "").asString());
    };
    // Creation and connecting run in one main-queue task, so no other main task runs between them.
    // A connect that fails at once has already reported its state when this returns.
    syncOnMain([&] {
      transport_ = VEXOTransport::create(connectParam, state_, biz_, media_, context);
      transport_->connectWithSessionId_param("SESSION-1", connectParam);
    });
  }
  // Runs synchronously, so gtest assertions inside the operation are checked before onMain
  // returns. transport_ must be set.
  void onMain(const std::function<void(VEXOTransport&)>& operation) {
    syncOnMain([&] { operation(*transport_); });
  }
  // The raw string keeps the JSON escape \n, which parses to a real line feed in body.text. For
  // example, envelope("cs_ring", "ACK", true) gives {"messageType": "cs_ring", "requestId": "ACK",
  // "response": true, "topic": "vexo_biz", "body": {"text": "line\nbreak"}}.
  static Json::Value envelope(const std::string& messageType, const std::string& requestId, bool response = false) {
    return parseJsonLiteral(R"({"messageType": ")" + messageType + R"(", "requestId": ")" + requestId +
                            R"(", "response": )" + (response ? "true" : "false") +
                            R"(, "topic": "vexo_biz", "body": {"text": "line\nbreak"}})");
  }

  std::unique_ptr<TlsBroker> broker_;
  // Installed while the fixture is constructed, before SetUp starts the broker.
  std::shared_ptr<RecordingServiceMonitor> monitor_ = RecordingServiceMonitor::install();
  std::shared_ptr<RecordingLogStore> logs_ = RecordingLogStore::install();
  // The delegates are shared with each transport, so their callbacks stay valid while the
  // transport runs on the main queue.
  std::shared_ptr<VEXOTransportStateDelegate> state_ = std::make_shared<VEXOTransportStateDelegate>();
  std::shared_ptr<VEXOTransportBizDelegate> biz_ = std::make_shared<VEXOTransportBizDelegate>();
  std::shared_ptr<VEXOTransportMediaDelegate> media_ = std::make_shared<VEXOTransportMediaDelegate>();
  // Main queue only.
  std::shared_ptr<VEXOTransport> transport_;
  // Each state the transport reported, and each message it passed on ("<topic> <type>", "media <type>").
  ThreadTrace states_;
  ThreadTrace received_;
};

// After waiting for two states, the count is checked again so that no third state slipped in.
TEST_F(VEXOTransportTest, ConnectsSubscribesAndRecordsTheSession) {
  connect(param(), broker_->caFile());
  EXPECT_EQ((std::vector<std::string>{"2", "3"}), states_.waitFor(2));
  const auto connects = monitor_->recordsOfType(11);
  ASSERT_EQ(1u, connects.size());
  EXPECT_EQ(parseJsonLiteral(R"({"sessionId": "SESSION-1", "resultCode": 0, "resultMsg": "", "channelId": "CH-9",
                                 "connect": 0})"),
            connects[0].userInfo);
  // Without a password, the record's security token is the pretty-printed connect parameters
  // exactly as given.
  EXPECT_EQ(prettyJsonText(param()), connects[0].securityToken);
  const auto events = monitor_->recordsOfType(13);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(
      parseJsonLiteral(R"({"channelId": "CH-9", "resultCode": 0, "resultMsg": "connected", "state": "connected"})"),
      events[0].userInfo);
  EXPECT_FALSE(events[0].hasSecurityInfo);
  EXPECT_EQ(2u, states_.entries().size());
}

TEST_F(VEXOTransportTest, PublishesOnTheTopicOfEachMessageTypeWithoutLineFeeds) {
  // Each pass makes its own server and transport while states_ keeps growing, so the pass counts
  // states from its own baseline.
  for (const std::string dataTopic : {"data", ""}) {
    SCOPED_TRACE("data topic '" + dataTopic + "'");
    ServerPeer server(*broker_);
    connect(param(dataTopic), broker_->caFile());
    // An empty data topic is not subscribed: the session would refuse it, and the state would be 4.
    const size_t seen = states_.entries().size();
    ASSERT_EQ("3", states_.waitFor(seen + 2).back());
    onMain([](VEXOTransport& transport) {
      transport.sendMessage_to(envelope("cs_register", "R1"), "server-1");
      transport.sendMessage_to(envelope("cs_custom_message_send", "R2"), "server-1");
    });
    const auto messages = server.received.waitFor(2);
    ASSERT_EQ(2u, messages.size());
    // find == 0 means the text starts with the topic and the payload starts with '{'. cs_register
    // goes to the conference topic, while cs_custom_message_send goes to the data topic, which is
    // "/p2p/server-1" when that topic is "".
    EXPECT_EQ(0u, messages[0].find("conf/p2p/server-1 {"));
    EXPECT_EQ(0u, messages[1].find(dataTopic + "/p2p/server-1 {"));
    for (const auto& message : messages) {
      // No raw line feed anywhere in "<topic> <payload>", although the body text holds one.
      EXPECT_EQ(std::string::npos, message.find('\n'));
    }
    // The payload starts after the first space, since none of these topics contains a space.
    const Json::Value first = parseJsonLiteral(messages[0].substr(messages[0].find(' ') + 1));
    EXPECT_EQ("line\nbreak", first["body"]["text"].asString());
    // The transport goes before the server, whose destructor runs at the end of the pass.
    syncOnMain([&] { transport_.reset(); });
  }
}

TEST_F(VEXOTransportTest, AnswersAreMatchedOnceAndOthersRouted) {
  ServerPeer server(*broker_);
  connect(param(), broker_->caFile());
  ASSERT_EQ(2u, states_.waitFor(2).size());
  onMain([](VEXOTransport& transport) {
    transport.sendMessage_to(envelope("cs_rtc_mode", "R1"), "server-1");
    transport.sendMessage_to(envelope("cs_ring", "ACK", true), "server-1");
    // R1 opened a transaction, while the ACK, sent with "response": true, opened none.
    EXPECT_EQ(1u, transport.transactionCount());
  });
  ASSERT_EQ(2u, server.received.waitFor(2).size());
  server.publish("conf", envelope("cs_rtc_mode", "R1", true));
  server.publish("conf", envelope("cs_rtc_mode", "R1", true));
  Json::Value mediaAnswer = envelope("sdp", "UNKNOWN", true);
  mediaAnswer["topic"] = "vexo_media";
  server.publish("conf", mediaAnswer);
  Json::Value media = envelope("candidate", "M1");
  media["topic"] = "vexo_media";
  server.publish("data", media);
  server.publish("conf", envelope("cs_quit", "Q1"));
  // The first R1 answer is matched and passed on. The second R1 answer and the unknown "sdp"
  // answer match nothing and are dropped. The non-answer with topic "vexo_media" reaches the media
  // delegate even on the data topic, and cs_quit reaches the biz delegate with its topic "conf".
  EXPECT_EQ((std::vector<std::string>{"conf cs_rtc_mode", "media candidate", "conf cs_quit"}), received_.waitFor(3));
  onMain([](VEXOTransport& transport) { EXPECT_EQ(0u, transport.transactionCount()); });
  // One logged line for the repeated R1 answer and one for the "UNKNOWN" answer.
  EXPECT_TRUE(logs_->waitForLines("No Request Message for this response message : ", 2));
}

// A sign-out keeps only the media delegate: engine messages still arrive, everything else of the session that ends,
// its closing among it, reaches no one.
TEST_F(VEXOTransportTest, KeepingOnlyItsMediaDelegateItPassesOnEngineMessagesAlone) {
  ServerPeer server(*broker_);
  connect(param(), broker_->caFile());
  ASSERT_EQ(2u, states_.waitFor(2).size());
  onMain([](VEXOTransport& transport) { transport.keepOnlyMediaDelegate(); });
  server.publish("conf", envelope("cs_quit", "Q1"));
  Json::Value media = envelope("candidate", "M1");
  media["topic"] = "vexo_media";
  server.publish("conf", media);
  // cs_quit, published first, never reached the biz delegate.
  EXPECT_EQ(std::vector<std::string>{"media candidate"}, received_.waitFor(1));
  // Killing the broker ends the session, so the test can check that the close no longer reaches
  // the state delegate.
  broker_->kill();
  // The session's last event is its close: "connected", maybe "connection closed by broker" (only when the broker's
  // end closed cleanly), then "connection closed". The task that recorded the close has ended once this one runs.
  ASSERT_TRUE(monitor_->waitForRecord(13, [](const RecordingServiceMonitor::Record& record) {
    return record.userInfo["state"].asString() == "connection closed";
  }));
  onMain([](VEXOTransport&) {});
  EXPECT_EQ(std::vector<std::string>{"media candidate"}, received_.entries());
  // Only the two states from before keepOnlyMediaDelegate remain.
  EXPECT_EQ(2u, states_.entries().size());
}

// What waits for the publishes hears once none waits for the broker any more: at once without any, after the broker's
// acknowledgements, or when the session ends under them.
TEST_F(VEXOTransportTest, TellsWhenNoPublishWaitsForTheBroker) {
  ServerPeer server(*broker_);
  connect(param(), broker_->caFile());
  ASSERT_EQ(2u, states_.waitFor(2).size());
  ThreadTrace told;
  onMain(
      [&told](VEXOTransport& transport) { transport.whenPublishesAcknowledged([&told] { told.add("none sent"); }); });
  // With no publish outstanding, the callback runs at once.
  EXPECT_EQ(std::vector<std::string>{"none sent"}, told.waitFor(1));
  onMain([&told](VEXOTransport& transport) {
    transport.sendMessage_to(envelope("cs_rtc_mode", "R1"), "server-1");
    // A publish through sendMessageWithTopic_andMessageDIc also counts among those awaiting
    // acknowledgement.
    transport.sendMessageWithTopic_andMessageDIc("$SYS/uploadToken", parseJsonLiteral(R"({"type": "RW"})"));
    transport.whenPublishesAcknowledged([&told] { told.add("acknowledged"); });
  });
  EXPECT_EQ((std::vector<std::string>{"none sent", "acknowledged"}), told.waitFor(2));
  onMain([&told](VEXOTransport& transport) {
    transport.sendMessage_to(envelope("cs_rtc_mode", "R2"), "server-1");
    transport.whenPublishesAcknowledged([&told] { told.add("ended"); });
    // Ending the session while R2 waits for its acknowledgement still calls the waiting callback.
    transport.disconnectWithSessionId("");
  });
  EXPECT_EQ((std::vector<std::string>{"none sent", "acknowledged", "ended"}), told.waitFor(3));
}

TEST_F(VEXOTransportTest, DisconnectingTwiceRecordsOnceAndKeepsTheState) {
  connect(param(), broker_->caFile());
  ASSERT_EQ(2u, states_.waitFor(2).size());
  onMain([](VEXOTransport& transport) {
    transport.disconnectWithSessionId("");
    transport.disconnectWithSessionId("");
    // Two disconnects leave the state at kStateRegistered.
    EXPECT_EQ(VEXOTransport::kStateRegistered, transport.state());
    // Without a session nothing is published; the request is still kept.
    transport.sendMessage_to(envelope("cs_rtc_mode", "R1"), "server-1");
    EXPECT_EQ(1u, transport.transactionCount());
  });
  const auto disconnects = monitor_->recordsOfType(12);
  ASSERT_EQ(1u, disconnects.size());
  EXPECT_EQ(parseJsonLiteral(R"({"sessionId": "SDK-FALLBACK", "channelId": "CH-9"})"), disconnects[0].userInfo);
  // One upload, in line with the single disconnect record.
  EXPECT_EQ(1, monitor_->uploadCount());
}

TEST_F(VEXOTransportTest, UntrustedBrokerFailsTheConnectionAndRecordsIt) {
  // The broker's certificate does not chain to this CA file, so the TLS handshake fails. The only
  // state reported is "4".
  connect(param(), broker_->unrelatedCaFile());
  EXPECT_EQ(std::vector<std::string>{"4"}, states_.waitFor(1));
  const auto connects = monitor_->recordsOfType(11);
  ASSERT_EQ(1u, connects.size());
  EXPECT_EQ(Json::Value(1), connects[0].userInfo["connect"]);
  EXPECT_EQ(Json::Value(static_cast<int>(MqttErrorCode::kTlsFailed)), connects[0].userInfo["resultCode"]);
  EXPECT_FALSE(connects[0].userInfo["resultMsg"].asString().empty());
  // A failed attempt records the session id it was given, not the fallback.
  EXPECT_EQ("SESSION-1", connects[0].userInfo["sessionId"].asString());
  ASSERT_EQ(1u, monitor_->recordsOfType(13).size());
  EXPECT_EQ("connection error", monitor_->recordsOfType(13)[0].userInfo["state"].asString());
  EXPECT_TRUE(logs_->waitForLines("MQTT Connect Failed : "));
  // The failed attempt's session was ended.
  EXPECT_EQ(1u, monitor_->recordsOfType(12).size());
}

// A login the broker refuses ends as a failed connection does (state 4), so that the tool hears of it, and says why.
TEST_F(VEXOTransportTest, RefusedLoginIsAFailedConnectionThatSaysWhy) {
  TlsBrokerOptions options;
  options.users = {{"someone", "secret"}};
  startBroker(options);
  struct Case {
    const char* name;
    const char* userName;
    const char* password;
  };
  // One case has empty credentials, the other a known user with the wrong password.
  const Case cases[] = {{"no credentials", "", ""}, {"a wrong password", "someone", "guessed"}};
  // Each case's transport reports and files after those of the cases before it.
  size_t made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only one transport lives at a time. On the first pass transport_ is still null.
    syncOnMain([&] { transport_.reset(); });
    Json::Value login = param();
    login["username"] = c.userName;
    login["password"] = c.password;
    connect(login, broker_->caFile());
    ++made;
    // The failed cases accumulate: after the first case the trace is {"4"}, after the second {"4",
    // "4"}.
    EXPECT_EQ(std::vector<std::string>(made, "4"), states_.waitFor(made));
    // The ended session's record of type 12 arrives asynchronously, so the test waits for it
    // before counting the other types.
    ASSERT_TRUE(monitor_->waitForRecords(12, made));
    ASSERT_EQ(made, monitor_->recordsOfType(13).size());
    EXPECT_EQ(Json::Value(1), monitor_->recordsOfType(13).back().userInfo["resultCode"]);
    EXPECT_EQ("connection refused", monitor_->recordsOfType(13).back().userInfo["state"].asString());
    ASSERT_EQ(made, monitor_->recordsOfType(11).size());
    EXPECT_EQ(Json::Value(1), monitor_->recordsOfType(11).back().userInfo["connect"]);
    EXPECT_EQ(Json::Value(static_cast<int>(MqttErrorCode::kRefusedNotAuthorized)),
              monitor_->recordsOfType(11).back().userInfo["resultCode"]);
    onMain([](VEXOTransport& transport) {
      // connectRefusal is set on the main queue by the time the refused attempt has reported state
      // 4.
      ASSERT_TRUE(transport.connectRefusal());
      EXPECT_EQ(MqttErrorCode::kRefusedNotAuthorized, transport.connectRefusal()->code);
      EXPECT_NE(std::string::npos, transport.connectRefusal()->description.find("not authorised"))
          << transport.connectRefusal()->description;
    });
  }
  // A transport whose login is accepted has no refusal to tell.
  syncOnMain([&] { transport_.reset(); });
  Json::Value login = param();
  login["username"] = "someone";
  login["password"] = "secret";
  connect(login, broker_->caFile());
  // Here made is 2, so the trace is waited to length 4: the two refusals, then "2" and "3" for the
  // accepted login.
  EXPECT_EQ((std::vector<std::string>{"4", "4", "2", "3"}), states_.waitFor(made + 2));
  onMain([](VEXOTransport& transport) { EXPECT_FALSE(transport.connectRefusal()); });
}

TEST_F(VEXOTransportTest, ConnectsWithTheGivenPasswordAndKeepsItOutOfTheConnectRecord) {
  TlsBrokerOptions options;
  options.users = {{"someone", "secret"}};
  startBroker(options);
  Json::Value withPassword = param();
  withPassword["username"] = "someone";
  withPassword["password"] = "secret";
  connect(withPassword, broker_->caFile());
  EXPECT_EQ((std::vector<std::string>{"2", "3"}), states_.waitFor(2));
  const auto connects = monitor_->recordsOfType(11);
  ASSERT_EQ(1u, connects.size());
  ASSERT_TRUE(connects[0].securityToken);
  const Json::Value secured = parseJsonLiteral(*connects[0].securityToken);
  EXPECT_EQ("someone", secured["username"].asString());
  // The username stays in the record while the password member is left out.
  EXPECT_FALSE(secured.isMember("password"));
}

TEST_F(VEXOTransportTest, AttemptThatCannotStartIsAFailedConnection) {
  Json::Value badPort = param();
  // 70000 is beyond the largest TCP port, 65535.
  badPort["clientPort"] = 70000;
  connect(badPort, broker_->caFile());
  // entries() is read without waiting: the attempt failed inside connect's main-queue task.
  EXPECT_EQ(std::vector<std::string>{"4"}, states_.entries());
  ASSERT_EQ(1u, monitor_->recordsOfType(11).size());
  EXPECT_EQ(Json::Value(static_cast<int>(MqttErrorCode::kInvalidArgument)),
            monitor_->recordsOfType(11)[0].userInfo["resultCode"]);
}

TEST_F(VEXOTransportTest, BrokerGoneClosesTheTransport) {
  connect(param(), broker_->caFile());
  ASSERT_EQ(2u, states_.waitFor(2).size());
  broker_->kill();
  EXPECT_EQ((std::vector<std::string>{"2", "3", "1"}), states_.waitFor(3));
  std::vector<std::string> events;
  for (const auto& record : monitor_->recordsOfType(13)) {
    events.push_back(record.userInfo["state"].asString() + " " + record.userInfo["resultCode"].toStyledString());
  }
  ASSERT_FALSE(events.empty());
  // toStyledString ends with a line feed, hence the "\n" in "connection closed 2\n".
  EXPECT_EQ("connection closed 2\n", events.back());
}

}  // namespace
}  // namespace doridoraz
