/*
 * Exercises FakeMqttSession and FakeMqttSessionFactory under a MockTimeEnvironment: each test
 * drives the session, runs the main queue with runUntilIdle(), and compares the strings that the
 * delegate and completions appended to seen_, in order. The fixture builds a session with a 4-byte
 * payload limit. makeSession() may be called again to replace the session. The delegate lambdas
 * capture this, and seen_ is declared before session_, so seen_ outlives every session. Completion
 * strings end in " ok" or the numeric error code. Event strings carry the event number and, when
 * present, the error code.
 */
#include "testing/fake_mqtt_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/mock_time.h"

namespace doridoraz {
namespace {

// Only the code is compared by these tests; the two strings are not looked at.
MqttError errorWith(MqttErrorCode code) { return MqttError{code, "description", "localized"}; }

class FakeMqttSessionTest : public ::testing::Test {
 protected:
  // Members are initialized before the body runs, so env_ already exists when the first session is
  // made.
  FakeMqttSessionTest() { makeSession(); }

  // A fresh session in session_, whose callbacks append to seen_.
  void makeSession() {
    MqttSessionConfig config;
    config.clientId = "client";
    // With a limit of 4 bytes, "body" passes and "12345" is refused at once with kPayloadTooLarge.
    config.maxPayloadBytes = 4;
    session_ = std::make_unique<FakeMqttSession>(config);
    // An event is recorded as "event <n>", plus " <code>" when an error comes with it; for
    // example, kConnectionClosedByBroker with kConnectionLost gives "event 5 106".
    session_->setDelegate({[this](MqttSessionEvent event, const std::optional<MqttError>& error) {
                             seen_.push_back("event " + std::to_string(static_cast<int>(event)) +
                                             (error ? " " + std::to_string(static_cast<int>(error->code)) : ""));
                           },
                           [this](const MqttMessage& message) { seen_.push_back("message " + message.topic); }});
  }

  // Returns a completion that records name followed by " ok" or the error code, so "first 106" and
  // "second ok" can be told apart in order.
  MqttCompletion note(std::string name) {
    return [this, name](const std::optional<MqttError>& error) {
      seen_.push_back(name + (error ? " " + std::to_string(static_cast<int>(error->code)) : " ok"));
    };
  }

  MockTimeEnvironment env_;
  std::vector<std::string> seen_;
  std::unique_ptr<FakeMqttSession> session_;
};

TEST_F(FakeMqttSessionTest, AnswersAsMainQueueTasksEventBeforeCompletion) {
  ASSERT_TRUE(session_->connect("broker.example", 8883, note("connect")).ok());
  // Nothing arrives synchronously; both the event and the completion wait on the main queue.
  EXPECT_TRUE(seen_.empty());
  env_.runUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"event 0", "connect ok"}), seen_);
  ASSERT_EQ(1u, session_->connects().size());
  EXPECT_EQ("broker.example", session_->connects()[0].host);
  EXPECT_EQ(8883, session_->connects()[0].port);
  EXPECT_TRUE(session_->connected());
  // A second connect on an already connected session is refused synchronously, so no completion is
  // needed and nullptr is passed.
  EXPECT_EQ(static_cast<int>(MqttErrorCode::kInvalidState), session_->connect("broker.example", 8883, nullptr).code());
}

TEST_F(FakeMqttSessionTest, RefusedOrFailedConnectEndsInItsEventAndError) {
  struct Case {
    bool refuse;
    const char* expectedEvent;
  };
  // Each case clears seen_ and makes a new session, so it starts unconnected; a refusal ends in
  // event 1 with code 5, a failure in event 3 with code 105.
  for (const Case& c : {Case{true, "event 1 5"}, Case{false, "event 3 105"}}) {
    SCOPED_TRACE(c.expectedEvent);
    seen_.clear();
    makeSession();
    if (c.refuse) {
      session_->refuseNextConnect(errorWith(MqttErrorCode::kRefusedNotAuthorized));
    } else {
      session_->failNextConnect(errorWith(MqttErrorCode::kTlsFailed));
    }
    ASSERT_TRUE(session_->connect("broker.example", 8883, note("connect")).ok());
    env_.runUntilIdle();
    const std::string code = c.refuse ? "5" : "105";
    EXPECT_EQ((std::vector<std::string>{c.expectedEvent, "connect " + code}), seen_);
    EXPECT_FALSE(session_->connected());
    // After a failed connect the session is not connected, so publish is refused at once with
    // kNotConnected.
    EXPECT_EQ(static_cast<int>(MqttErrorCode::kNotConnected), session_->publish("t", "x", nullptr).code());
  }
}

