/*
 * Runs one MQTT 3.1.1 session over TLS with libmosquitto on a MainQueue, driving the library by
 * hand instead of through its own thread. A watch on the socket calls loop_read and loop_write, a
 * one-second timer calls loop_misc, and afterLibraryCall after each library call resyncs the watch
 * or releases the client. libmosquitto's callbacks run inside those calls and only change state
 * and post work. Delegate events and completions reach the caller through post, which drops them
 * once close has reset alive_. Sends become batches of packets tracked by message id until
 * acknowledged; endConnection fails whatever is left, in the order it started.
 */
#include "platform/mosquitto_session.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

#include "platform/dispatch.h"
#include "platform/mosquitto_errors.h"
#include "platform/openssl_init.h"
#include "platform/timer.h"

namespace doridoraz {

namespace {

using namespace std::chrono_literals;

// loop_misc runs on each tick; this is what sends PINGREQ and notices a broker that stopped
// answering within the keep-alive.
constexpr auto kKeepAliveTickInterval = 1s;
// Rounds of reading buffered TLS data in one go before the rest is left to a task of its own.
constexpr int kMaxTlsDrainRounds = 64;
// The SUBACK code of a refused topic in MQTT 3.1.1.
constexpr int kSubackFailure = 0x80;
// handleLog stops appending once the text reaches this size, so one last message may take it past
// the bound.
constexpr size_t kMaxLibraryErrorBytes = 512;
// libmosquitto keeps at most 20 QoS 1 publishes unacknowledged and holds the rest back until it reads
// acknowledgements. A task that publishes many in one go reads the broker's answers after every this many, so that
// those held back go out while it runs instead of all waiting for its end. Fewer publishes read nothing more; reading
// more often costs more system calls than it saves.
constexpr int kPublishesBetweenReads = 64;

// call_once ensures concurrent first sessions set up the libraries exactly once, with OpenSSL
// prepared before libmosquitto.
void initLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    initOpenSsl();
    // Never cleaned up: sessions of the library's queues may still be open while the process exits.
    mosquitto_lib_init();
  });
}

// The topics as libmosquitto's multiple-topic calls take them; valid while topics is unchanged.
std::vector<char*> topicPointers(const std::vector<std::string>& topics) {
  // Pointers into each string's own buffer. The library's signature takes char*, hence the
  // const_cast; the strings themselves are never written.
  std::vector<char*> pointers;
  pointers.reserve(topics.size());
  for (const auto& topic : topics) {
    pointers.push_back(const_cast<char*>(topic.c_str()));
  }
  return pointers;
}

// Writing to a socket the peer has closed raises SIGPIPE, which ends the process by default.
// Signal masks are per thread, so each thread that connects blocks it once, as thread_local
// records.
void blockSigpipeOnThisThread() {
  thread_local bool blocked = false;
  if (!blocked) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    blocked = true;
  }
}

}  // namespace

void MosquittoSession::ClientDeleter::operator()(mosquitto* client) const { mosquitto_destroy(client); }

MosquittoSession::MosquittoSession(MqttSessionConfig config) : MosquittoSession(std::move(config), mainQueue()) {}

// alive_ holds this. Timers, watches and posts keep only weak references, so they do nothing once
// close has reset it, even when the session object still exists.
MosquittoSession::MosquittoSession(MqttSessionConfig config, MainQueue& queue)
    : config_(std::move(config)), queue_(queue), alive_(std::make_shared<MosquittoSession*>(this)) {}

// Closing first clears callbacks and pending work and releases the client before the members go.
MosquittoSession::~MosquittoSession() { close(); }

MqttSessionFactory MosquittoSession::factory() {
  return [](const MqttSessionConfig& config) -> std::unique_ptr<MqttSession> {
    return std::make_unique<MosquittoSession>(config);
  };
}

// After close the delegate stays empty, so no event can reach a caller that has closed.
void MosquittoSession::setDelegate(MqttSessionDelegate delegate) {
  assert(queue_.isCurrent());
  if (state_ != State::kClosed) {
    delegate_ = std::move(delegate);
  }
}

