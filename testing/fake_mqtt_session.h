#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mqtt_session.h"

namespace doridoraz {

// A hand-made MqttSession for unit tests. It records what the code under test asks of it and answers like the real
// session: refusals at once as a failed Result, everything else later as tasks on the main queue (under a
// MockTimeEnvironment, run them with runUntilIdle()), the event before the completion, nothing after close().
// Connects, subscriptions, publishes and unsubscriptions succeed unless the test says otherwise; the test delivers
// messages and events at will. Main queue only.
class FakeMqttSession final : public MqttSession {
 public:
  struct Connect {
    std::string host;
    uint16_t port = 0;
  };
  struct Publish {
    std::string topic;
    std::string payload;
  };

  explicit FakeMqttSession(MqttSessionConfig config);
  ~FakeMqttSession() override;
  FakeMqttSession(const FakeMqttSession&) = delete;
  FakeMqttSession& operator=(const FakeMqttSession&) = delete;

  void setDelegate(MqttSessionDelegate delegate) override;
  Result connect(const std::string& host, uint16_t port, MqttCompletion done) override;
  Result subscribe(std::vector<MqttSubscription> subscriptions, MqttCompletion done) override;
  Result publish(const std::string& topic, std::string payload, MqttCompletion done) override;
  Result unsubscribe(std::vector<std::string> topics, MqttCompletion done) override;
  Result disconnect() override;
  void close() override;

  // The next connect() ends in event 1 (refused by the broker) and its completion fails with error.
  void refuseNextConnect(MqttError error);
  // The next connect() ends in event 3 (broker not reached, TLS failed) and its completion fails with error.
  void failNextConnect(MqttError error);
  // The next subscribe() completes with error, as when the broker refuses a topic.
  void refuseNextSubscribe(MqttError error);
  // The next publish() completes with error.
  void failNextPublish(MqttError error);
  // From now on a publish completes only when acknowledgeHeldPublishes() is called: a broker that is slow to
  // acknowledge, or never does.
  void holdPublishAcknowledgements();
  // Completes the publishes held so far, in the order they were made, as main-queue tasks.
  void acknowledgeHeldPublishes();
  // Delivers a message, or an event, to the delegate as a main-queue task. Events 0 to 3 also move the fake's
  // connection state, as the real session's would.
  void deliverMessage(MqttMessage message);
  void deliverEvent(MqttSessionEvent event, std::optional<MqttError> error = std::nullopt);

  const MqttSessionConfig& config() const { return config_; }
  bool hasDelegate() const { return delegate_.onEvent || delegate_.onMessage; }
  const std::vector<Connect>& connects() const { return connects_; }
  const std::vector<std::vector<MqttSubscription>>& subscribes() const { return subscribes_; }
  const std::vector<Publish>& publishes() const { return publishes_; }
  const std::vector<std::vector<std::string>>& unsubscribes() const { return unsubscribes_; }
  int disconnectCount() const { return disconnectCount_; }
  bool connected() const { return connected_; }
  bool closed() const { return closed_; }

 private:
  friend class FakeMqttSessionFactory;

  Result checkReady() const;
  void postEvent(MqttSessionEvent event, std::optional<MqttError> error);
  void postCompletion(MqttCompletion done, std::optional<MqttError> error);
  // Runs deliver on the main queue unless the session has been closed or destroyed by then.
  void post(std::function<void(FakeMqttSession&)> deliver);

  const MqttSessionConfig config_;
  MqttSessionDelegate delegate_;
  std::vector<Connect> connects_;
  std::vector<std::vector<MqttSubscription>> subscribes_;
  std::vector<Publish> publishes_;
  std::vector<std::vector<std::string>> unsubscribes_;
  int disconnectCount_ = 0;
  bool connectAttempted_ = false;
  bool connected_ = false;
  bool closed_ = false;
  std::optional<MqttError> nextConnectRefusal_;
  std::optional<MqttError> nextConnectFailure_;
  std::optional<MqttError> nextSubscribeFailure_;
  std::optional<MqttError> nextPublishFailure_;
  bool holdPublishAcknowledgements_ = false;
  struct HeldCompletion {
    MqttCompletion done;
    std::optional<MqttError> error;
  };
  std::vector<HeldCompletion> heldPublishCompletions_;
  std::function<void()> onDestroyed_;
  // Told of each publish as it is made (set by the factory).
  std::function<void(const Publish&)> onPublish_;
  std::shared_ptr<FakeMqttSession*> alive_;
};

// Makes fake sessions for code that makes its own through an MqttSessionFactory, and keeps track of them.
// Main queue only; it may be dropped before the sessions it made.
class FakeMqttSessionFactory {
 public:
  FakeMqttSessionFactory();

  // The factory to hand to the code under test.
  MqttSessionFactory factory() const;
  // The session made last while its owner keeps it; nullptr before the first and once it has been dropped.
  FakeMqttSession* last() const;
  int madeCount() const;
  // Runs on every session made from now on, before the factory returns it (to refuse its connect, say).
  void setPrepare(std::function<void(FakeMqttSession&)> prepare);
  // Runs on each publish of every session made from now on, as it is made.
  void setOnPublish(std::function<void(const FakeMqttSession::Publish&)> onPublish);

 private:
  struct State {
    FakeMqttSession* last = nullptr;
    int made = 0;
    std::function<void(FakeMqttSession&)> prepare;
    std::function<void(const FakeMqttSession::Publish&)> onPublish;
  };
  std::shared_ptr<State> state_;
};

}  // namespace doridoraz