TEST_F(FakeMqttSessionTest, RecordsOperationsAndFailsTheOnesTheTestRefuses) {
  ASSERT_TRUE(session_->connect("broker.example", 8883, nullptr).ok());
  // Only the next subscribe fails; the one after it succeeds, which gives "subscribe 109" then
  // "subscribe ok".
  session_->refuseNextSubscribe(errorWith(MqttErrorCode::kSubscriptionRefused));
  ASSERT_TRUE(session_->subscribe({{"a", 1}, {"b", 1}}, note("subscribe")).ok());
  ASSERT_TRUE(session_->subscribe({{"c", 1}}, note("subscribe")).ok());
  ASSERT_TRUE(session_->publish("a/p2p/b", "body", note("publish")).ok());
  // A topic with the wildcard # is refused at once and not recorded, which is why publishes() ends
  // up with one entry.
  EXPECT_EQ(static_cast<int>(MqttErrorCode::kInvalidArgument), session_->publish("a/#", "x", nullptr).code());
  EXPECT_EQ(static_cast<int>(MqttErrorCode::kPayloadTooLarge), session_->publish("a", "12345", nullptr).code());
  ASSERT_TRUE(session_->unsubscribe({"a", "b"}, nullptr).ok());
  // disconnect takes no completion; its outcome shows up as event 2, after the answers queued
  // before it.
  ASSERT_TRUE(session_->disconnect().ok());
  env_.runUntilIdle();

  // Answers arrive in call order; the refused publishes and the unsubscribe without a completion
  // add nothing.
  EXPECT_EQ((std::vector<std::string>{"event 0", "subscribe 109", "subscribe ok", "publish ok", "event 2"}), seen_);
  ASSERT_EQ(2u, session_->subscribes().size());
  EXPECT_EQ("b", session_->subscribes()[0][1].topic);
  ASSERT_EQ(1u, session_->publishes().size());
  EXPECT_EQ("a/p2p/b", session_->publishes()[0].topic);
  EXPECT_EQ("body", session_->publishes()[0].payload);
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"a", "b"}}), session_->unsubscribes());
  EXPECT_EQ(1, session_->disconnectCount());
}

TEST_F(FakeMqttSessionTest, HeldPublishesCompleteOnlyWhenAcknowledged) {
  ASSERT_TRUE(session_->connect("broker.example", 8883, nullptr).ok());
  session_->holdPublishAcknowledgements();
  // The failure applies only to the first publish and travels with its held completion, so "first"
  // ends with 106.
  session_->failNextPublish(errorWith(MqttErrorCode::kConnectionLost));
  ASSERT_TRUE(session_->publish("a", "1", note("first")).ok());
  ASSERT_TRUE(session_->publish("a", "2", note("second")).ok());
  env_.runUntilIdle();
  // Held completions stay out of the queue however long it runs, until acknowledgeHeldPublishes().
  EXPECT_EQ(std::vector<std::string>{"event 0"}, seen_);
  session_->acknowledgeHeldPublishes();
  env_.runUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"event 0", "first 106", "second ok"}), seen_);
}

TEST_F(FakeMqttSessionTest, DeliversMessagesAndEventsUntilClosed) {
  ASSERT_TRUE(session_->connect("broker.example", 8883, nullptr).ok());
  // The second field is the topic that the delegate prints.
  session_->deliverMessage({"{}", "conference", 1, false, 7});
  session_->deliverEvent(MqttSessionEvent::kConnectionClosed, errorWith(MqttErrorCode::kConnectionLost));
  // deliverEvent moves connected() at once, even though the delegate hears of it only when the
  // queue runs.
  EXPECT_FALSE(session_->connected());
  session_->deliverMessage({"{}", "late", 1, false, 8});
  // close() before runUntilIdle drops everything already queued: the connect's event 0, both
  // messages and the closing event.
  session_->close();
  env_.runUntilIdle();
  // What was still queued when the session closed never arrives.
  EXPECT_TRUE(seen_.empty());
  // Once closed, calls are refused with kClosed.
  EXPECT_EQ(static_cast<int>(MqttErrorCode::kClosed), session_->publish("t", "x", nullptr).code());

  makeSession();
  ASSERT_TRUE(session_->connect("broker.example", 8883, nullptr).ok());
  session_->deliverMessage({"{}", "conference", 1, false, 7});
  session_->deliverEvent(MqttSessionEvent::kConnectionClosedByBroker, errorWith(MqttErrorCode::kConnectionLost));
  env_.runUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"event 0", "message conference", "event 5 106"}), seen_);
}

TEST(FakeMqttSessionFactoryTest, TracksTheSessionItMadeLastWhileItLives) {
  MockTimeEnvironment env;
  FakeMqttSessionFactory fakes;
  // prepare runs on each session before make returns it, so both sessions will fail their connect.
  fakes.setPrepare([](FakeMqttSession& session) { session.failNextConnect(MqttError{}); });
  MqttSessionFactory make = fakes.factory();
  MqttSessionConfig config;
  config.clientId = "client";
  auto first = make(config);
  auto second = make(config);
  EXPECT_EQ(2, fakes.madeCount());
  EXPECT_EQ(second.get(), fakes.last());
  EXPECT_EQ("client", fakes.last()->config().clientId);

  bool failed = false;
  ASSERT_TRUE(second->connect("h", 1, [&](const std::optional<MqttError>& e) { failed = e.has_value(); }).ok());
  env.runUntilIdle();
  EXPECT_TRUE(failed);
  // Dropping an older session leaves last() unchanged; dropping the newest one sets it to nullptr.
  first.reset();
  EXPECT_EQ(second.get(), fakes.last());
  second.reset();
  EXPECT_EQ(nullptr, fakes.last());
}

}  // namespace
}  // namespace doridoraz