// Refusals return an error and leave the session unchanged. A refusal from libmosquitto also
// releases the client, so state stays kNew and connect may be called again. Once the attempt
// starts, failures come through done and events, and connect returns success.
Result MosquittoSession::connect(const std::string& host, uint16_t port, MqttCompletion done) {
  assert(queue_.isCurrent());
  if (state_ == State::kClosed) {
    return mqttRefusal(MqttErrorCode::kClosed, "the session is closed");
  }
  if (state_ != State::kNew) {
    return mqttRefusal(MqttErrorCode::kInvalidState, "a session connects once; make a new one to connect again");
  }
  if (host.empty() || host.find('\0') != std::string::npos || port == 0) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "connect needs a host and a port");
  }
  if (Result checked = checkSessionConfig(config_); !checked.ok()) {
    return checked;
  }
  if (Result made = setUpClient(); !made.ok()) {
    client_.reset();
    return made;
  }
  blockSigpipeOnThisThread();
  host_ = host;
  port_ = port;
  lastLibraryError_.clear();
  int rc = mosquitto_connect_async(client_.get(), host.c_str(), port, config_.keepAliveSeconds);
  // errno is read right after the call, before later calls can change it. endAfterFailedCall needs
  // it for MOSQ_ERR_ERRNO.
  int savedErrno = errno;
  if (rc == MOSQ_ERR_INVAL) {
    client_.reset();
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "libmosquitto refused the connection settings");
  }
  // kConnecting is set before endAfterFailedCall so that handleDisconnected treats a failed start
  // as a failed attempt and fails done.
  state_ = State::kConnecting;
  connectDone_ = std::move(done);
  if (rc != MOSQ_ERR_SUCCESS) {
    endAfterFailedCall(rc, savedErrno);
  } else {
    // A repeating tick drives keep-alive; it holds only a weak reference, so it stops doing
    // anything once the session is closed.
    keepAliveTimer_ = Timer::scheduleRepeating(queue_, kKeepAliveTickInterval, [weak = std::weak_ptr(alive_)] {
      if (auto alive = weak.lock()) {
        (*alive)->onKeepAliveTick();
      }
    });
  }
  // Starts the socket watch when the attempt is live, or releases the client when it has already
  // ended.
  afterLibraryCall();
  return Result::success();
}

// this is the library's user data, and every callback casts it back. The callbacks therefore must
// not outlive the session, which releaseClient and close ensure by destroying the client.
Result MosquittoSession::setUpClient() {
  initLibraryOnce();
  client_.reset(mosquitto_new(config_.clientId.c_str(), config_.cleanSession, this));
  if (!client_) {
    return errno == ENOMEM ? mqttRefusal(MqttErrorCode::kOutOfMemory, "cannot make the MQTT client")
                           : mqttRefusal(MqttErrorCode::kInvalidArgument, "libmosquitto refused the client id");
  }
  mosquitto* client = client_.get();
  // Exactly one of caFile and caDirectory reaches mosquitto_tls_set: the file when set, otherwise
  // the directory.
  const char* caFile = config_.caFile.empty() ? nullptr : config_.caFile.c_str();
  const char* caDirectory = config_.caFile.empty() ? config_.caDirectory.c_str() : nullptr;
  const char* password = config_.password ? config_.password->c_str() : nullptr;
  // Certificate checks stay on: the peer must chain to a trusted authority and name the host (not insecure).
  // Nagle's algorithm stays off: signaling is small messages each waited for, and a packet written after a small
  // one unacknowledged would wait for the peer's delayed acknowledgement (some 40 ms).
  if (mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311) != MOSQ_ERR_SUCCESS ||
      mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1) != MOSQ_ERR_SUCCESS ||
      (config_.userName &&
       mosquitto_username_pw_set(client, config_.userName->c_str(), password) != MOSQ_ERR_SUCCESS) ||
      mosquitto_tls_set(client, caFile, caDirectory, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS ||
      mosquitto_tls_opts_set(client, SSL_VERIFY_PEER, nullptr, nullptr) != MOSQ_ERR_SUCCESS ||
      mosquitto_tls_insecure_set(client, false) != MOSQ_ERR_SUCCESS) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "libmosquitto refused the session settings");
  }
  // Each callback runs inside a loop_read, loop_write or loop_misc call on the queue's thread,
  // never on a thread of the library.
  mosquitto_connect_callback_set(client, [](mosquitto*, void* self, int code) {
    static_cast<MosquittoSession*>(self)->handleConnack(code);
  });
  mosquitto_disconnect_callback_set(client, [](mosquitto*, void* self, int code) {
    // errno is copied first, as the library's error state, before anything in the handler can
    // overwrite it.
    int savedErrno = errno;
    static_cast<MosquittoSession*>(self)->handleDisconnected(code, savedErrno);
  });
  mosquitto_message_callback_set(client, [](mosquitto*, void* self, const mosquitto_message* message) {
    static_cast<MosquittoSession*>(self)->handleMessage(*message);
  });
  mosquitto_subscribe_callback_set(client, [](mosquitto*, void* self, int mid, int count, const int* granted) {
    static_cast<MosquittoSession*>(self)->handleSuback(mid, count, granted);
  });
  // For QoS 1 this fires on PUBACK, which ends that publish's packet with no error.
  mosquitto_publish_callback_set(client, [](mosquitto*, void* self, int mid) {
    static_cast<MosquittoSession*>(self)->packetAcknowledged(mid, std::nullopt);
  });
  mosquitto_unsubscribe_callback_set(client, [](mosquitto*, void* self, int mid) {
    static_cast<MosquittoSession*>(self)->packetAcknowledged(mid, std::nullopt);
  });
  mosquitto_log_callback_set(client, [](mosquitto*, void* self, int level, const char* text) {
    static_cast<MosquittoSession*>(self)->handleLog(level, text);
  });
  return Result::success();
}

