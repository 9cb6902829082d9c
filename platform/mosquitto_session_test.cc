/*
 * Tests MosquittoSession against a real TLS broker started for each test, and makes each session
 * call on the main queue, as the library does, while the test's thread waits for the outcome.
 * Outcome turns one completion into a shared future. Recorder copies delegate events and messages
 * under a mutex and wakes threads that wait for them. SessionOnMain creates, calls and destroys a
 * session through syncOnMain, so no session call runs off the main queue. SubscriberOffMain runs a
 * second session on a poll-loop queue of its own, so it keeps receiving while a test holds the
 * main queue in one long publishing task.
 */
#include "platform/mosquitto_session.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dispatch.h"
#include "platform/poll_loop_queue.h"
#include "platform/random_id.h"
#include "testing/test_deadline.h"
#include "testing/tls_broker.h"

// This process's environment, passed to posix_spawnp so the spawned mosquitto_pub runs with the
// test's own PATH and variables.
extern char** environ;

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Gives the error code's number, a space and the description, or "no error". The disconnect test
// keeps only the first three characters, so a three-digit code reads as its digits and no error
// reads as "no ".
std::string describe(const std::optional<MqttError>& error) {
  return error ? std::to_string(static_cast<int>(error->code)) + " " + error->description : "no error";
}

// The outcome of one operation, set by its completion on the main queue.
class Outcome {
 public:
  // Each completion copies the shared promise, so it can still fill the future after connect() or
  // publish() has returned. The EXPECT checks that completions run on the main queue.
  MqttCompletion callback() {
    return [promise = promise_](const std::optional<MqttError>& error) {
      EXPECT_TRUE(isMainThread());
      // A second call throws: a completion runs once.
      promise->set_value(error);
    };
  }
  // arrived() waits up to kTestDeadline. arrivedAlready() does not wait; tests call it after a
  // syncOnMain round trip to show that a completion never ran.
  bool arrived() const { return future_.wait_for(kTestDeadline) == std::future_status::ready; }
  bool arrivedAlready() const { return future_.wait_for(0s) == std::future_status::ready; }
  // Waits for the outcome; a missing outcome fails the test and reads as an error.
  std::optional<MqttError> error() const {
    // A timeout reads as an empty MqttError, not as nullopt, so callers that test has_value() see
    // a failure rather than a success.
    if (!arrived()) {
      ADD_FAILURE() << "no outcome in time";
      return MqttError{};
    }
    // A shared_future can be read again, so error() and succeeded() may both be called on one
    // Outcome.
    return future_.get();
  }
  bool succeeded() const {
    // On failure the expectation prints the code and description from describe().
    auto outcome = error();
    EXPECT_FALSE(outcome.has_value()) << describe(outcome);
    return !outcome.has_value();
  }

 private:
  // The promise lives on the heap and is shared with every callback made from this Outcome. A
  // callback that runs twice calls set_value() twice, which throws.
  std::shared_ptr<std::promise<std::optional<MqttError>>> promise_ =
      std::make_shared<std::promise<std::optional<MqttError>>>();
  // The future is shared, so the const methods can wait on it and read it more than once.
  std::shared_future<std::optional<MqttError>> future_ = promise_->get_future().share();
};

// One delegate event with its error, copied so the test's thread can read it later.
struct SeenEvent {
  MqttSessionEvent event;
  std::optional<MqttError> error;
};

// What a session reported through its delegate, recorded on the main queue for the test's thread.
class Recorder {
 public:
  // Both handlers capture this, so the Recorder must outlive any session it is given to. In
  // SessionOnMain that holds, because the session is reset in the destructor before the recorder
  // goes.
  MqttSessionDelegate delegate() {
    return MqttSessionDelegate{
        [this](MqttSessionEvent event, const std::optional<MqttError>& error) {
          // The change runs under mu_ inside record(), which then wakes the waiting threads.
          record([&] { events_.push_back({event, error}); });
        },
        [this](const MqttMessage& message) { record([&] { messages_.push_back(message); }); }};
  }

  // Each wait returns false when kTestDeadline passes first, so callers can ASSERT on it instead
  // of hanging.
  bool waitForEvents(size_t count) {
    return waitUntil([&] { return events_.size() >= count; });
  }
  // Matches the event at any position, so earlier events such as kConnected do not hide a later
  // one.
  bool waitUntilEvent(MqttSessionEvent event) {
    return waitUntil([&] {
      for (const auto& seen : events_) {
        if (seen.event == event) {
          return true;
        }
      }
      return false;
    });
  }
  bool waitForMessages(size_t count) {
    return waitUntil([&] { return messages_.size() >= count; });
  }
  // Returns a copy taken under the lock, so the test reads a stable snapshot while the main queue
  // may still record more.
  std::vector<SeenEvent> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // Keeps only the event kinds, which lets a test compare a whole sequence with one EXPECT_EQ.
  std::vector<MqttSessionEvent> eventNumbers() {
    std::vector<MqttSessionEvent> numbers;
    for (const auto& seen : events()) {
      numbers.push_back(seen.event);
    }
    return numbers;
  }
  std::vector<MqttMessage> messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }

 private:
  // Mutates under the lock and notifies after releasing it, so a woken waiter can take mu_ at
  // once.
  void record(const std::function<void()>& change) {
    EXPECT_TRUE(isMainThread());
    {
      std::lock_guard<std::mutex> lock(mu_);
      change();
    }
    changed_.notify_all();
  }
  // The predicate form of wait_for checks again after every notify and every spurious wake. At the
  // deadline it returns the predicate's last value.
  bool waitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kTestDeadline, done);
  }

  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_.
  std::vector<SeenEvent> events_;
  std::vector<MqttMessage> messages_;
};

