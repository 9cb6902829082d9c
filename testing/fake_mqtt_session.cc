/*
 * Simulates an MQTT session on the main thread for tests. Each operation checks state and
 * arguments synchronously, records the request, and queues its events and completions on the main
 * queue for later delivery. Tests steer outcomes with one-shot failures, can hold publish
 * acknowledgements until released, and can inject messages or events. Every queued task carries a
 * weak handle to alive_, which close resets, so nothing is delivered to a closed or destroyed
 * session. The factory shares a State with the sessions it makes, counting them and tracking the
 * latest one still alive.
 */
#include "testing/fake_mqtt_session.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "platform/dispatch.h"

namespace doridoraz {

// alive_ owns a pointer to this session. Queued tasks keep only weak copies of it.
FakeMqttSession::FakeMqttSession(MqttSessionConfig config)
    : config_(std::move(config)), alive_(std::make_shared<FakeMqttSession*>(this)) {}

FakeMqttSession::~FakeMqttSession() {
  // close resets alive_ before members are destroyed, so queued deliveries find it expired and are
  // dropped. close asserts the main thread, so destruction must happen there too.
  close();
  if (onDestroyed_) {
    onDestroyed_();
  }
}

void FakeMqttSession::setDelegate(MqttSessionDelegate delegate) {
  assert(isMainThread());
  // After close, the delegate stays empty, so a delegate set late never receives anything.
  if (!closed_) {
    delegate_ = std::move(delegate);
  }
}

Result FakeMqttSession::connect(const std::string& host, uint16_t port, MqttCompletion done) {
  assert(isMainThread());
  if (closed_) {
    return mqttRefusal(MqttErrorCode::kClosed, "the session is closed");
  }
  if (connectAttempted_) {
    return mqttRefusal(MqttErrorCode::kInvalidState, "a session connects once");
  }
  if (config_.clientId.empty() || host.empty() || port == 0) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "connect needs a client id, a host and a port");
  }
  // Set before the outcome is known, so even a refused or failed connect makes any later connect
  // return kInvalidState.
  connectAttempted_ = true;
  connects_.push_back({host, port});
  if (nextConnectRefusal_ || nextConnectFailure_) {
    // When both a refusal and a failure are queued, the refusal wins and both are cleared. For
    // example, refuseNextConnect(a) then failNextConnect(b) posts kConnectionRefused with a, and b
    // is discarded.
    const bool refused = nextConnectRefusal_.has_value();
    MqttError error = refused ? *nextConnectRefusal_ : *nextConnectFailure_;
    nextConnectRefusal_.reset();
    nextConnectFailure_.reset();
    postEvent(refused ? MqttSessionEvent::kConnectionRefused : MqttSessionEvent::kConnectionError, error);
    postCompletion(std::move(done), error);
    // Still returns success: the error arrives later through the event and the completion, and
    // connected_ stays false.
    return Result::success();
  }
  connected_ = true;
  postEvent(MqttSessionEvent::kConnected, std::nullopt);
  postCompletion(std::move(done), std::nullopt);
  return Result::success();
}

Result FakeMqttSession::checkReady() const {
  if (closed_) {
    return mqttRefusal(MqttErrorCode::kClosed, "the session is closed");
  }
  if (!connected_) {
    return mqttRefusal(MqttErrorCode::kNotConnected, "the session is not connected");
  }
  return Result::success();
}

Result FakeMqttSession::subscribe(std::vector<MqttSubscription> subscriptions, MqttCompletion done) {
  assert(isMainThread());
  if (Result ready = checkReady(); !ready.ok()) {
    return ready;
  }
  if (subscriptions.empty()) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "a subscription needs a topic");
  }
  subscribes_.push_back(std::move(subscriptions));
  // std::exchange consumes the one-shot failure: this subscribe completes with it, and the next
  // completes with nullopt.
  postCompletion(std::move(done), std::exchange(nextSubscribeFailure_, std::nullopt));
  return Result::success();
}

Result FakeMqttSession::publish(const std::string& topic, std::string payload, MqttCompletion done) {
  assert(isMainThread());
  if (Result ready = checkReady(); !ready.ok()) {
    return ready;
  }
  // The explicit length 3 keeps the NUL in the set; the literal alone would end at the NUL and
  // leave only "+#".
  if (topic.empty() || topic.find_first_of(std::string("+#\0", 3)) != std::string::npos) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "not a publish topic: " + topic);
  }
  // The lower of the two caps applies. With maxPayloadBytes 100 and a larger kMqttMaxPayloadBytes,
  // a 100-byte payload passes and a 101-byte one is refused.
  if (payload.size() > std::min(config_.maxPayloadBytes, kMqttMaxPayloadBytes)) {
    return mqttRefusal(MqttErrorCode::kPayloadTooLarge, "the payload is over the limit");
  }
  publishes_.push_back({topic, std::move(payload)});
  if (onPublish_) {
    // Called synchronously with the stored record, before any completion is queued.
    onPublish_(publishes_.back());
  }
  std::optional<MqttError> error = std::exchange(nextPublishFailure_, std::nullopt);
  if (holdPublishAcknowledgements_) {
    // A held completion keeps the error taken from failNextPublish, so the failure shows when it
    // is released.
    heldPublishCompletions_.push_back({std::move(done), std::move(error)});
  } else {
    postCompletion(std::move(done), std::move(error));
  }
  return Result::success();
}