// Closed is checked before connected so that a closed session reports kClosed and not
// kNotConnected.
Result MosquittoSession::checkReady() const {
  if (state_ == State::kClosed) {
    return mqttRefusal(MqttErrorCode::kClosed, "the session is closed");
  }
  if (state_ != State::kConnected) {
    return mqttRefusal(MqttErrorCode::kNotConnected, "the session is not connected");
  }
  return Result::success();
}

// Every subscription is checked before any is sent, so one bad filter or QoS refuses the whole
// call.
Result MosquittoSession::subscribe(std::vector<MqttSubscription> subscriptions, MqttCompletion done) {
  assert(queue_.isCurrent());
  if (Result ready = checkReady(); !ready.ok()) {
    return ready;
  }
  if (subscriptions.empty()) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "a subscription needs a topic");
  }
  // One packet per QoS: libmosquitto asks one QoS for all the filters of a packet.
  std::map<int, Packet> byQos;
  for (auto& subscription : subscriptions) {
    if (Result checked = checkTopicFilter(subscription.topic); !checked.ok()) {
      return checked;
    }
    if (subscription.qos < 0 || subscription.qos > 2) {
      return mqttRefusal(MqttErrorCode::kInvalidArgument, "QoS is 0, 1 or 2");
    }
    // The map is ordered by QoS. For example, {a,1}, {b,0} and {c,1} become a QoS 0 packet [b] and
    // a QoS 1 packet [a, c], and the topics keep their order within each.
    byQos[subscription.qos].qos = subscription.qos;
    byQos[subscription.qos].topics.push_back(std::move(subscription.topic));
  }
  std::vector<Packet> packets;
  for (auto& [qos, packet] : byQos) {
    packets.push_back(std::move(packet));
  }
  return sendBatch(std::move(done), std::move(packets), [this](const Packet& packet, int* mid) {
    std::vector<char*> filters = topicPointers(packet.topics);
    // The topic strings live in packet, which sendBatch keeps until send returns.
    return mosquitto_subscribe_multiple(client_.get(), mid, static_cast<int>(filters.size()), filters.data(),
                                        packet.qos, 0, nullptr);
  });
}

