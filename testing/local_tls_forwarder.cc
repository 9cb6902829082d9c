/*
 * Makes throwaway certificates by running the openssl command, and runs a loopback TLS front end
 * for a plain TCP server. start builds the SSL_CTX, an eventfd used as the stop signal and a
 * listening socket, then starts the accept thread. acceptLoop hands each accepted socket to its
 * own forward thread and records it in fds_. forward completes the handshake, opens the upstream
 * connection and copies bytes both ways until either side ends or the stop signal fires. The
 * destructor sets stopping_, shuts down the open client sockets, signals the eventfd and joins
 * every thread before closing the shared descriptors and freeing the context.
 */
#include "testing/local_tls_forwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/atomic_file.h"
#include "platform/openssl_init.h"
#include "testing/http_test_support.h"

namespace doridoraz {

namespace {

// Runs the command (looked up on PATH) and waits for it; its output goes to folder/tools.log.
Result run(const std::vector<std::string>& argv, const std::string& folder) {
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  const std::string log = folder + "/tools.log";
  // O_APPEND keeps the output of every command in one growing log, so a failure report also
  // carries earlier commands' output.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) {
    return Result::fromErrno("open", errno);
  }
  // In the child, exit code 127 marks an exec that failed (the command not on PATH, say), which
  // the parent reports like any other nonzero exit.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out);
  // The parent's copy of the log descriptor is closed before this check, so it is released when
  // fork fails too.
  if (pid < 0) {
    return Result::fromErrno("fork", errno);
  }
  int status = 0;
  // A wait cut short by a signal is retried; any other waitpid error is returned.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return Result::fromErrno("waitpid", errno);
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Expected<std::string> output = readWholeFile(log);
    return Result::failure(Result::kGeneric, argv[0] + " failed: " + (output.ok() ? *output : ""));
  }
  return Result::success();
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    text += (text.empty() ? "" : ", ") + item;
  }
  return text;
}

int connectToLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Expected<TestCertificates> makeTestCertificates(const std::string& folder,
                                                const std::vector<std::vector<std::string>>& serverNames) {
  TestCertificates made;
  // A self-signed P-256 authority, its key unencrypted (-nodes), valid two days, whose basic
  // constraints and key usage let it sign certificates.
  auto makeCa = [&](const std::string& stem, const std::string& name) {
    return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", folder + "/" + stem + ".key", "-out", folder + "/" + stem + ".crt", "-days", "2", "-subj",
                "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"},
               folder);
  };
  made.caFile = folder + "/ca.crt";
  made.unrelatedCaFile = folder + "/unrelated-ca.crt";
  // Any failing command ends the whole call with its Result; files already written stay in the
  // folder.
  if (Result done = makeCa("ca", "Doridoraz Test CA"); !done.ok()) {
    return done;
  }
  if (Result done = makeCa("unrelated-ca", "Doridoraz Unrelated CA"); !done.ok()) {
    return done;
  }
  std::random_device random;
  for (size_t i = 0; i < serverNames.size(); ++i) {
    const std::string stem = folder + "/server" + std::to_string(i);
    const std::string extensions = stem + ".ext";
    // One extensions file per server; the subjectAltName line lists that server's entries.
    if (Result written = writeFileAtomically(extensions,
                                             "basicConstraints = CA:FALSE\n"
                                             "keyUsage = critical, digitalSignature, keyEncipherment\n"
                                             "extendedKeyUsage = serverAuth\n"
                                             "subjectAltName = " +
                                                 joined(serverNames[i]) + "\n");
        !written.ok()) {
      return written;
    }
    if (Result done = run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", stem + ".key", "-out", stem + ".csr", "-subj", "/CN=Doridoraz Test Server"},
                          folder);
        !done.ok()) {
      return done;
    }
    // Two random_device draws combined by shift and xor, so the serial spans more bits than a
    // single draw.
    const uint64_t serial = (uint64_t{random()} << 31) ^ random();
    // Signs the request with ca.key and the extensions file, so every server certificate chains to
    // caFile.
    if (Result done = run({"openssl", "x509", "-req", "-in", stem + ".csr", "-CA", made.caFile, "-CAkey",
                           folder + "/ca.key", "-set_serial", std::to_string(serial), "-days", "2", "-out",
                           stem + ".crt", "-extfile", extensions},
                          folder);
        !done.ok()) {
      return done;
    }
    made.servers.push_back({stem + ".crt", stem + ".key"});
  }
  return made;
}

