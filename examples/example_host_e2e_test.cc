// The example host as the README's main command runs it: two hosts, alice and bob, in processes of their own
// against the service emulator (with its monitoring gateway double), exchanging custom messages, then ending; hosts
// started through the dynamic loader that call each other; and a host that signs out right as its call ends.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "examples/example_host_test_fixture.h"
#include "testing/service_emulator/emulator_gateway.h"
#include "testing/service_emulator/emulator_test_client.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// The hosts' monitoring reaches the emulator's gateway double.
class ExampleHostEndToEndTest : public ExampleHostTest {
 protected:
  void SetUp() override {
    ServiceEmulatorOptions options;
    options.makeGateway = localGatewayForEmulator();
    startEmulator(options);
  }
};

TEST_F(ExampleHostEndToEndTest, TwoUsersExchangeCustomMessagesWithReceiptsAndEndCleanly) {
  auto alice = launchHost("alice");
  auto bob = launchHost("bob");
  // The first line of each is its availability: nothing else reaches standard output before.
  EXPECT_EQ("onServiceAvailable", alice->line());
  EXPECT_EQ("onServiceAvailable", bob->line());

  alice->write("send bob hello bob, from alice");
  const std::optional<std::string> atBob = bob->line();
  ASSERT_TRUE(atBob);
  const std::optional<std::string> atAlice = alice->line();
  ASSERT_TRUE(atAlice);
  // "onCustomMessageSended <sequence> 1 0 (null)" and "onCustomMessageReceived <sequence> alice <ms> <content>".
  const std::string sequence = atAlice->substr(22, atAlice->find(' ', 22) - 22);
  EXPECT_EQ("onCustomMessageSended " + sequence + " 1 0 (null)", *atAlice);
  EXPECT_EQ(0u, atBob->rfind("onCustomMessageReceived " + sequence + " alice ", 0)) << *atBob;
  EXPECT_TRUE(atBob->ends_with(" hello bob, from alice")) << *atBob;

  bob->write("send alice hi");
  ASSERT_TRUE(alice->lineStartingWith("onCustomMessageReceived"));
  EXPECT_NE(std::string::npos, alice->seen().back().find(" bob "));
  ASSERT_TRUE(bob->lineStartingWith("onCustomMessageSended"));
  EXPECT_NE(std::string::npos, bob->seen().back().find(" 1 0 (null)"));

  // A message to nobody: the service's refusal.
  alice->write("send carol are you there");
  ASSERT_TRUE(alice->lineStartingWith("onCustomMessageSended"));
  EXPECT_NE(std::string::npos, alice->seen().back().find(" 0 3000404 "));
  alice->write("bogus");
  EXPECT_EQ("error unknown command: bogus", alice->line());

  // Each way of ending ends the service and exits 0: "quit", the end of the commands, SIGTERM.
  alice->write("quit");
  EXPECT_EQ(0, alice->stop(0));
  bob->closeInput();
  EXPECT_EQ(0, bob->stop(0));
  auto carol = launchHost("carol");
  EXPECT_EQ("onServiceAvailable", carol->line());
  EXPECT_EQ(0, carol->stop(SIGTERM));
  EXPECT_EQ(std::nullopt, carol->line(100ms));
}

TEST_F(ExampleHostEndToEndTest, RefusesToStartWithoutUsableSettings) {
  ASSERT_TRUE(writeFileAtomically(dir_.file("bad.settings"), "broker_port=70000\n").ok());
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
  };
  const Case cases[] = {
      {{"--user", "alice"}, 2},
      {{"--user", "al ice", "--settings-file", settingsFile_}, 2},
      {{"--user", "alice", "--settings-file", dir_.file("missing")}, 1},
      {{"--user", "alice", "--settings-file", dir_.file("bad.settings")}, 1},
  };
  for (const Case& c : cases) {
    ChildProgram host(buildProgramPath("examples/doridoraz-example-host"), c.arguments);
    EXPECT_EQ(c.exitCode, host.stop(0));
  }
}

// Hosts started through the dynamic loader run as a program, as portable bundles start theirs, are the programs that
// the loader runs: each finds the media engine in the Frameworks folder beside its program, and a call between them
// rings at the callee, connects and ends.
TEST_F(ExampleHostEndToEndTest, HostsStartedThroughTheDynamicLoaderCallEachOther) {
  auto alice = startHost("alice", ProgramStart::kThroughDynamicLoader);
  auto bob = startHost("bob", ProgramStart::kThroughDynamicLoader);
  alice->write("call bob");
  ASSERT_TRUE(awaitLine(*bob, "onReceivingCall alice"));
  ASSERT_TRUE(awaitLine(*alice, "onCallRinging"));
  bob->write("answer");
  ASSERT_TRUE(awaitLine(*alice, "onCallAnswered"));
  ASSERT_TRUE(awaitLine(*bob, "onCallConnected"));
  alice->write("hangup");
  expectLine(*bob, "onCallStopped", "onCallStopped 2000099 您已被挂断！");
  for (ChildProgram* host : {alice.get(), bob.get()}) {
    host->write("quit");
    EXPECT_EQ(0, host->stop(0)) << seenLines(*host);
  }
}

// A host that ends its call and signs out in one go: the peer hears the end of the call from the service (a
// hang-up or a cancel, not a time-out of its own), because the sign-out lets the engine's leave and cancel out first.
struct SignOutCase {
  const char* name;
  // Bob answers before alice ends the call.
  bool answered;
  // What alice writes, in one go.
  std::vector<std::string> commands;
  // The end that bob hears.
  const char* bobHears;
};

void PrintTo(const SignOutCase& c, std::ostream* out) { *out << c.name; }

class ExampleHostSignOutTest : public ExampleHostTest, public ::testing::WithParamInterface<SignOutCase> {};

TEST_P(ExampleHostSignOutTest, ThePeerHearsTheEndOfACallThatEndsWithTheSignOut) {
  const SignOutCase& c = GetParam();
  auto alice = startHost("alice");
  auto bob = startHost("bob");
  alice->write("call bob");
  ASSERT_TRUE(awaitLine(*bob, "onReceivingCall alice"));
  if (c.answered) {
    bob->write("answer");
    ASSERT_TRUE(awaitLine(*alice, "onCallAnswered"));
    ASSERT_TRUE(awaitLine(*bob, "onCallConnected"));
  } else {
    ASSERT_TRUE(awaitLine(*alice, "onCallRinging"));
  }
  for (const std::string& command : c.commands) {
    alice->write(command);
  }
  expectLine(*bob, "onCallStopped", c.bobHears);
  for (ChildProgram* host : {alice.get(), bob.get()}) {
    host->write("quit");
    EXPECT_EQ(0, host->stop(0));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExampleHostSignOutTest,
    ::testing::Values(
        SignOutCase{"hang_up_then_sign_out", true, {"hangup", "destroy"}, "onCallStopped 2000099 您已被挂断！"},
        SignOutCase{"sign_out_during_the_call", true, {"destroy"}, "onCallStopped 2000099 您已被挂断！"},
        SignOutCase{"cancel_then_sign_out", false, {"hangup", "destroy"}, "onCallStopped 2000107 对方已取消呼叫!"}),
    [](const ::testing::TestParamInfo<SignOutCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace doridoraz