Result MosquittoSession::publish(const std::string& topic, std::string payload, MqttCompletion done) {
  assert(queue_.isCurrent());
  if (Result ready = checkReady(); !ready.ok()) {
    return ready;
  }
  if (Result checked = checkPublishTopic(topic); !checked.ok()) {
    return checked;
  }
  // The stricter of the configured and protocol limits applies. A payload exactly at the limit
  // passes.
  const size_t limit = std::min(config_.maxPayloadBytes, kMqttMaxPayloadBytes);
  if (payload.size() > limit) {
    return mqttRefusal(MqttErrorCode::kPayloadTooLarge, "a payload of " + std::to_string(payload.size()) +
                                                            " bytes is over the limit of " + std::to_string(limit));
  }
  // The packet keeps no topic: only a subscription's answer reads its topics. The send reaches the topic and the
  // payload through one reference, so that it needs no memory of its own.
  std::vector<Packet> packets(1);
  // Every publish goes out at QoS 1, so each one waits for its PUBACK before done runs.
  packets.front().qos = 1;
  // References, not copies. send runs only inside sendBatch, while topic and payload are still
  // alive in this frame.
  const struct {
    const std::string& topic;
    const std::string& payload;
  } message{topic, payload};
  Result sent = sendBatch(std::move(done), std::move(packets), [this, &message](const Packet& packet, int* mid) {
    return mosquitto_publish(client_.get(), mid, message.topic.c_str(), static_cast<int>(message.payload.size()),
                             message.payload.data(), packet.qos, false);
  });
  // Counts only accepted publishes while connected. For example, the 64th publish in a row reads
  // available answers, and the counter is reset to 0 by readAvailable.
  if (sent.ok() && ++publishesSinceRead_ >= kPublishesBetweenReads && state_ == State::kConnected) {
    // Only records and posts (see the callbacks): nothing of the caller's runs inside this publish.
    readAvailable();
    afterLibraryCall();
  }
  return sent;
}

// All topics go in one packet; the 0 in its QoS field is unused by the unsubscribe send.
Result MosquittoSession::unsubscribe(std::vector<std::string> topics, MqttCompletion done) {
  assert(queue_.isCurrent());
  if (Result ready = checkReady(); !ready.ok()) {
    return ready;
  }
  if (topics.empty()) {
    return mqttRefusal(MqttErrorCode::kInvalidArgument, "unsubscribe needs a topic");
  }
  for (const auto& topic : topics) {
    if (Result checked = checkTopicFilter(topic); !checked.ok()) {
      return checked;
    }
  }
  return sendBatch(std::move(done), {Packet{std::move(topics), 0}}, [this](const Packet& packet, int* mid) {
    std::vector<char*> filters = topicPointers(packet.topics);
    return mosquitto_unsubscribe_multiple(client_.get(), mid, static_cast<int>(filters.size()), filters.data(),
                                          nullptr);
  });
}

// The batch is registered before any send so that an ending connection during the loop can fail it
// too. Sends go out in order. A refusal on the first packet erases the batch and refuses the call.
// A refusal later fails the batch after the earlier packets are acknowledged. A broken connection
// fails it through endConnection. In every case except the first refusal the call returns success.
Result MosquittoSession::sendBatch(MqttCompletion done, std::vector<Packet> packets,
                                   const std::function<int(const Packet&, int*)>& send) {
  auto batch = std::make_shared<Batch>();
  batch->done = std::move(done);
  batch->packetsLeft = static_cast<int>(packets.size());
  const uint64_t order = nextBatchOrder_++;
  batches_.emplace(order, batch);
  batch->order = order;
  for (size_t i = 0; i < packets.size(); ++i) {
    int mid = 0;
    int rc = send(packets[i], &mid);
    int savedErrno = errno;
    if (rc == MOSQ_ERR_SUCCESS) {
      // The mid that libmosquitto filled in keys the acknowledgement. The topics are kept for
      // handleSuback to name refused ones.
      pendingPackets_[mid] = PendingPacket{batch, std::move(packets[i].topics)};
      continue;
    }
    if (!isRefusedMosquittoInput(rc)) {
      // The connection failed under the write; the operation fails with it.
      endAfterFailedCall(rc, savedErrno);
    } else if (i == 0) {
      batches_.erase(order);
      afterLibraryCall();
      return refusalForMosquittoCode(rc);
    } else {
      batch->error = makeMqttError(MqttErrorCode::kInvalidArgument, mosquitto_strerror(rc));
      // Takes off the packets never sent, the refused one included. For example, with 3 packets
      // and the third refused, 2 remain and the batch finishes after both are acknowledged.
      batch->packetsLeft -= static_cast<int>(packets.size() - i);
      if (batch->packetsLeft == 0) {
        finishBatch(batch);
      }
    }
    break;
  }
  afterLibraryCall();
  return Result::success();
}