Result FakeMqttSession::unsubscribe(std::vector<std::string> topics, MqttCompletion done) {
  assert(isMainThread());
  if (Result ready = checkReady(); !ready.ok()) {
    return ready;
  }
  if (topics.empty()) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "unsubscribe needs a topic");
  }
  unsubscribes_.push_back(std::move(topics));
  postCompletion(std::move(done), std::nullopt);
  return Result::success();
}

Result FakeMqttSession::disconnect() {
  assert(isMainThread());
  if (Result ready = checkReady(); !ready.ok()) {
    return ready;
  }
  // Needs a connected session, so a second disconnect returns kNotConnected. No completion is
  // involved.
  ++disconnectCount_;
  connected_ = false;
  postEvent(MqttSessionEvent::kConnectionClosed, std::nullopt);
  return Result::success();
}

void FakeMqttSession::close() {
  assert(isMainThread());
  // Posts no kConnectionClosed event. Resetting alive_ cancels every delivery already queued, and
  // a second close changes nothing.
  closed_ = true;
  connected_ = false;
  delegate_ = {};
  alive_.reset();
}

void FakeMqttSession::refuseNextConnect(MqttError error) { nextConnectRefusal_ = std::move(error); }
void FakeMqttSession::failNextConnect(MqttError error) { nextConnectFailure_ = std::move(error); }
void FakeMqttSession::refuseNextSubscribe(MqttError error) { nextSubscribeFailure_ = std::move(error); }
void FakeMqttSession::failNextPublish(MqttError error) { nextPublishFailure_ = std::move(error); }
void FakeMqttSession::holdPublishAcknowledgements() { holdPublishAcknowledgements_ = true; }

void FakeMqttSession::acknowledgeHeldPublishes() {
  // Empties the list before posting, so each held completion is released once.
  for (HeldCompletion& held : std::exchange(heldPublishCompletions_, {})) {
    postCompletion(std::move(held.done), std::move(held.error));
  }
}

void FakeMqttSession::deliverMessage(MqttMessage message) {
  // The delegate is read at delivery time, not when the message is queued. connected_ is not
  // checked.
  post([message = std::move(message)](FakeMqttSession& self) {
    if (auto onMessage = self.delegate_.onMessage) {
      onMessage(message);
    }
  });
}

void FakeMqttSession::deliverEvent(MqttSessionEvent event, std::optional<MqttError> error) {
  // After close, a kConnected event does not reconnect, while error and close events always clear
  // connected_. Other events leave it unchanged.
  if (!closed_ && event == MqttSessionEvent::kConnected) {
    connected_ = true;
  } else if (event == MqttSessionEvent::kConnectionRefused || event == MqttSessionEvent::kConnectionClosed ||
             event == MqttSessionEvent::kConnectionError) {
    connected_ = false;
  }
  postEvent(event, std::move(error));
}

void FakeMqttSession::postEvent(MqttSessionEvent event, std::optional<MqttError> error) {
  post([event, error = std::move(error)](FakeMqttSession& self) {
    if (auto onEvent = self.delegate_.onEvent) {
      onEvent(event, error);
    }
  });
}

void FakeMqttSession::postCompletion(MqttCompletion done, std::optional<MqttError> error) {
  // The completion ignores the session but still goes through post, so it is dropped once the
  // session closes.
  post([done = std::move(done), error = std::move(error)](FakeMqttSession&) {
    if (done) {
      done(error);
    }
  });
}

void FakeMqttSession::post(std::function<void(FakeMqttSession&)> deliver) {
  mainQueue().async([weak = std::weak_ptr(alive_), deliver = std::move(deliver)] {
    if (auto alive = weak.lock()) {
      // Runs only if alive_ still exists. The double dereference goes from the shared pointer to
      // the session pointer.
      deliver(**alive);
    }
  });
}

FakeMqttSessionFactory::FakeMqttSessionFactory() : state_(std::make_shared<State>()) {}

MqttSessionFactory FakeMqttSessionFactory::factory() const {
  // The lambda holds state_ weakly: once the factory object is gone, sessions are still made but
  // no longer tracked.
  return [weak = std::weak_ptr(state_)](const MqttSessionConfig& config) -> std::unique_ptr<MqttSession> {
    auto session = std::make_unique<FakeMqttSession>(config);
    if (auto state = weak.lock()) {
      ++state->made;
      state->last = session.get();
      session->onDestroyed_ = [weak, raw = session.get()] {
        // Clears last only if it still names this session, so destroying an older session keeps a
        // newer one as last.
        if (auto alive = weak.lock(); alive && alive->last == raw) {
          alive->last = nullptr;
        }
      };
      // Copied at creation, so a later setOnPublish affects only sessions made afterwards.
      session->onPublish_ = state->onPublish;
      if (state->prepare) {
        // Runs before the session is returned, so a test can queue failures before the code under
        // test calls connect.
        state->prepare(*session);
      }
    }
    return session;
  };
}

// Null when no session has been made or the latest one has been destroyed.
FakeMqttSession* FakeMqttSessionFactory::last() const { return state_->last; }
int FakeMqttSessionFactory::madeCount() const { return state_->made; }
void FakeMqttSessionFactory::setPrepare(std::function<void(FakeMqttSession&)> prepare) {
  state_->prepare = std::move(prepare);
}
void FakeMqttSessionFactory::setOnPublish(std::function<void(const FakeMqttSession::Publish&)> onPublish) {
  state_->onPublish = std::move(onPublish);
}

}  // namespace doridoraz
