#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/result.h"

namespace doridoraz {

// Test support: a certificate authority and server certificates made by the `openssl` command in a folder of the
// caller's (no key ever leaves it).
struct TestCertificates {
  std::string caFile;           // the authority that signed every server certificate
  std::string unrelatedCaFile;  // an authority that signed nothing here
  struct Server {
    std::string certFile;
    std::string keyFile;
  };
  std::vector<Server> servers;  // in the order of the name lists asked for
};
// One server certificate per list of subjectAltName entries (OpenSSL's form: "DNS:name", "IP:address"); the
// subjects name no host, so only those entries can match.
Expected<TestCertificates> makeTestCertificates(const std::string& folder,
                                                const std::vector<std::vector<std::string>>& serverNames);

// Test support: TLS in front of a plain TCP server on 127.0.0.1. Listens on 127.0.0.1 at a port the kernel picks,
// completes the TLS handshake of each connection with the given certificate, then carries the bytes both ways
// between that connection and a new connection to 127.0.0.1:targetPort, until either side closes. One thread per
// connection. Stops, closing every connection, when it goes. Any thread.
class LocalTlsForwarder {
 public:
  static Expected<std::unique_ptr<LocalTlsForwarder>> start(const TestCertificates::Server& certificate,
                                                            uint16_t targetPort);
  ~LocalTlsForwarder();
  LocalTlsForwarder(const LocalTlsForwarder&) = delete;
  LocalTlsForwarder& operator=(const LocalTlsForwarder&) = delete;

  uint16_t port() const { return port_; }
  // Handshakes completed so far, and those that failed (a client that refused the certificate, for one).
  size_t handshakes() const { return handshakes_.load(); }
  size_t failedHandshakes() const { return failedHandshakes_.load(); }

 private:
  LocalTlsForwarder() = default;
  void acceptLoop();
  void forward(int clientFd);

  void* context_ = nullptr;  // the SSL_CTX
  uint16_t targetPort_ = 0;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  int stopFd_ = -1;
  std::thread acceptThread_;
  std::atomic<size_t> handshakes_{0};
  std::atomic<size_t> failedHandshakes_{0};

  std::mutex mu_;
  // Guarded by mu_.
  std::vector<std::thread> threads_;
  std::vector<int> fds_;
  bool stopping_ = false;
};

}  // namespace doridoraz