// Erases the batch before posting, so later acknowledgements cannot finish it again. done is moved
// out, so the post carries the only copy.
void MosquittoSession::finishBatch(const std::shared_ptr<Batch>& batch) {
  batches_.erase(batch->order);
  post([done = std::move(batch->done), error = batch->error](MosquittoSession&) {
    if (done) {
      done(error);
    }
  });
}

// Unknown mids are ignored, such as those dropped when endConnection cleared pendingPackets_. The
// first error of a batch wins over later ones.
void MosquittoSession::packetAcknowledged(int mid, std::optional<MqttError> error) {
  auto it = pendingPackets_.find(mid);
  if (it == pendingPackets_.end()) {
    return;
  }
  std::shared_ptr<Batch> batch = it->second.batch;
  pendingPackets_.erase(it);
  if (error && !batch->error) {
    batch->error = std::move(error);
  }
  // The count check skips a batch already taken out of batches_, so done cannot run twice.
  if (--batch->packetsLeft == 0 && batches_.count(batch->order) != 0) {
    finishBatch(batch);
  }
}

Result MosquittoSession::disconnect() {
  assert(queue_.isCurrent());
  if (state_ == State::kClosed) {
    return mqttRefusal(MqttErrorCode::kClosed, "the session is closed");
  }
  // During an attempt there is no broker session to tell, so the attempt just ends; connect's done
  // gets kDisconnected.
  if (state_ == State::kConnecting) {
    // Nothing to tell the broker yet: drop the attempt.
    state_ = State::kDisconnecting;
    endConnection({MqttSessionEvent::kConnectionClosed}, std::nullopt);
    afterLibraryCall();
    return Result::success();
  }
  if (state_ != State::kConnected) {
    return mqttRefusal(MqttErrorCode::kNotConnected, "there is no connection to end");
  }
  state_ = State::kDisconnecting;
  // The connection ends once DISCONNECT is written; libmosquitto reports it through its disconnect callback.
  if (mosquitto_disconnect(client_.get()) != MOSQ_ERR_SUCCESS) {
    endConnection({MqttSessionEvent::kConnectionClosed}, std::nullopt);
  }
  afterLibraryCall();
  return Result::success();
}

// Resetting alive_ first makes every posted task, watch and tick already queued do nothing. No
// delegate call or completion runs after close returns.
void MosquittoSession::close() {
  assert(queue_.isCurrent());
  if (state_ == State::kClosed) {
    return;
  }
  const bool connected = state_ == State::kConnected;
  state_ = State::kClosed;
  alive_.reset();
  delegate_ = {};
  connectDone_ = nullptr;
  batches_.clear();
  pendingPackets_.clear();
  // DISCONNECT is attempted only from kConnected. Any disconnect callback it causes finds kClosed
  // and does nothing.
  if (client_ && connected) {
    // Best effort: tell the broker, which then drops the session cleanly instead of seeing a broken connection.
    (void)mosquitto_disconnect(client_.get());
  }
  releaseClient();
}

// The watch and timer go before the client, so neither can fire on a destroyed client. watchedFd_
// -1 makes the next sync start a new watch.
void MosquittoSession::releaseClient() {
  socketWatch_.reset();
  watchedFd_ = -1;
  if (keepAliveTimer_) {
    keepAliveTimer_->invalidate();
    keepAliveTimer_.reset();
  }
  client_.reset();
}

bool MosquittoSession::isLive() const {
  return state_ == State::kConnecting || state_ == State::kConnected || state_ == State::kDisconnecting;
}

// The client is released here, after the library call has returned, rather than in endConnection,
// which can run inside a callback of that same client.
void MosquittoSession::afterLibraryCall() {
  if (state_ == State::kEnded) {
    releaseClient();
  } else if (isLive()) {
    syncSocketWatch();
  }
}

