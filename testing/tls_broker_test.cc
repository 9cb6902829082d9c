#include "testing/tls_broker.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace doridoraz {
namespace {

bool acceptsConnections(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return accepted;
}

bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(TlsBrokerTest, AcceptsConnectionsOnceStartedAndLeavesNothingBehindWhenStopped) {
  TlsBrokerOptions options;
  options.users = {{"alice", "secret"}};
  auto broker = TlsBroker::start(options);
  ASSERT_TRUE(broker.ok()) << broker.result().message();
  const pid_t pid = (*broker)->pid();
  const std::string folder = (*broker)->folder();
  const uint16_t port = (*broker)->port();
  EXPECT_TRUE(acceptsConnections(port));
  EXPECT_TRUE(std::filesystem::exists((*broker)->caFile()));
  EXPECT_TRUE(std::filesystem::exists((*broker)->unrelatedCaFile()));
  EXPECT_NE((*broker)->caFile(), (*broker)->unrelatedCaFile());

  EXPECT_TRUE((*broker)->stop().ok());
  EXPECT_FALSE((*broker)->running());
  EXPECT_FALSE(processExists(pid));
  EXPECT_FALSE(acceptsConnections(port));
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
  EXPECT_FALSE(acceptsConnections((*broker)->port()));
  EXPECT_TRUE((*broker)->stop().ok());
}

TEST(TlsBrokerTest, TwoBrokersRunSideBySide) {
  auto first = TlsBroker::start();
  auto second = TlsBroker::start();
  ASSERT_TRUE(first.ok()) << first.result().message();
  ASSERT_TRUE(second.ok()) << second.result().message();
  EXPECT_NE((*first)->port(), (*second)->port());
  EXPECT_NE((*first)->folder(), (*second)->folder());
  EXPECT_TRUE(acceptsConnections((*first)->port()));
  EXPECT_TRUE(acceptsConnections((*second)->port()));
}

TEST(TlsBrokerTest, RefusesACertificateWithoutNames) {
  TlsBrokerOptions options;
  options.serverNames.clear();
  auto broker = TlsBroker::start(options);
  EXPECT_FALSE(broker.ok());
}

}  // namespace
}  // namespace doridoraz
