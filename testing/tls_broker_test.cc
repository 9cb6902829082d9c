#include "testing/tls_broker.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>

namespace doridoraz {
namespace {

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

  EXPECT_TRUE((*broker)->stop().ok());
  EXPECT_FALSE((*broker)->running());
  EXPECT_FALSE(processExists(pid));
  EXPECT_FALSE((*broker)->acceptsConnections());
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
  EXPECT_TRUE((*broker)->restart().ok());
  EXPECT_EQ(second, (*broker)->pid());
  broker->reset();
  EXPECT_FALSE(processExists(second));
}

TEST(TlsBrokerTest, TwoBrokersRunSideBySide) {
  auto first = TlsBroker::start();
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
  options.serverNames.clear();
  auto broker = TlsBroker::start(options);
  EXPECT_FALSE(broker.ok());
}

}  // namespace
}  // namespace doridoraz