// The socket can change during connect, so a different fd replaces the watch. POLLOUT is asked for
// only while libmosquitto has data to write; otherwise a writable socket would wake the queue
// without end.
void MosquittoSession::syncSocketWatch() {
  const int fd = mosquitto_socket(client_.get());
  const FdEvents events = static_cast<FdEvents>(POLLIN | (mosquitto_want_write(client_.get()) ? POLLOUT : 0));
  if (fd != watchedFd_) {
    socketWatch_.reset();
    watchedFd_ = fd;
    if (fd >= 0) {
      socketWatch_ = queue_.watchFd(fd, events, [weak = std::weak_ptr(alive_)](FdEvents ready) {
        if (auto alive = weak.lock()) {
          (*alive)->onSocketReady(ready);
        }
      });
    }
  } else if (socketWatch_) {
    socketWatch_->setEvents(events);
  }
}

// Reads first, even on an error or hangup, so that libmosquitto sees the socket's failure. A live
// attempt is then also checked directly, and writing happens only if the session is still live.
void MosquittoSession::onSocketReady(FdEvents events) {
  assert(queue_.isCurrent());
  if (!isLive()) {
    return;
  }
  if ((events & (POLLIN | POLLERR | POLLHUP)) != 0) {
    readAvailable();
    if (state_ == State::kConnecting) {
      checkAttemptSocket();
    }
  }
  if (isLive() && (events & POLLOUT) != 0) {
    int rc = mosquitto_loop_write(client_.get(), 1);
    int savedErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
      endAfterFailedCall(rc, savedErrno);
    }
  }
  afterLibraryCall();
}

// Any read takes in waiting acknowledgements, so it restarts publish's count toward the next
// forced read.
void MosquittoSession::readAvailable() {
  publishesSinceRead_ = 0;
  int rc = mosquitto_loop_read(client_.get(), 1);
  int savedErrno = errno;
  if (rc != MOSQ_ERR_SUCCESS) {
    endAfterFailedCall(rc, savedErrno);
  } else {
    drainBufferedTls();
  }
}

// During an attempt, catches a failed TCP connect that libmosquitto reports as nothing. Checks in
// order: a pending socket error, TLS data already buffered, then a one-byte peek. Data or
// would-block means the socket is fine. Otherwise ENOTCONN from getpeername means no connection
// was ever made, a zero-byte peek means the peer closed, and anything else is a socket error.
void MosquittoSession::checkAttemptSocket() {
  const int fd = mosquitto_socket(client_.get());
  if (fd < 0) {
    return;
  }
  int socketError = 0;
  socklen_t length = sizeof(socketError);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length) == 0 && socketError != 0) {
    endAfterFailedCall(MOSQ_ERR_ERRNO, socketError);
    return;
  }
  auto* tls = static_cast<SSL*>(mosquitto_ssl_get(client_.get()));
  if (tls != nullptr && SSL_pending(tls) > 0) {
    return;
  }
  char byte;
  const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  const int peekErrno = errno;
  if (peeked > 0 || (peeked < 0 && (peekErrno == EAGAIN || peekErrno == EWOULDBLOCK || peekErrno == EINTR))) {
    return;
  }
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof(peer);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 && errno == ENOTCONN) {
    // libmosquitto has already taken the socket's error; no TCP connection was ever made.
    endConnection({MqttSessionEvent::kConnectionError},
                  makeMqttError(MqttErrorCode::kConnectFailed,
                                "cannot connect to " + host_ + ":" + std::to_string(port_) + ": nothing accepted"));
  } else if (peeked == 0) {
    endAfterFailedCall(MOSQ_ERR_CONN_LOST, 0);
  } else {
    endAfterFailedCall(MOSQ_ERR_ERRNO, peekErrno);
  }
}

// OpenSSL can hold decrypted data while the socket itself is empty, and then poll never wakes for
// it. Each round reads one more time while SSL_pending shows buffered bytes.
void MosquittoSession::drainBufferedTls() {
  for (int round = 0; round < kMaxTlsDrainRounds; ++round) {
    if (!isLive()) {
      return;
    }
    auto* tls = static_cast<SSL*>(mosquitto_ssl_get(client_.get()));
    if (tls == nullptr || SSL_pending(tls) <= 0) {
      return;
    }
    int rc = mosquitto_loop_read(client_.get(), 1);
    int savedErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
      endAfterFailedCall(rc, savedErrno);
      return;
    }
  }
  // More is buffered: read it in a task of its own, so that other work on the main queue gets its turn.
  post([](MosquittoSession& self) { self.onSocketReady(POLLIN); });
}

