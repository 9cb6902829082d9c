#pragma once

#include <json/value.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/result.h"
#include "testing/service_emulator/emulator_journal.h"
#include "testing/service_emulator/engine_relay.h"
#include "testing/service_emulator/service_scripts.h"

namespace doridoraz {

class LocalHttpServer;
class PollLoopQueue;
class TlsBroker;
class TokenBook;

// What a client needs of the gateway besides its URL: the application key and secret that sign its requests, and
// the key and initialisation vector of the records' cipher.
struct EmulatorGatewayCredentials {
  std::string appKey;
  std::string appSecret;
  std::string aesKey;
  std::string aesIv;
};

// The monitoring gateway double, when the emulator runs one: it is started with the emulator and stopped with it.
class EmulatorGateway {
 public:
  virtual ~EmulatorGateway() = default;
  // "http://127.0.0.1:<port>", where clients reach the gateway.
  virtual std::string baseUrl() const = 0;
  virtual EmulatorGatewayCredentials credentials() const = 0;
};

struct ServiceEmulatorOptions {
  // What join answers carry besides the channel's users.
  JoinSettings join;
  // The partner id that answers to "cs_get_zelk_sts" carry.
  int64_t partnerId = 10001;
  // A user counts as online while its latest registration is younger than this (three heartbeats); a channel's
  // member whose client has not registered for as long (nor joined since) has stopped answering: the service drops
  // it and tells the other members that it left.
  Duration presenceWindow = std::chrono::seconds(90);
  // How often the service looks for members that stopped answering.
  Duration presenceCheckInterval = std::chrono::seconds(1);
  // The service's monotonic clock, for presence; empty: the steady clock. Called on the emulator's thread.
  std::function<MonoTime()> steadyClock;
  // Makes the monitoring gateway double; none: the emulator runs no gateway and its URL is empty.
  std::function<Expected<std::unique_ptr<EmulatorGateway>>()> makeGateway;
  // Log every envelope received and sent, not only what goes wrong.
  bool verbose = false;
  // Where log lines go; empty: standard error, through the platform log.
  std::function<void(const std::string& line)> log;
};

// What a host needs to reach the emulated service.
struct ServiceEmulatorSettings {
  std::string brokerHost;
  uint16_t brokerPort = 0;
  std::string caFile;      // the authority that signed the broker's certificate
  std::string tokenUrl;    // GET <tokenUrl>?rtcId=<id> or ?customId=<id>
  std::string gatewayUrl;  // empty while no gateway double runs
  std::string serviceClientId;
  // The gateway's credentials; empty while no gateway double runs.
  EmulatorGatewayCredentials gateway;

  // One "key=value" line each, in this order: broker_host, broker_port, ca_file, token_url, gateway_url,
  // service_client_id.
  std::string text() const;
  // text(), then, while a gateway double runs, its credentials: gateway_app_key, gateway_app_secret,
  // records_aes_key, records_aes_iv. For an owner-only settings file, never for the screen.
  std::string fileText() const;
};

// Test support: the provider's cloud service on one machine, for tests and the example host. start() brings up,
// each owned by the emulator and stopped with it:
//   - the real `mosquitto` broker over TLS on a free 127.0.0.1 port, with certificates made into a private folder,
//     run as a real deployment must be: it admits only the service and the clients of the tokens handed out, each
//     with its password, and lets each client read only its own topics and write only to the service
//     (brokerAccessRules in token_book.h);
//   - the token service on local HTTP, which hands each user a token for that broker, with the client's broker
//     user name and password (token_service.h);
//   - the service itself, an MQTT client of that broker on a thread of its own: it answers and acknowledges every
//     request as the provider does, relays custom messages with their receipts (service_desk.h), and answers and
//     relays the engines' messages between the parties of a call, and plays the telephone gateway for telephone
//     and call-centre calls (engine_relay.h);
//   - the monitoring gateway double, when the options make one.
// It never needs the internet and stops everything it started, by process id.
//
// Faults for tests are scripted per message type (scriptReply, scriptEngineReply, withholdReceipts); the service's
// own messages go out on command (sendQuit, ...); journal() tells what it saw.
//
// It runs beside a library under test without touching the library's queues: its own thread, real time. Every
// method may be called from any thread but the emulator's own (its callbacks), and none while the emulator is being
// destroyed. Call start(), restartBroker() and the destructor from one long-lived thread (the broker's process ends
// with the thread that started it). Beside a mock-time environment, start the emulator after the environment is
// installed and drop it before the environment goes: the broker session's keep-alive timer reads the process clock.
class ServiceEmulator final {
 public:
  static constexpr int kEveryTime = ScriptBook<ServiceReply>::kEveryTime;