// A real session made, used and destroyed on the main queue, as the library uses it.
class SessionOnMain {
 public:
  // The session is built and given its delegate on the main queue, before any connect could report
  // an event.
  explicit SessionOnMain(const MqttSessionConfig& config) {
    syncOnMain([&] {
      session_ = std::make_unique<MosquittoSession>(config);
      session_->setDelegate(recorder.delegate());
    });
  }
  // The session is destroyed on the main queue, the only queue it may be used on. This also ends
  // it before the recorder its delegate points to.
  ~SessionOnMain() {
    syncOnMain([&] { session_.reset(); });
  }
  SessionOnMain(const SessionOnMain&) = delete;
  SessionOnMain& operator=(const SessionOnMain&) = delete;

  // If syncOnMain never runs the operation, the preset failure is returned instead of an
  // uninitialized result.
  Result call(const std::function<Result(MqttSession&)>& operation) {
    Result result = Result::failure(Result::kGeneric, "main queue stopped");
    syncOnMain([&] { result = operation(*session_); });
    return result;
  }
  // outcome is captured by reference only until the call returns. The completion holds its own
  // copy of the shared promise.
  Result connect(const std::string& host, uint16_t port, Outcome& outcome) {
    return call([&](MqttSession& s) { return s.connect(host, port, outcome.callback()); });
  }
  Result subscribe(std::vector<MqttSubscription> subscriptions, Outcome& outcome) {
    return call([&](MqttSession& s) { return s.subscribe(subscriptions, outcome.callback()); });
  }
  Result publish(const std::string& topic, std::string payload, Outcome& outcome) {
    return call([&](MqttSession& s) { return s.publish(topic, std::move(payload), outcome.callback()); });
  }
  // Lets a test act on the session from inside its own callbacks (on the main queue).
  std::unique_ptr<MosquittoSession>& sessionOnMain() { return session_; }

  // Public so tests can wait on it. It is declared before session_, so it is also destroyed after
  // it.
  Recorder recorder;

 private:
  std::unique_ptr<MosquittoSession> session_;
};

// Compares codes as plain ints, so a failed EXPECT_EQ prints numbers.
int codeOf(MqttErrorCode code) { return static_cast<int>(code); }

class MosquittoSessionTest : public ::testing::Test {
 protected:
  // Each test gets a fresh broker. startBroker returns null on failure, which is why tests begin
  // with ASSERT_TRUE(broker_).
  void SetUp() override { broker_ = startBroker(TlsBrokerOptions()); }

  // Uses EXPECT rather than ASSERT because it returns a value. A broker that fails to start yields
  // nullptr.
  static std::unique_ptr<TlsBroker> startBroker(const TlsBrokerOptions& options) {
    auto broker = TlsBroker::start(options);
    EXPECT_TRUE(broker.ok()) << broker.result().message();
    return broker.ok() ? std::move(*broker) : nullptr;
  }

  // Trusts only the broker's own CA file and leaves every other setting at its default.
  static MqttSessionConfig configFor(const TlsBroker& broker, const std::string& clientId) {
    MqttSessionConfig config;
    config.clientId = clientId;
    config.caFile = broker.caFile();
    return config;
  }

  // A session connected to broker_ by "localhost".
  std::unique_ptr<SessionOnMain> connectedSession(const std::string& clientId) {
    // Connecting by "localhost" depends on the broker's certificate naming that host. The connect
    // test below covers it and the loopback address.
    auto session = std::make_unique<SessionOnMain>(configFor(*broker_, clientId));
    Outcome connected;
    EXPECT_TRUE(session->connect("localhost", broker_->port(), connected).ok());
    EXPECT_TRUE(connected.succeeded());
    return session;
  }

  // Expects an attempt that ends in exactly one event, with error code, and never in "connected".
  static void expectFailedAttempt(SessionOnMain& session, const std::string& host, uint16_t port,
                                  MqttSessionEvent event, MqttErrorCode code) {
    // ASSERT in this void helper returns only from the helper. The calling test then goes on with
    // its other cases.
    Outcome outcome;
    ASSERT_TRUE(session.connect(host, port, outcome).ok());
    auto error = outcome.error();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(codeOf(code), codeOf(error->code)) << error->description;
    EXPECT_FALSE(error->localizedDescription.empty());
    // The event comes before the completion.
    auto events = session.recorder.events();
    // Exactly one event means the failed attempt never reported kConnected before its failure
    // event.
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(event, events[0].event);
    ASSERT_TRUE(events[0].error.has_value());
    EXPECT_EQ(codeOf(code), codeOf(events[0].error->code));
  }

  std::unique_ptr<TlsBroker> broker_;
};

// Covers a short payload, one with NUL bytes, an empty one and a 1 << 20 = 1048576-byte one, all
// matched by one "+" filter.
TEST_F(MosquittoSessionTest, DeliversPayloadTopicAndQosExactlyBetweenTwoSessions) {
  ASSERT_TRUE(broker_);
  auto subscriber = connectedSession("subscriber");
  auto publisher = connectedSession("publisher");
  Outcome subscribed;
  ASSERT_TRUE(subscriber->subscribe({{"rooms/+/signals", 1}}, subscribed).ok());
  ASSERT_TRUE(subscribed.succeeded());

  // randomBytes returns an Expected. The test stops when it could not produce the bytes.
  const Expected<std::string> large = randomBytes(1 << 20);
  ASSERT_TRUE(large.ok()) << large.result().message();
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"rooms/1/signals", "hello"},
      {"rooms/2/signals", std::string("\0a\0\0b\0", 6)},
      {"rooms/3/signals", ""},
      {"rooms/4/signals", *large},
  };
  // Each publish is acknowledged before the next starts, so the subscriber's order has to match
  // sent's order.
  for (const auto& [topic, payload] : sent) {
    Outcome acknowledged;
    ASSERT_TRUE(publisher->publish(topic, payload, acknowledged).ok());
    EXPECT_TRUE(acknowledged.succeeded());
  }
  ASSERT_TRUE(subscriber->recorder.waitForMessages(sent.size()));
  auto received = subscriber->recorder.messages();
  ASSERT_EQ(sent.size(), received.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(sent[i].first);
    EXPECT_EQ(sent[i].first, received[i].topic);
    // Uses EXPECT_TRUE with == instead of EXPECT_EQ, so a mismatch on the large payload prints
    // only its size, not the payload.
    EXPECT_TRUE(sent[i].second == received[i].payload) << received[i].payload.size() << " bytes";
    EXPECT_EQ(1, received[i].qos);
    EXPECT_FALSE(received[i].retained);
    // A QoS 1 delivery carries a nonzero message id. The QoS test below shows a QoS 0 one carries
    // 0.
    EXPECT_NE(0, received[i].messageId);
  }
  // The subscriber reported nothing but its connection.
  EXPECT_EQ(std::vector<MqttSessionEvent>{MqttSessionEvent::kConnected}, subscriber->recorder.eventNumbers());
}