// Drives keep-alive: PINGREQ, PINGRESP timeouts and the library's retries.
void MosquittoSession::onKeepAliveTick() {
  assert(queue_.isCurrent());
  if (!isLive()) {
    return;
  }
  int rc = mosquitto_loop_misc(client_.get());
  int savedErrno = errno;
  if (rc != MOSQ_ERR_SUCCESS) {
    endAfterFailedCall(rc, savedErrno);
  }
  afterLibraryCall();
}

// Only an attempt accepts a CONNACK. When accepted, kConnected is posted before done so the
// delegate learns of the connection first. Codes 1 to 5 end with kConnectionRefused; any other
// code ends with a protocol error and a connection error.
void MosquittoSession::handleConnack(int code) {
  if (state_ != State::kConnecting) {
    return;
  }
  if (code != CONNACK_ACCEPTED) {
    MqttError error = connackError(code);
    if (error.code == MqttErrorCode::kProtocolViolation) {
      endConnection({MqttSessionEvent::kProtocolError, MqttSessionEvent::kConnectionError}, std::move(error));
    } else {
      endConnection({MqttSessionEvent::kConnectionRefused}, std::move(error));
    }
    return;
  }
  state_ = State::kConnected;
  post([](MosquittoSession& self) {
    if (auto onEvent = self.delegate_.onEvent) {
      onEvent(MqttSessionEvent::kConnected, std::nullopt);
    }
  });
  post([done = std::move(connectDone_)](MosquittoSession&) {
    if (done) {
      done(std::nullopt);
    }
  });
  connectDone_ = nullptr;
}

// The state picks the events: a failed attempt, a broken connection or an asked-for disconnect.
// kEnded and kClosed ignore the call, which makes a second report of the same end do nothing.
void MosquittoSession::handleDisconnected(int mosqCode, int savedErrno) {
  const std::string where = host_ + ":" + std::to_string(port_);
  switch (state_) {
    case State::kConnecting: {
      MqttError error = connectionFailure(mosqCode, savedErrno, true, where, lastLibraryError_);
      if (error.code == MqttErrorCode::kProtocolViolation) {
        endConnection({MqttSessionEvent::kProtocolError, MqttSessionEvent::kConnectionError}, std::move(error));
      } else {
        endConnection({MqttSessionEvent::kConnectionError}, std::move(error));
      }
      return;
    }
    case State::kConnected: {
      MqttError error = connectionFailure(mosqCode, savedErrno, false, where, lastLibraryError_);
      if (mosqCode == MOSQ_ERR_CONN_LOST) {
        // MOSQ_ERR_CONN_LOST while connected means the broker closed it, which adds
        // kConnectionClosedByBroker before kConnectionClosed.
        endConnection({MqttSessionEvent::kConnectionClosedByBroker, MqttSessionEvent::kConnectionClosed},
                      std::move(error));
      } else if (error.code == MqttErrorCode::kProtocolViolation) {
        endConnection({MqttSessionEvent::kProtocolError, MqttSessionEvent::kConnectionClosed}, std::move(error));
      } else {
        endConnection({MqttSessionEvent::kConnectionClosed}, std::move(error));
      }
      return;
    }
    case State::kDisconnecting:
      endConnection({MqttSessionEvent::kConnectionClosed}, std::nullopt);
      return;
    case State::kNew:
    case State::kEnded:
    case State::kClosed:
      return;
  }
}

void MosquittoSession::endAfterFailedCall(int mosqCode, int savedErrno) {
  // libmosquitto has usually reported the end through its disconnect callback already; then this does nothing.
  handleDisconnected(mosqCode, savedErrno);
}

