#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace doridoraz {

struct TlsBrokerOptions {
  // subjectAltName entries of the broker's certificate (OpenSSL's form: "DNS:name", "IP:address").
  std::vector<std::string> serverNames = {"DNS:localhost", "IP:127.0.0.1"};
  // User names and their passwords. When there is any, the broker refuses clients without a valid pair (addUser
  // admits more while it runs).
  std::map<std::string, std::string> users;
  // Lines of the broker's access-control file ("pattern read room/%u", "user service", "topic write room/+", ...):
  // with any, a client publishes and receives only where they let it. A client's id is then its user name, so that
  // "%u" and "%c" name the same client and no client takes another's session over by its id. Only with users.
  std::vector<std::string> accessRules;
  // The largest payload in bytes that the broker passes on; a larger one is acknowledged and dropped. 0: no limit.
  size_t messageSizeLimit = 0;
  // Topic filters that the broker refuses to subscribe (its answer says 0x80 for them). Only without users.
  std::vector<std::string> refusedSubscriptions;
};

// A real `mosquitto` broker for tests: a TLS listener on a free 127.0.0.1 port, with a certificate authority and a
// server certificate made by the `openssl` command in a fresh temporary folder (no key ever leaves it).
// start() returns once the broker accepts TCP connections; destruction stops it and removes the folder.
//
// The broker runs as a child process that the kernel kills when the thread that started it ends, so that a crashed
// test leaves no broker behind: start it from the test's own thread, not from a short-lived helper thread.
// Note: the broker acknowledges a client's publish to a "$SYS/..." topic but delivers it to nobody.
// Any thread, one at a time.
class TlsBroker {
 public:
  static Expected<std::unique_ptr<TlsBroker>> start(TlsBrokerOptions options = {});
  ~TlsBroker();
  TlsBroker(const TlsBroker&) = delete;
  TlsBroker& operator=(const TlsBroker&) = delete;

  uint16_t port() const { return port_; }
  // The authority that signed the broker's certificate.
  const std::string& caFile() const { return caFile_; }
  // An authority of its own that signed nothing the broker shows, for tests of an untrusted broker.
  const std::string& unrelatedCaFile() const { return unrelatedCaFile_; }
  const std::string& folder() const { return folder_; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // True when a TCP connection to 127.0.0.1 at port() is accepted now.
  bool acceptsConnections() const;
  // What the broker has written to its log so far (empty once it has stopped).
  std::string logText() const;
  // Admits user with password while the broker runs, as a service that hands out credentials does: the password
  // file is replaced and the broker told to read it again; returns once the broker accepts the pair (a failure when
  // it has not within a deadline). A stopped broker reads it when it starts again. Only for a broker started with
  // users, and for a user that is not connected (the check logs in as that user).
  Result addUser(const std::string& user, const std::string& password);

  // Stops the broker: SIGTERM, sent again every half second while the broker runs on (one that comes while the broker
  // is still starting may go unheeded), then SIGKILL when it has not ended within grace; reaps it. Returns a failure
  // when it needed SIGKILL. No effect when it is not running. The grace is far beyond what a loaded machine needs:
  // only a broker that hangs uses it up.
  Result stop(std::chrono::milliseconds grace = std::chrono::seconds(30));
  // Kills the broker at once (SIGKILL) and reaps it, as a crash would. No effect when it is not running.
  void kill();
  // Starts the stopped broker again with the same certificates, settings and port, as a broker that comes back
  // would; returns once it accepts connections. No effect when it is running. Fails when the port has been taken
  // meanwhile. From the thread that started it (see above).
  Result restart();

 private:
  TlsBroker() = default;
  Result makeCertificates(const TlsBrokerOptions& options);
  Result writeSubscriptionRules(const TlsBrokerOptions& options);
  Result writeAccessRules(const TlsBrokerOptions& options);
  // Waits until the broker accepts a login of user with password.
  Result waitUntilLoginAccepted(const std::string& user, const std::string& password);
  Result writeConfig(const TlsBrokerOptions& options);
  Result launch();
  // True when the broker's log, from byte logStart on, says that it has bound its port and serves.
  bool saysItRuns(size_t logStart) const;
  // Waits up to timeout for the broker process to end and reaps it; true when it has ended.
  bool waitForExit(std::chrono::milliseconds timeout);
  void forgetProcess();

  std::string folder_;
  std::string caFile_;
  std::string unrelatedCaFile_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  int pidFd_ = -1;
};

// True when the broker on 127.0.0.1:port, whose certificate caFile signed, accepts a login with userName and password
// now (none: an anonymous client). The session ends at once. Any thread.
bool brokerAcceptsLogin(uint16_t port, const std::string& caFile, const std::optional<std::string>& userName,
                        const std::optional<std::string>& password);

}  // namespace doridoraz