// Whether TCP_NODELAY is set on each of this process's TCP sockets connected to port on the loopback.
std::vector<bool> noDelayOfSocketsTo(uint16_t port) {
  // An empty result also means /proc/self/fd could not be opened. The NODELAY test then fails
  // instead of passing by accident.
  std::vector<bool> found;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) {
    return found;
  }
  while (const dirent* entry = ::readdir(fds)) {
    // atoi yields 0 for "." and "..", but those entries are skipped by the first check below.
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    // Skips the directory's own fd, fds that are not connected sockets (getpeername fails),
    // non-IPv4 peers and peers on other ports. Only this process's connections to the broker
    // remain.
    if (entry->d_name[0] == '.' || fd == ::dirfd(fds) ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port) {
      continue;
    }
    int noDelay = 0;
    length = sizeof(noDelay);
    // A getsockopt failure counts as false, the same as a socket without TCP_NODELAY.
    found.push_back(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) == 0 && noDelay != 0);
  }
  ::closedir(fds);
  return found;
}

TEST_F(MosquittoSessionTest, SendsWithoutNaglesDelay) {
  ASSERT_TRUE(broker_);
  auto session = connectedSession("client");
  // Exactly one socket to the broker's port, with TCP_NODELAY set.
  EXPECT_EQ(std::vector<bool>{true}, noDelayOfSocketsTo(broker_->port()));
}

// Both topics go into one subscription, so the "$SYS/" topic's absence comes from the broker, not
// from a missing subscription.
TEST_F(MosquittoSessionTest, BrokerAcknowledgesAPublishToASystemTopicButDeliversItToNobody) {
  ASSERT_TRUE(broker_);
  auto subscriber = connectedSession("subscriber");
  auto publisher = connectedSession("publisher");
  Outcome subscribed;
  ASSERT_TRUE(subscriber->subscribe({{"$SYS/uploadToken", 1}, {"after", 1}}, subscribed).ok());
  ASSERT_TRUE(subscribed.succeeded());
  for (const char* topic : {"$SYS/uploadToken", "after"}) {
    Outcome acknowledged;
    ASSERT_TRUE(publisher->publish(topic, "{}", acknowledged).ok());
    EXPECT_TRUE(acknowledged.succeeded());
  }
  // One publisher's messages keep their order, so the first would have come before "after".
  ASSERT_TRUE(subscriber->recorder.waitForMessages(1));
  // An empty task on the main queue lets deliveries already queued there reach the recorder before
  // the count is read.
  syncOnMain([] {});
  auto received = subscriber->recorder.messages();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ("after", received[0].topic);
}

TEST_F(MosquittoSessionTest, ReceivesTheRetainedFlagOfAStoredMessage) {
  ASSERT_TRUE(broker_);
  // Our session never publishes with retain, so the broker's own client stores the message.
  const std::string port = std::to_string(broker_->port());
  // -q 1 -r publishes "kept" with QoS 1 and the retain flag. The strings are mutable because
  // posix_spawnp takes char* arguments.
  std::vector<std::string> argv = {"mosquitto_pub", "-h",   "localhost", "-p", port, "--cafile", broker_->caFile(),
                                   "-q",            "1",    "-r",        "-t", "kept/topic", "-m", "kept"};
  std::vector<char*> args;
  for (auto& arg : argv) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for mosquitto_pub. A nonzero return means it could not be started.
  ASSERT_EQ(0, posix_spawnp(&pid, "mosquitto_pub", nullptr, nullptr, args.data(), environ));
  int status = 0;
  // Waits for mosquitto_pub to exit, so its publish has completed before the subscriber connects.
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The subscriber connects only after the publisher has exited, so the message it gets must be
  // the one the broker stored.
  auto subscriber = connectedSession("subscriber");
  Outcome subscribed;
  ASSERT_TRUE(subscriber->subscribe({{"kept/topic", 1}}, subscribed).ok());
  EXPECT_TRUE(subscribed.succeeded());
  ASSERT_TRUE(subscriber->recorder.waitForMessages(1));
  auto message = subscriber->recorder.messages().at(0);
  EXPECT_EQ("kept", message.payload);
  EXPECT_EQ("kept/topic", message.topic);
  EXPECT_TRUE(message.retained);
  EXPECT_EQ(1, message.qos);
}

TEST_F(MosquittoSessionTest, ConnectsByTheNameAndTheAddressTheCertificateNames) {
  ASSERT_TRUE(broker_);
  // Each host gets its own session and client id, so neither connection replaces the other at the
  // broker.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    SessionOnMain session(configFor(*broker_, std::string("client-") + host));
    Outcome connected;
    ASSERT_TRUE(session.connect(host, broker_->port(), connected).ok());
    EXPECT_TRUE(connected.succeeded());
    EXPECT_EQ(std::vector<MqttSessionEvent>{MqttSessionEvent::kConnected}, session.recorder.eventNumbers());
  }
}

