#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/mqtt_session.h"
#include "platform/task_queue.h"

struct mosquitto;
struct mosquitto_message;

namespace doridoraz {

class Timer;

// The MQTT session on libmosquitto, driven by the main queue's poll loop: the queue watches the session's socket
// (for writing only while libmosquitto has bytes to send) and a 1 s timer runs libmosquitto's keep-alive work.
// A long run of publishes in one task also reads the socket now and then, so that acknowledgements free room for
// the publishes libmosquitto holds back. No thread of libmosquitto's own is started. The socket sends without
// Nagle's delay (TCP_NODELAY). Main queue only; owned by whoever made it (the transport). A session may be bound to
// another poll-loop queue instead (test support that must stay off the library's main queue); then
// "the main queue" below means that queue.
//
// Every outcome becomes an MqttError; libmosquitto's codes and the broker's answer codes never leave this class:
//
// | what happened                                         | event   | error code                      |
// |-------------------------------------------------------|---------|---------------------------------|
// | the broker accepted the connection                    | 0       | none                            |
// | the broker refused it (wrong password: 4 or 5, ...)   | 1       | kRefused... (the broker's code) |
// | name lookup or TCP connect failed (nothing listening) | 3       | kConnectFailed                  |
// | TLS failed: untrusted CA, host name not in the       | 3       | kTlsFailed                      |
// | certificate, a hang-up during the handshake           |         |                                 |
// | the connection ended before the broker answered       | 3       | kConnectionLost                 |
// | the broker closed an established connection           | 5, 2    | kConnectionLost                 |
// | an established connection broke (reset, TLS error)    | 2       | kConnectionLost                 |
// | the broker stopped answering within the keep-alive    | 2       | kKeepAliveTimeout               |
// | the broker broke the protocol                         | 4, 2/3  | kProtocolViolation              |
// | disconnect() ended the connection                     | 2       | none                            |
//
// Name lookup of the host is blocking (it is usually a literal address); everything after it runs without blocking
// the main queue. SIGPIPE is blocked on the main queue's thread, so that a write to a connection the broker has
// dropped fails instead of ending the process.
class MosquittoSession final : public MqttSession {
 public:
  explicit MosquittoSession(MqttSessionConfig config);
  // A session driven by queue, which must outlive it.
  MosquittoSession(MqttSessionConfig config, MainQueue& queue);
  ~MosquittoSession() override;
  MosquittoSession(const MosquittoSession&) = delete;
  MosquittoSession& operator=(const MosquittoSession&) = delete;

  // A factory of real sessions, for the code that owns sessions.
  static MqttSessionFactory factory();

  void setDelegate(MqttSessionDelegate delegate) override;
  Result connect(const std::string& host, uint16_t port, MqttCompletion done) override;
  Result subscribe(std::vector<MqttSubscription> subscriptions, MqttCompletion done) override;
  Result publish(const std::string& topic, std::string payload, MqttCompletion done) override;
  Result unsubscribe(std::vector<std::string> topics, MqttCompletion done) override;
  Result disconnect() override;
  void close() override;

 private:
  enum class State { kNew, kConnecting, kConnected, kDisconnecting, kEnded, kClosed };

  // One operation waiting for the broker, possibly spread over several packets (a subscription with several QoS).
  struct Batch {
    uint64_t order = 0;
    int packetsLeft = 0;
    std::optional<MqttError> error;
    MqttCompletion done;
  };
  // The topics of one packet and, for a subscription, their QoS.
  struct Packet {
    std::vector<std::string> topics;
    int qos = 0;
  };
  struct PendingPacket {
    std::shared_ptr<Batch> batch;
    std::vector<std::string> topics;
  };

  Result setUpClient();
  Result checkReady() const;
  bool isLive() const;
  // Sends the packets of one operation with send. Returns the refusal when its first packet is refused as bad input;
  // a later failure fails the operation through its completion.
  Result sendBatch(MqttCompletion done, std::vector<Packet> packets,
                   const std::function<int(const Packet&, int*)>& send);
  void finishBatch(const std::shared_ptr<Batch>& batch);
  void packetAcknowledged(int mid, std::optional<MqttError> error);

  // Poll-loop and timer entry points.
  void onSocketReady(FdEvents events);
  void onKeepAliveTick();
  // After every call into libmosquitto: lets go of an ended connection, or follows the socket and whether
  // libmosquitto wants to write.
  void afterLibraryCall();
  void syncSocketWatch();
  void releaseClient();
  // libmosquitto takes a TCP connect that failed, or a broker that closed the connection during the TLS handshake,
  // for a handshake still under way; the socket itself tells.
  void checkAttemptSocket();
  // Reads what TLS has already decrypted and buffered, which the socket's readiness no longer shows.
  void drainBufferedTls();
  // Reads what the broker has sent, without waiting; may end the connection.
  void readAvailable();

  // libmosquitto's callbacks, which only record and post: user code never runs inside libmosquitto.
  void handleConnack(int code);
  void handleDisconnected(int mosqCode, int savedErrno);
  void handleMessage(const mosquitto_message& message);
  void handleSuback(int mid, int count, const int* grantedQos);
  void handleLog(int level, const char* text);
  // Ends the attempt or the connection: its events, then the connect completion, then waiting operations.
  void endConnection(std::vector<MqttSessionEvent> events, std::optional<MqttError> error);
  // A failed call into libmosquitto that means the connection is gone.
  void endAfterFailedCall(int mosqCode, int savedErrno);

  // Posts a callback to the main queue; it is dropped when the session has been closed by then.
  void post(std::function<void(MosquittoSession&)> deliver);

  const MqttSessionConfig config_;
  MainQueue& queue_;
  State state_ = State::kNew;
  MqttSessionDelegate delegate_;
  std::string host_;
  uint16_t port_ = 0;
  MqttCompletion connectDone_;
  // What libmosquitto logged as errors during this connection (OpenSSL's reasons); it explains a failed handshake.
  std::string lastLibraryError_;
  uint64_t nextBatchOrder_ = 0;
  // Operations waiting for the broker, by the order they were started in. Hashed: thousands may wait, and a tree
  // would cost each publish and acknowledgement a walk through memory that caches no longer hold.
  std::unordered_map<uint64_t, std::shared_ptr<Batch>> batches_;
  // Their packets, by packet id.
  std::unordered_map<int, PendingPacket> pendingPackets_;

  struct ClientDeleter {
    void operator()(mosquitto* client) const;
  };
  std::unique_ptr<mosquitto, ClientDeleter> client_;
  int watchedFd_ = -1;
  // Publishes since the socket was last read.
  int publishesSinceRead_ = 0;
  std::unique_ptr<FdWatch> socketWatch_;
  std::shared_ptr<Timer> keepAliveTimer_;
  // Posted callbacks hold it weakly: gone with close(), so they are dropped.
  std::shared_ptr<MosquittoSession*> alive_;
};

}  // namespace doridoraz