  static Expected<std::unique_ptr<ServiceEmulator>> start(ServiceEmulatorOptions options = {});
  ~ServiceEmulator();
  ServiceEmulator(const ServiceEmulator&) = delete;
  ServiceEmulator& operator=(const ServiceEmulator&) = delete;

  const ServiceEmulatorSettings& settings() const { return settings_; }

  // A token, as the token service hands them out.
  Expected<Json::Value> issueToken(const std::string& rtcId);
  Expected<Json::Value> issueTokenForCustomId(const std::string& customId);

  // Scripts. Each holds for the next times requests of its kind, or until changed (kEveryTime); times 0 clears it.
  // How the service answers the clients' requests of messageType (engine messages: their api).
  void scriptReply(const std::string& messageType, ServiceReply reply, int times = kEveryTime);
  // How the engine answer to an engine request of api comes out.
  void scriptEngineReply(const std::string& api, EngineReply reply, int times = kEveryTime);
  // The service's next times engine messages of api (notices such as "answered" or "canceledCall") each wait for
  // their client's next engine message and go out just before it is handled: the two cross on their way.
  void holdUntilHeard(const std::string& api, int times = kEveryTime);
  // Custom messages reach their target, but the sender hears no receipt.
  void withholdReceipts(int times = kEveryTime);
  // Every script above cleared: normal answers again.
  void clearScripts();
  void setJoinSettings(JoinSettings settings);
  // How the telephone gateway treats telephone and call-centre calls (at the start: it rings, then accepts at once).
  void setPhoneGateway(PhoneGatewayScript script);

  // The service's own messages to a user that has registered; a failure when none has.
  Result sendQuit(const std::string& rtcId);
  Result sendRing(const std::string& rtcId);
  Result sendDisconnect(const std::string& rtcId, int64_t causeCode, const std::string& cause);
  Result sendDtmf(const std::string& rtcId, const std::string& digits);
  Result requestLogUpload(const std::string& rtcId, const std::string& day = {});
  // Publishes payload as it is on the conference topic of the user's client, as the service would, and keeps no
  // record of it: for tests of what a client makes of input that no service sends. A failure when the user has not
  // registered.
  Result sendRaw(const std::string& rtcId, std::string payload);
  // A telephone calls the user through the gateway; a failure when the user is not online.
  Result callFromPhone(const std::string& rtcId, const std::string& phoneNumber, const std::string& showNumber = {});

  // The broker, for tests of a broker that goes away: stopping it at once (as a crash), starting it again on the
  // same port. The service reconnects by itself.
  void killBroker();
  Result restartBroker();
  // Waits until the service is subscribed at the broker; false when timeout passes first.
  bool waitUntilConnected(Duration timeout) const;

  // What the service saw.
  const EmulatorJournal& journal() const { return journal_; }
  bool isOnline(const std::string& rtcId);
  std::vector<std::string> channelMembers(const std::string& channelId);
  size_t channelCount();
  // A room's channel id and its video layout; nothing for a room id the service does not know.
  std::optional<std::string> roomChannel(const std::string& roomId);
  std::optional<RoomLayout> roomLayout(const std::string& roomId);

 private:
  class Service;

  ServiceEmulator() = default;
  void log(const std::string& line) const;
  // Runs task on the emulator's queue and waits for it (at once when already there).
  void runOnQueue(const std::function<void()>& task);

  ServiceEmulatorOptions options_;
  ServiceEmulatorSettings settings_;
  EmulatorJournal journal_;
  mutable std::mutex connectionMu_;
  mutable std::condition_variable connectionChanged_;
  // Guarded by connectionMu_: subscribed at the broker.
  bool connected_ = false;
  // The service's password at the broker (its user name is its client id).
  std::string servicePassword_;
  // Serialises what changes the broker: the token service admitting clients, a test stopping or starting it.
  std::mutex brokerMu_;
  // Guarded by brokerMu_ once the token service runs.
  std::unique_ptr<TlsBroker> broker_;
  std::unique_ptr<TokenBook> tokens_;
  std::unique_ptr<LocalHttpServer> tokenService_;
  std::unique_ptr<EmulatorGateway> gateway_;
  std::unique_ptr<PollLoopQueue> queue_;
  // Lives on queue_: made, used and destroyed there.
  std::unique_ptr<Service> service_;
};

}  // namespace doridoraz