Expected<std::unique_ptr<LocalTlsForwarder>> LocalTlsForwarder::start(const TestCertificates::Server& certificate,
                                                                      uint16_t targetPort) {
  // Filled in step by step: on any early return the unique_ptr destroys the partial forwarder,
  // whose destructor copes with -1 descriptors, an unjoinable accept thread and a null context.
  std::unique_ptr<LocalTlsForwarder> forwarder(new LocalTlsForwarder());
  forwarder->targetPort_ = targetPort;
  // As the library does, so that the test's process may end while the library's threads still use OpenSSL.
  initOpenSsl();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  // Stored before the check so the destructor frees it even when loading the certificate or key
  // fails.
  forwarder->context_ = context;
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, certificate.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, certificate.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return Result::failure(Result::kGeneric, "the TLS context cannot be made from " + certificate.certFile);
  }
  forwarder->stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  forwarder->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (forwarder->stopFd_ < 0 || forwarder->listenFd_ < 0) {
    return Result::fromErrno("socket", errno);
  }
  // sin_port stays 0, so bind takes a free port and getsockname reads back which one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  if (::bind(forwarder->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(forwarder->listenFd_, 64) != 0 ||
      ::getsockname(forwarder->listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    return Result::fromErrno("bind", errno);
  }
  forwarder->port_ = ntohs(addr.sin_port);
  // The raw pointer stays valid because the destructor joins this thread before any member is
  // destroyed.
  forwarder->acceptThread_ = std::thread([raw = forwarder.get()] { raw->acceptLoop(); });
  return forwarder;
}

LocalTlsForwarder::~LocalTlsForwarder() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_, which acceptLoop also holds when it checks the flag, so a new socket is
    // either closed there or already in fds_ for the shutdown below.
    stopping_ = true;
    for (const int fd : fds_) {
      ::shutdown(fd, SHUT_RDWR);  // wakes a thread blocked in a handshake or a read
    }
  }
  // Makes stopFd_ readable; forward's poll takes that as the order to leave, and
  // acceptUnlessStopped is handed the same descriptor.
  if (stopFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof(one));
  }
  // The accept thread is joined first so that threads_ gains no entries after the swap below.
  if (acceptThread_.joinable()) {
    acceptThread_.join();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Joined outside the lock because each forward thread takes mu_ as it ends; joining while
    // holding it would deadlock.
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
  }
  if (stopFd_ >= 0) {
    ::close(stopFd_);
  }
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

void LocalTlsForwarder::acceptLoop() {
  // Ends when acceptUnlessStopped returns a negative value.
  for (int fd; (fd = acceptUnlessStopped(listenFd_, stopFd_)) >= 0;) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    fds_.push_back(fd);
    threads_.emplace_back([this, fd] { forward(fd); });
  }
}

void LocalTlsForwarder::forward(int clientFd) {
  // TLS writes to a peer that has gone fail with EPIPE instead of ending the process.
  sigset_t pipe;
  // Only this thread's signal mask changes; other threads of the test process keep theirs.
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  int upstream = -1;
  // A completed handshake counts even when the upstream connection then fails; upstream stays -1
  // and the copy loop is skipped.
  if (ssl != nullptr && SSL_set_fd(ssl, clientFd) == 1 && SSL_accept(ssl) == 1) {
    ++handshakes_;
    upstream = connectToLoopback(targetPort_);
  } else {
    ++failedHandshakes_;
  }
  char buffer[65536];
  while (upstream >= 0) {
    // Bytes OpenSSL has already decrypted do not show on the socket, so polling while SSL_pending
    // is nonzero could wait forever; the poll is skipped and SSL_read takes them at once.
    if (SSL_pending(ssl) == 0) {
      pollfd fds[3] = {{clientFd, POLLIN, 0}, {upstream, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        break;
      }
      if ((fds[2].revents & POLLIN) != 0) {
        break;
      }
      // Upstream data is served first in each round; POLLHUP and POLLERR also lead to recv, whose
      // 0 or -1 ends the loop.
      if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = ::recv(upstream, buffer, sizeof(buffer), 0);
        // n is at most 65536, so the cast to int keeps its value; a short or failed TLS write ends
        // the loop.
        if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) != n) {
          break;
        }
        continue;
      }
      // Neither socket is ready, so poll runs again.
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
    }
    // Reached with client data or pending decrypted bytes; 0 or less (close_notify, a reset, the
    // destructor's shutdown) ends the loop.
    const int n = SSL_read(ssl, buffer, sizeof(buffer));
    if (n <= 0 || !sendAll(upstream, buffer, static_cast<size_t>(n))) {
      break;
    }
  }
  if (ssl != nullptr) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  if (upstream >= 0) {
    ::close(upstream);
  }
  // The descriptor leaves fds_ under the lock before it is closed, so the destructor never shuts
  // down a number the kernel may already have reused.
  std::lock_guard<std::mutex> lock(mu_);
  std::erase(fds_, clientFd);
  ::close(clientFd);
}

}  // namespace doridoraz