// Sets kEnded at once so later callbacks and handlers see the end. The events are posted in the
// given order, all with the same error.
void MosquittoSession::endConnection(std::vector<MqttSessionEvent> events, std::optional<MqttError> error) {
  state_ = State::kEnded;
  for (MqttSessionEvent event : events) {
    post([event, error](MosquittoSession& self) {
      if (auto onEvent = self.delegate_.onEvent) {
        onEvent(event, error);
      }
    });
  }
  // With no error, as on an asked-for disconnect, anything still waiting fails with kDisconnected.
  const MqttError failure =
      error ? *error : makeMqttError(MqttErrorCode::kDisconnected, "the connection ended before the broker answered");
  if (connectDone_) {
    post([done = std::move(connectDone_), failure](MosquittoSession&) { done(failure); });
    connectDone_ = nullptr;
  }
  pendingPackets_.clear();
  // Failed in the order they were started.
  std::vector<std::shared_ptr<Batch>> waiting;
  waiting.reserve(batches_.size());
  for (auto& [order, batch] : batches_) {
    waiting.push_back(batch);
  }
  // Sorting by order fails batches in the order they were started, whatever the map's own
  // iteration order.
  std::sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) { return a->order < b->order; });
  batches_.clear();
  for (const auto& batch : waiting) {
    post([done = std::move(batch->done), failure](MosquittoSession&) {
      if (done) {
        done(failure);
      }
    });
  }
}

// Messages are delivered while connected and also while disconnecting, until the connection is
// gone. The copy is needed because the delivery runs later, after this callback has returned.
void MosquittoSession::handleMessage(const mosquitto_message& message) {
  if (state_ != State::kConnected && state_ != State::kDisconnecting) {
    return;
  }
  MqttMessage copy;
  // A zero-length payload is never read, since its pointer may be null.
  if (message.payloadlen > 0) {
    copy.payload.assign(static_cast<const char*>(message.payload), static_cast<size_t>(message.payloadlen));
  }
  copy.topic = message.topic;
  copy.qos = message.qos;
  copy.retained = message.retain;
  copy.messageId = message.mid;
  post([copy = std::move(copy)](MosquittoSession& self) {
    if (auto onMessage = self.delegate_.onMessage) {
      onMessage(copy);
    }
  });
}

// granted has one code per topic of the packet. 0x80 or any value outside 0 to 2 counts as
// refused, and the refused topics are listed by name, for example "a, c". A count different from
// the topics sent is a protocol violation. Either error then goes through the same acknowledgement
// path.
void MosquittoSession::handleSuback(int mid, int count, const int* grantedQos) {
  auto it = pendingPackets_.find(mid);
  if (it == pendingPackets_.end()) {
    return;
  }
  std::string refused;
  const auto& topics = it->second.topics;
  for (int i = 0; i < count; ++i) {
    if (grantedQos[i] == kSubackFailure || grantedQos[i] < 0 || grantedQos[i] > 2) {
      refused += (refused.empty() ? "" : ", ") + (static_cast<size_t>(i) < topics.size() ? topics[i] : "?");
    }
  }
  std::optional<MqttError> error;
  if (!refused.empty()) {
    error = makeMqttError(MqttErrorCode::kSubscriptionRefused, "the broker refused the subscription to " + refused);
  } else if (static_cast<size_t>(count) != topics.size()) {
    error = makeMqttError(MqttErrorCode::kProtocolViolation, "the broker answered for another number of topics");
  }
  packetAcknowledged(mid, std::move(error));
}

// Only error-level lines are kept, joined by "; ". connect clears the text, so it holds one
// attempt's errors, for connectionFailure's TLS message.
void MosquittoSession::handleLog(int level, const char* text) {
  if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr || lastLibraryError_.size() >= kMaxLibraryErrorBytes) {
    return;
  }
  lastLibraryError_ += (lastLibraryError_.empty() ? "" : "; ") + std::string(text);
}

// Delivery always runs later on the queue, never inside a library call. It is dropped if the
// session was closed in between.
void MosquittoSession::post(std::function<void(MosquittoSession&)> deliver) {
  queue_.async([weak = std::weak_ptr(alive_), deliver = std::move(deliver)] {
    if (auto alive = weak.lock()) {
      // deliver copies what it calls before calling it: the callee may destroy the session.
      deliver(**alive);
    }
  });
}

}  // namespace doridoraz