TEST_F(MosquittoSessionTest, RejectsABrokerThatNoTrustedAuthoritySigned) {
  ASSERT_TRUE(broker_);
  // With the unrelated CA, or with no caFile (the system store, as the trace label says), the
  // broker's certificate cannot be verified.
  MqttSessionConfig unrelated = configFor(*broker_, "client");
  unrelated.caFile = broker_->unrelatedCaFile();
  MqttSessionConfig systemStore = configFor(*broker_, "client");
  systemStore.caFile.clear();
  for (const auto& config : {unrelated, systemStore}) {
    SCOPED_TRACE(config.caFile.empty() ? "system store" : "unrelated authority");
    SessionOnMain session(config);
    expectFailedAttempt(session, "localhost", broker_->port(), MqttSessionEvent::kConnectionError,
                        MqttErrorCode::kTlsFailed);
  }
}

TEST_F(MosquittoSessionTest, RejectsACertificateThatDoesNotNameTheHost) {
  TlsBrokerOptions options;
  options.serverNames = {"DNS:elsewhere.invalid"};
  auto elsewhere = startBroker(options);
  ASSERT_TRUE(elsewhere);
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    SessionOnMain session(configFor(*elsewhere, "client"));
    expectFailedAttempt(session, host, elsewhere->port(), MqttSessionEvent::kConnectionError,
                        MqttErrorCode::kTlsFailed);
  }
}

TEST_F(MosquittoSessionTest, BrokerRefusalOfCredentialsIsConnectionRefused) {
  TlsBrokerOptions options;
  options.users = {{"alice", "correct horse"}};
  auto guarded = startBroker(options);
  ASSERT_TRUE(guarded);
  struct Credentials {
    std::optional<std::string> user;
    std::optional<std::string> password;
  };
  // Four refused combinations: wrong password, missing password, wrong user, and no credentials at
  // all. Each must end in kConnectionRefused with kRefusedNotAuthorized.
  const Credentials refused[] = {{"alice", "wrong"}, {"alice", std::nullopt}, {"mallory", "correct horse"},
                                 {std::nullopt, std::nullopt}};
  for (const auto& credentials : refused) {
    SCOPED_TRACE(credentials.user.value_or("(none)") + "/" + credentials.password.value_or("(none)"));
    MqttSessionConfig config = configFor(*guarded, "client");
    config.userName = credentials.user;
    config.password = credentials.password;
    SessionOnMain session(config);
    expectFailedAttempt(session, "localhost", guarded->port(), MqttSessionEvent::kConnectionRefused,
                        MqttErrorCode::kRefusedNotAuthorized);
  }

  // The right pair then connects, which shows that the refusals above came from the credentials
  // and not from a broken broker.
  MqttSessionConfig config = configFor(*guarded, "client");
  config.userName = "alice";
  config.password = "correct horse";
  SessionOnMain session(config);
  Outcome connected;
  ASSERT_TRUE(session.connect("localhost", guarded->port(), connected).ok());
  EXPECT_TRUE(connected.succeeded());
}

TEST_F(MosquittoSessionTest, UnreachableBrokerIsConnectionError) {
  ASSERT_TRUE(broker_);
  // The port is read before stop(), so the attempt below goes to a port where nothing listens.
  const uint16_t port = broker_->port();
  MqttSessionConfig config = configFor(*broker_, "client");
  ASSERT_TRUE(broker_->stop().ok());
  SessionOnMain session(config);
  expectFailedAttempt(session, "127.0.0.1", port, MqttSessionEvent::kConnectionError,
                      MqttErrorCode::kConnectFailed);
}

TEST_F(MosquittoSessionTest, ServerThatHangsUpDuringTheHandshakeFailsTls) {
  ASSERT_TRUE(broker_);
  // A bare TCP listener that never speaks TLS, on a loopback port the kernel picks (sin_port is
  // left 0).
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, ::listen(listener, 1));
  // getsockname reads back the port that bind chose.
  ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
  // Reads the TLS greeting and hangs up without a word.
  std::thread server([listener] {
    // The first recv blocks until the session's TLS greeting arrives. The non-blocking loop then
    // drains whatever else is queued before the hang-up.
    int connection = ::accept(listener, nullptr, nullptr);
    char buffer[4096];
    ssize_t received = ::recv(connection, buffer, sizeof(buffer), 0);
    while (received > 0) {
      received = ::recv(connection, buffer, sizeof(buffer), MSG_DONTWAIT);
    }
    ::close(connection);
  });
  // The CA file does not matter here, because no certificate is ever sent.
  SessionOnMain session(configFor(*broker_, "client"));
  expectFailedAttempt(session, "127.0.0.1", ntohs(address.sin_port), MqttSessionEvent::kConnectionError,
                      MqttErrorCode::kTlsFailed);
  // Joined only after the attempt has failed; the failure cannot come before the server thread has
  // closed the connection.
  server.join();
  ::close(listener);
}

TEST_F(MosquittoSessionTest, KilledBrokerEndsTheConnectionWithAClosedEvent) {
  ASSERT_TRUE(broker_);
  auto session = connectedSession("client");
  // kill() ends the broker without a clean MQTT goodbye. The session learns of it from the socket.
  broker_->kill();
  // Waits for at least two events, then for the closed event, since a "closed by the broker" event
  // may come in between.
  ASSERT_TRUE(session->recorder.waitForEvents(2));
  ASSERT_TRUE(session->recorder.waitUntilEvent(MqttSessionEvent::kConnectionClosed));
  // Connected, maybe "closed by the broker" (when the broker's end closed cleanly), then closed with the cause, so
  // that the owner reconnects.
  auto events = session->recorder.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(MqttSessionEvent::kConnected, events.front().event);
  EXPECT_EQ(MqttSessionEvent::kConnectionClosed, events.back().event);
  // Everything between the first and the last event must be kConnectionClosedByBroker.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(MqttSessionEvent::kConnectionClosedByBroker, events[i].event);
  }
  ASSERT_TRUE(events.back().error.has_value());
  EXPECT_EQ(codeOf(MqttErrorCode::kConnectionLost), codeOf(events.back().error->code));
  Outcome never;
  // Once closed, publish is refused synchronously with kNotConnected; its completion is never
  // used.
  EXPECT_EQ(codeOf(MqttErrorCode::kNotConnected), session->publish("a", "b", never).code());
}

