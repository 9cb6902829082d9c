/*
 * Checks TlsBroker against a real broker process. It verifies that start yields a broker that
 * accepts connections and has both certificate authorities on disk. It verifies that stop, kill
 * and destruction end and reap the process, and that destruction removes the folder. It verifies
 * that restart keeps the port, or fails when another listener holds it. Each test starts its
 * brokers from its own thread, as the broker's child process requires.
 */
#include "testing/tls_broker.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace doridoraz {
namespace {

// Signal 0 probes without delivering anything: only ESRCH means the pid is gone, so EPERM still
// counts as existing, and so does an unreaped zombie, which makes this a check that the broker was
// reaped.
bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(TlsBrokerTest, AcceptsConnectionsOnceStartedAndLeavesNothingBehindWhenStopped) {
  TlsBrokerOptions options;
  options.users = {{"alice", "secret"}};
  auto broker = TlsBroker::start(options);
  ASSERT_TRUE(broker.ok()) << broker.result().message();
  const pid_t pid = (*broker)->pid();
  const std::string folder = (*broker)->folder();
  EXPECT_TRUE((*broker)->acceptsConnections());
  EXPECT_TRUE(std::filesystem::exists((*broker)->caFile()));
  EXPECT_TRUE(std::filesystem::exists((*broker)->unrelatedCaFile()));
  EXPECT_NE((*broker)->caFile(), (*broker)->unrelatedCaFile());

  // The broker was started with users, so this also covers stopping a broker whose password file
  // and config carry them.
  EXPECT_TRUE((*broker)->stop().ok());
  EXPECT_FALSE((*broker)->running());
  EXPECT_FALSE(processExists(pid));
  EXPECT_FALSE((*broker)->acceptsConnections());
  // Destroying the broker is what removes its temporary folder; stop alone leaves it.
  broker->reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(TlsBrokerTest, KillEndsTheBrokerAtOnce) {
  auto broker = TlsBroker::start();
  ASSERT_TRUE(broker.ok()) << broker.result().message();
  const pid_t pid = (*broker)->pid();
  (*broker)->kill();
  EXPECT_FALSE((*broker)->running());
  EXPECT_FALSE(processExists(pid));
  EXPECT_FALSE((*broker)->acceptsConnections());
  // Stopping an already killed broker does nothing and reports success, since no SIGKILL was
  // needed.
  EXPECT_TRUE((*broker)->stop().ok());
}

TEST(TlsBrokerTest, ComesBackOnItsPortAfterACrash) {
  auto broker = TlsBroker::start();
  ASSERT_TRUE(broker.ok()) << broker.result().message();
  const uint16_t port = (*broker)->port();
  const pid_t first = (*broker)->pid();
  (*broker)->kill();
  ASSERT_FALSE((*broker)->acceptsConnections());
  ASSERT_TRUE((*broker)->restart().ok());
  EXPECT_TRUE((*broker)->running());
  EXPECT_NE(first, (*broker)->pid());
  EXPECT_EQ(port, (*broker)->port());
  EXPECT_TRUE((*broker)->acceptsConnections());
  const pid_t second = (*broker)->pid();
  // Restarting a running broker is a no-op, so the pid stays the same.
  EXPECT_TRUE((*broker)->restart().ok());
  EXPECT_EQ(second, (*broker)->pid());
  broker->reset();
  EXPECT_FALSE(processExists(second));
}

TEST(TlsBrokerTest, DoesNotTakeAnotherListenerOnItsPortForItself) {
  auto broker = TlsBroker::start();
  ASSERT_TRUE(broker.ok()) << broker.result().message();
  const uint16_t port = (*broker)->port();
  (*broker)->kill();
  // Binding the freed port succeeds only because the kill released it; restart must then fail
  // instead of sharing the port with this listener.
  int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(other, 4), 0);

  const Result restarted = (*broker)->restart();
  EXPECT_FALSE(restarted.ok());
  // The failure carries the bind error's system text.
  EXPECT_NE(restarted.message().find("Address already in use"), std::string::npos) << restarted.message();
  EXPECT_FALSE((*broker)->running());
  ::close(other);
}

TEST(TlsBrokerTest, TwoBrokersRunSideBySide) {
  auto first = TlsBroker::start();
  // Both start before either is checked, so their free-port searches and folders must not collide.
  auto second = TlsBroker::start();
  ASSERT_TRUE(first.ok()) << first.result().message();
  ASSERT_TRUE(second.ok()) << second.result().message();
  EXPECT_NE((*first)->port(), (*second)->port());
  EXPECT_NE((*first)->folder(), (*second)->folder());
  EXPECT_TRUE((*first)->acceptsConnections());
  EXPECT_TRUE((*second)->acceptsConnections());
}

TEST(TlsBrokerTest, RefusesACertificateWithoutNames) {
  TlsBrokerOptions options;
  // With no subjectAltName entries, start fails instead of returning a broker.
  options.serverNames.clear();
  auto broker = TlsBroker::start(options);
  EXPECT_FALSE(broker.ok());
}

}  // namespace
}  // namespace doridoraz