// A session subscribed to one topic on a queue of its own, counting what it receives: it keeps receiving while a
// test holds the main queue.
class SubscriberOffMain {
 public:
  // The session is created and driven on queue_, so it keeps reading while the test's thread and
  // the main queue are busy.
  SubscriberOffMain(MqttSessionConfig config, uint16_t port, const std::string& topic) {
    auto subscribed = std::make_shared<std::promise<bool>>();
    std::future<bool> done = subscribed->get_future();
    // Each path sets the promise exactly once: a refused connect, a failed connect, a refused
    // subscribe call, or the subscribe's own completion.
    queue_.async([this, config, port, topic, subscribed] {
      session_ = std::make_unique<MosquittoSession>(config, queue_);
      session_->setDelegate(MqttSessionDelegate{{}, [this](const MqttMessage&) { ++received_; }});
      // Subscribes from inside the connect completion, on queue_, once the broker has answered.
      const Result started = session_->connect("localhost", port, [this, topic, subscribed](const auto& error) {
        const Result asked = error ? Result::failure(Result::kGeneric, "not connected")
                                   : session_->subscribe({{topic, 1}}, [subscribed](const auto& refused) {
                                       subscribed->set_value(!refused);
                                     });
        if (!asked.ok()) {
          subscribed->set_value(false);
        }
      });
      if (!started.ok()) {
        subscribed->set_value(false);
      }
    });
    // ready_ is false if subscribing failed or did not finish within kTestDeadline.
    ready_ = done.wait_for(kTestDeadline) == std::future_status::ready && done.get();
  }
  // The session is reset on its own queue and the destructor waits for that to finish. queue_,
  // declared first, is destroyed after session_.
  ~SubscriberOffMain() {
    std::promise<void> ended;
    queue_.async([&] {
      session_.reset();
      ended.set_value();
    });
    ended.get_future().wait();
  }

  bool ready() const { return ready_; }
  int received() const { return received_; }

 private:
  // Declared before session_, so the queue exists before the session bound to it and is destroyed
  // after it.
  PollLoopQueue queue_{"test-subscriber"};
  std::unique_ptr<MosquittoSession> session_;
  // Atomic, because it is incremented on queue_ and read from the main queue's task and from the
  // test's thread.
  std::atomic<int> received_{0};
  bool ready_ = false;
};

// libmosquitto holds back publishes beyond 20 unacknowledged ones until it reads acknowledgements.
constexpr int kPublishesLibmosquittoKeepsInFlight = 20;

TEST_F(MosquittoSessionTest, ALongRunOfPublishesInOneTaskKeepsReachingTheBroker) {
  ASSERT_TRUE(broker_);
  SubscriberOffMain subscriber(configFor(*broker_, "subscriber"), broker_->port(), "run");
  ASSERT_TRUE(subscriber.ready());
  auto publisher = connectedSession("publisher");
  // 2 * 20 = 40 deliveries, more than libmosquitto sends before it has read acknowledgements.
  // Without reads during the task, the run would stall after the first 20.
  const int wanted = 2 * kPublishesLibmosquittoKeepsInFlight;
  int published = 0;
  // The whole run is one main-queue task, so no poll-loop turn can read acknowledgements in
  // between; only the session's reads during publish can.
  syncOnMain([&] {
    MqttSession& s = *publisher->sessionOnMain();
    const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
    while (subscriber.received() < wanted && std::chrono::steady_clock::now() < deadline) {
      // A null completion is accepted; these publishes report nothing back.
      ASSERT_TRUE(s.publish("run", std::to_string(published), nullptr).ok());
      ++published;
      // Gives the broker time to answer, as a task that does other work between its publishes would.
      std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_GE(subscriber.received(), wanted) << published << " published";
}

TEST_F(MosquittoSessionTest, BrokerKilledDuringALongRunOfPublishesEndsItAndAnswersEachPublishOnce) {
  ASSERT_TRUE(broker_);
  auto session = connectedSession("client");
  std::atomic<int> answered{0};
  int accepted = 0;
  Result refused = Result::success();
  // Publishes one by one in a single main-queue task until a publish is refused or the deadline
  // passes.
  syncOnMain([&] {
    MqttSession& s = *session->sessionOnMain();
    const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
    while (refused.ok() && std::chrono::steady_clock::now() < deadline) {
      // Runs once: accepted grows only while publishes succeed, and the first refusal ends the
      // loop. So the broker is killed right after the 20th accepted publish.
      if (accepted == kPublishesLibmosquittoKeepsInFlight) {
        broker_->kill();
      }
      // Each accepted publish is answered once: a lost or a second answer would change the count.
      refused = s.publish("run", "payload", [&answered](const std::optional<MqttError>&) { ++answered; });
      accepted += refused.ok() ? 1 : 0;
      std::this_thread::sleep_for(1ms);
    }
  });
  // The loop has to end with kNotConnected: the session noticed the dead broker during the run.
  EXPECT_EQ(codeOf(MqttErrorCode::kNotConnected), refused.code()) << accepted << " accepted";
  ASSERT_TRUE(session->recorder.waitUntilEvent(MqttSessionEvent::kConnectionClosed));
  // After the closed event, an empty main-queue task lets the completions posted with it run
  // before they are counted.
  syncOnMain([] {});
  EXPECT_EQ(accepted, answered.load());
}

TEST_F(MosquittoSessionTest, SubscriptionCarriesEachTopicsQos) {
  ASSERT_TRUE(broker_);
  auto subscriber = connectedSession("subscriber");
  auto publisher = connectedSession("publisher");
  Outcome subscribed;
  // One subscription with QoS 0 and QoS 1 topics. The messages come back at those levels, so each
  // topic kept its own QoS.
  ASSERT_TRUE(subscriber->subscribe({{"at/most/once", 0}, {"at/least/once", 1}}, subscribed).ok());
  ASSERT_TRUE(subscribed.succeeded());
  for (const char* topic : {"at/most/once", "at/least/once"}) {
    Outcome acknowledged;
    ASSERT_TRUE(publisher->publish(topic, topic, acknowledged).ok());
    EXPECT_TRUE(acknowledged.succeeded());
  }
  ASSERT_TRUE(subscriber->recorder.waitForMessages(2));
  auto received = subscriber->recorder.messages();
  EXPECT_EQ("at/most/once", received[0].topic);
  EXPECT_EQ(0, received[0].qos);
  // A QoS 0 delivery has message id 0.
  EXPECT_EQ(0, received[0].messageId);
  EXPECT_EQ("at/least/once", received[1].topic);
  EXPECT_EQ(1, received[1].qos);
}

TEST_F(MosquittoSessionTest, BrokerRefusalOfATopicFailsTheSubscription) {
  TlsBrokerOptions options;
  // The broker refuses any filter under "denied/".
  options.refusedSubscriptions = {"denied/#"};
  auto guarded = startBroker(options);
  ASSERT_TRUE(guarded);
  SessionOnMain session(configFor(*guarded, "client"));
  Outcome connected;
  ASSERT_TRUE(session.connect("localhost", guarded->port(), connected).ok());
  ASSERT_TRUE(connected.succeeded());

  Outcome subscribed;
  // One operation with an allowed topic and a refused one: it fails as a whole, and its
  // description names only the refused topic.
  ASSERT_TRUE(session.subscribe({{"allowed/x", 1}, {"denied/x", 1}}, subscribed).ok());
  auto error = subscribed.error();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(codeOf(MqttErrorCode::kSubscriptionRefused), codeOf(error->code));
  EXPECT_NE(std::string::npos, error->description.find("denied/x")) << error->description;
  EXPECT_EQ(std::string::npos, error->description.find("allowed/x")) << error->description;
}

TEST_F(MosquittoSessionTest, UnsubscribedTopicIsNoLongerDelivered) {
  ASSERT_TRUE(broker_);
  auto subscriber = connectedSession("subscriber");
  auto publisher = connectedSession("publisher");
  Outcome subscribed;
  // Subscribes to both, so only the unsubscribe can explain why "dropped" stops arriving.
  ASSERT_TRUE(subscriber->subscribe({{"dropped", 1}, {"kept", 1}}, subscribed).ok());
  ASSERT_TRUE(subscribed.succeeded());
  Outcome unsubscribed;
  ASSERT_TRUE(subscriber
                  ->call([&](MqttSession& s) { return s.unsubscribe({"dropped"}, unsubscribed.callback()); })
                  .ok());
  ASSERT_TRUE(unsubscribed.succeeded());
  // The broker keeps one publisher's order, so "dropped" would arrive before "kept".
  for (const char* topic : {"dropped", "kept"}) {
    Outcome acknowledged;
    ASSERT_TRUE(publisher->publish(topic, topic, acknowledged).ok());
    EXPECT_TRUE(acknowledged.succeeded());
  }
  ASSERT_TRUE(subscriber->recorder.waitForMessages(1));
  // Lets any delivery already queued on the main queue be recorded before the count is read.
  syncOnMain([] {});
  auto received = subscriber->recorder.messages();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ("kept", received[0].topic);
}

TEST_F(MosquittoSessionTest, DisconnectEndsWithAClosedEventThenFailsWhatStillWaited) {
  ASSERT_TRUE(broker_);
  auto session = connectedSession("client");
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    EXPECT_TRUE(isMainThread());
    std::lock_guard<std::mutex> lock(mu);
    order.push_back(std::move(what));
  };
  // Both packets and DISCONNECT go out in one main-queue task, so no answer can come in between.
  syncOnMain([&] {
    MqttSession& s = *session->sessionOnMain();
    s.setDelegate({[&](MqttSessionEvent event, const std::optional<MqttError>& error) {
                     note("event " + std::to_string(static_cast<int>(event)) + (error ? " with error" : ""));
                   },
                   nullptr});
    auto failedWith = [&](std::string name) {
      // describe(...).substr(0, 3) keeps a code's three digits, or "no " for success.
      return [&, name](const std::optional<MqttError>& error) { note(name + " " + describe(error).substr(0, 3)); };
    };
    EXPECT_TRUE(s.publish("topic", "payload", failedWith("publish")).ok());
    EXPECT_TRUE(s.subscribe({{"topic", 1}}, failedWith("subscribe")).ok());
    EXPECT_TRUE(s.disconnect().ok());
  });
  // First the closed event without an error (the header's table gives 2 for a disconnect), then
  // the publish, then the subscribe, each failed with the same code.
  const std::vector<std::string> expected = {"event 2", "publish 110", "subscribe 110"};
  // Polls with empty main-queue tasks until three notes arrive or the deadline passes.
  for (auto deadline = std::chrono::steady_clock::now() + kTestDeadline; std::chrono::steady_clock::now() < deadline;) {
    syncOnMain([] {});
    std::lock_guard<std::mutex> lock(mu);
    if (order.size() >= expected.size()) {
      break;
    }
  }
  // One more round, so a fourth, unexpected note would show in the comparison.
  syncOnMain([] {});
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(expected, order);
  }

  Outcome never;
  EXPECT_EQ(codeOf(MqttErrorCode::kNotConnected), session->publish("topic", "payload", never).code());
  EXPECT_EQ(codeOf(MqttErrorCode::kNotConnected), session->call([](MqttSession& s) { return s.disconnect(); }).code());
  // After disconnect, connect is refused with kInvalidState, not started again. The check below
  // shows none of these completions ran.
  EXPECT_EQ(codeOf(MqttErrorCode::kInvalidState), session->connect("localhost", broker_->port(), never).code());
  syncOnMain([] {});
  EXPECT_FALSE(never.arrivedAlready());
}

TEST_F(MosquittoSessionTest, MessagePublishedJustBeforeClosingStillReachesTheBroker) {
  ASSERT_TRUE(broker_);
  auto subscriber = connectedSession("subscriber");
  Outcome subscribed;
  ASSERT_TRUE(subscriber->subscribe({{"farewell", 1}}, subscribed).ok());
  ASSERT_TRUE(subscribed.succeeded());
  // The second round closes without disconnect(). Both rounds must still deliver the publish made
  // in the same task.
  for (bool disconnectFirst : {true, false}) {
    SCOPED_TRACE(disconnectFirst ? "disconnect, then close" : "close only");
    auto publisher = connectedSession("publisher");
    syncOnMain([&] {
      MqttSession& s = *publisher->sessionOnMain();
      EXPECT_TRUE(s.publish("farewell", "bye", nullptr).ok());
      if (disconnectFirst) {
        EXPECT_TRUE(s.disconnect().ok());
      }
      s.close();
    });
  }
  // Two farewells, one from each round, both with payload "bye".
  ASSERT_TRUE(subscriber->recorder.waitForMessages(2));
  for (const auto& message : subscriber->recorder.messages()) {
    EXPECT_EQ("bye", message.payload);
  }
}

TEST_F(MosquittoSessionTest, DisconnectDuringTheAttemptEndsItWithoutConnecting) {
  ASSERT_TRUE(broker_);
  SessionOnMain session(configFor(*broker_, "client"));
  Outcome attempt;
  // connect and disconnect run in one task, so the broker cannot have answered in between.
  syncOnMain([&] {
    MqttSession& s = *session.sessionOnMain();
    EXPECT_TRUE(s.connect("localhost", broker_->port(), attempt.callback()).ok());
    EXPECT_TRUE(s.disconnect().ok());
  });
  auto error = attempt.error();
  ASSERT_TRUE(error.has_value());
  // The attempt fails with kDisconnected, and the only event is a closed event without an error;
  // no kConnected is ever reported.
  EXPECT_EQ(codeOf(MqttErrorCode::kDisconnected), codeOf(error->code));
  auto events = session.recorder.events();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(MqttSessionEvent::kConnectionClosed, events[0].event);
  EXPECT_FALSE(events[0].error.has_value());
}

TEST_F(MosquittoSessionTest, DestroyingTheSessionInsideItsCallbackDropsEveryLaterCallback) {
  ASSERT_TRUE(broker_);
  // 20 messages of 2000 bytes each, enough that several may reach the closing session together
  // after the first.
  constexpr int kBurst = 20;
  auto closing = connectedSession("closing");
  auto witness = connectedSession("witness");
  auto publisher = connectedSession("publisher");
  for (SessionOnMain* subscriber : {closing.get(), witness.get()}) {
    Outcome subscribed;
    ASSERT_TRUE(subscriber->subscribe({{"burst", 1}}, subscribed).ok());
    ASSERT_TRUE(subscribed.succeeded());
  }
  std::atomic<int> closingMessages{0};
  syncOnMain([&] {
    closing->sessionOnMain()->setDelegate(
        {[&](MqttSessionEvent, const std::optional<MqttError>&) { ADD_FAILURE() << "event after destruction"; },
         [&](const MqttMessage&) {
           ++closingMessages;
           // Destroys the session from inside its own delivery callback; any later delivery or
           // event must be dropped.
           closing->sessionOnMain().reset();
         }});
  });
  // One Outcome per publish, built in place by vector's size constructor.
  std::vector<Outcome> acknowledged(kBurst);
  syncOnMain([&] {
    for (auto& outcome : acknowledged) {
      EXPECT_TRUE(publisher->sessionOnMain()->publish("burst", std::string(2000, 'x'), outcome.callback()).ok());
    }
  });
  for (auto& outcome : acknowledged) {
    EXPECT_TRUE(outcome.succeeded());
  }
  // The witness receives all 20, so the closing session would have had the same messages to
  // deliver.
  ASSERT_TRUE(witness->recorder.waitForMessages(kBurst));
  syncOnMain([] {});
  // Only the message that destroyed the session was delivered.
  EXPECT_EQ(1, closingMessages.load());
}

// Runs each refused operation on a connected session and checks the refusal's code; none calls back.
TEST_F(MosquittoSessionTest, RefusesBadInputWithAnError) {
  ASSERT_TRUE(broker_);
  MqttSessionConfig limited = configFor(*broker_, "client");
  // 16 bytes is the limit: 17 bytes are refused below, and exactly 16 are accepted at the end.
  limited.maxPayloadBytes = 16;
  SessionOnMain session(limited);
  Outcome connected;
  ASSERT_TRUE(session.connect("localhost", broker_->port(), connected).ok());
  ASSERT_TRUE(connected.succeeded());

  constexpr int kInvalid = static_cast<int>(MqttErrorCode::kInvalidArgument);
  constexpr int kTooLarge = static_cast<int>(MqttErrorCode::kPayloadTooLarge);
  struct PublishCase {
    std::string topic;
    std::string payload;
    int code;
  };
  // Each topic below is refused with kInvalidArgument, and the 17-byte payload with
  // kPayloadTooLarge.
  const PublishCase publishes[] = {
      {"", "x", kInvalid},
      {"a/+", "x", kInvalid},
      {"a/#", "x", kInvalid},
      {"#", "x", kInvalid},
      {std::string("a\0b", 3), "x", kInvalid},
      {"\xff\xfe", "x", kInvalid},
      {std::string(65536, 'a'), "x", kInvalid},
      {"ok", std::string(17, 'x'), kTooLarge},
  };
  // One Outcome per refused call: the publish cases plus 6 subscribe cases and 2 unsubscribe
  // cases.
  std::vector<Outcome> refused(std::size(publishes) + 8);
  size_t next = 0;
  for (const auto& c : publishes) {
    SCOPED_TRACE(c.topic.substr(0, 8));
    // next++ gives each case its own Outcome, so a callback from any one of them would show.
    EXPECT_EQ(c.code, session.publish(c.topic, c.payload, refused[next++]).code());
  }
  struct SubscribeCase {
    std::vector<MqttSubscription> subscriptions;
    std::string label;
  };
  // An empty list, misplaced wildcards, an empty filter, and QoS values outside 0 to 2 all get
  // kInvalidArgument.
  const SubscribeCase subscribes[] = {
      {{}, "none"}, {{{"a/#/b", 1}}, "# inside"}, {{{"a+", 1}}, "+ inside a level"},
      {{{"", 1}}, "empty"}, {{{"ok", 3}}, "QoS 3"}, {{{"ok", -1}}, "QoS -1"},
  };
  for (const auto& c : subscribes) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(kInvalid, session.subscribe(c.subscriptions, refused[next++]).code());
  }
  // Unsubscribing from nothing, or from a filter with "#" inside it, is refused as well.
  for (const std::vector<std::string>& topics : {std::vector<std::string>{}, std::vector<std::string>{"a/#/b"}}) {
    EXPECT_EQ(kInvalid,
              session.call([&](MqttSession& s) { return s.unsubscribe(topics, refused[next].callback()); }).code());
    ++next;
  }

  // The session still works, and what was refused never called back.
  Outcome acknowledged;
  // A payload of exactly maxPayloadBytes still goes through after all the refusals.
  ASSERT_TRUE(session.publish("ok", std::string(16, 'x'), acknowledged).ok());
  EXPECT_TRUE(acknowledged.succeeded());
  syncOnMain([] {});
  // No refused call's completion ran; each was refused synchronously.
  for (const auto& outcome : refused) {
    EXPECT_FALSE(outcome.arrivedAlready());
  }
}

TEST_F(MosquittoSessionTest, RefusesBadSettingsAndWrongStatesWithAnError) {
  ASSERT_TRUE(broker_);
  constexpr int kInvalid = static_cast<int>(MqttErrorCode::kInvalidArgument);
  struct ConnectCase {
    std::string label;
    std::function<void(MqttSessionConfig&)> change;
    std::string host = "localhost";
    // zeroPort lets a case connect to port 0 instead of the broker's port.
    bool zeroPort = false;
  };
  // Keep-alive values 0, 4 and 65536 are refused. So is a client id with a NUL, a password without
  // a user, a missing CA file, an empty host or port 0.
  const ConnectCase connects[] = {
      {"empty client id", [](MqttSessionConfig& c) { c.clientId.clear(); }},
      {"client id with NUL", [](MqttSessionConfig& c) { c.clientId = std::string("a\0b", 3); }},
      {"password without user", [](MqttSessionConfig& c) { c.password = "secret"; }},
      {"keep-alive 0", [](MqttSessionConfig& c) { c.keepAliveSeconds = 0; }},
      {"keep-alive 4", [](MqttSessionConfig& c) { c.keepAliveSeconds = 4; }},
      {"keep-alive 65536", [](MqttSessionConfig& c) { c.keepAliveSeconds = 65536; }},
      {"missing CA file", [](MqttSessionConfig& c) { c.caFile += ".missing"; }},
      {"empty host", [](MqttSessionConfig&) {}, ""},
      {"port 0", [](MqttSessionConfig&) {}, "localhost", true},
  };
  for (const auto& c : connects) {
    SCOPED_TRACE(c.label);
    MqttSessionConfig config = configFor(*broker_, "client");
    c.change(config);
    SessionOnMain session(config);
    Outcome never;
    // Each bad setting is refused synchronously by connect, with no completion and no event.
    EXPECT_EQ(kInvalid, session.connect(c.host, c.zeroPort ? 0 : broker_->port(), never).code());
    syncOnMain([] {});
    EXPECT_FALSE(never.arrivedAlready());
    EXPECT_TRUE(session.recorder.events().empty());
  }

  SessionOnMain session(configFor(*broker_, "client"));
  Outcome never;
  // Before connect, publish, subscribe and disconnect are refused with kNotConnected.
  EXPECT_EQ(codeOf(MqttErrorCode::kNotConnected), session.publish("topic", "x", never).code());
  EXPECT_EQ(codeOf(MqttErrorCode::kNotConnected), session.subscribe({{"topic", 1}}, never).code());
  EXPECT_EQ(codeOf(MqttErrorCode::kNotConnected), session.call([](MqttSession& s) { return s.disconnect(); }).code());

  Outcome connected;
  ASSERT_TRUE(session.connect("localhost", broker_->port(), connected).ok());
  ASSERT_TRUE(connected.succeeded());
  // connect while already connected is refused with kInvalidState.
  EXPECT_EQ(codeOf(MqttErrorCode::kInvalidState), session.connect("localhost", broker_->port(), never).code());
  // All five share never, so if two of these completions ran, the second set_value would throw.
  const std::vector<std::pair<std::string, std::function<Result(MqttSession&)>>> afterClose = {
      {"connect", [&](MqttSession& s) { return s.connect("localhost", broker_->port(), never.callback()); }},
      {"subscribe", [&](MqttSession& s) { return s.subscribe({{"topic", 1}}, never.callback()); }},
      {"publish", [&](MqttSession& s) { return s.publish("topic", "x", never.callback()); }},
      {"unsubscribe", [&](MqttSession& s) { return s.unsubscribe({"topic"}, never.callback()); }},
      {"disconnect", [&](MqttSession& s) { return s.disconnect(); }},
  };
  // close() runs on the main queue. After it, every operation gets kClosed.
  syncOnMain([&] { session.sessionOnMain()->close(); });
  for (const auto& [name, operation] : afterClose) {
    SCOPED_TRACE(name);
    EXPECT_EQ(codeOf(MqttErrorCode::kClosed), session.call(operation).code());
  }
  syncOnMain([] {});
  EXPECT_FALSE(never.arrivedAlready());
  // close() ends the connection without reporting an event; only the earlier kConnected is
  // recorded.
  EXPECT_EQ(std::vector<MqttSessionEvent>{MqttSessionEvent::kConnected}, session.recorder.eventNumbers());
}

}  // namespace
}  // namespace doridoraz
