// Hosts that end while signed in, without signing out, as a hurried application does: against the service emulator
// (with its monitoring gateway double), each asks for a monitoring upload and ends at once, and the process exits 0
// whatever the library's threads are doing, again and again, in every sanitizer build.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "examples/example_host_test_fixture.h"
#include "testing/service_emulator/emulator_gateway.h"

namespace doridoraz {
namespace {

// Each run races the library's threads against the exit: a fault shows in some runs only.
constexpr int kRunsPerCase = 10;

struct ExitCase {
  const char* name;
  const char* end;  // the exiting host's --end
  bool inCall;      // the host ends during an answered call
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitingHostTest : public ExampleHostTest, public ::testing::WithParamInterface<ExitCase> {
 protected:
  void SetUp() override {
    ServiceEmulatorOptions options;
    options.makeGateway = localGatewayForEmulator();
    startEmulator(options);
  }

  std::unique_ptr<ChildProgram> startExitingHost(const std::string& user) {
    auto host = std::make_unique<ChildProgram>(
        buildProgramPath("examples/doridoraz-exiting-host"),
        std::vector<std::string>{"--user", user, "--settings-file", settingsFile_, "--data-root", dir_.file(user),
                                 "--end", GetParam().end});
    awaitLine(*host, "onServiceAvailable");
    return host;
  }
};

TEST_P(ExitingHostTest, ExitsCleanlyWhileSignedIn) {
  std::unique_ptr<ChildProgram> peer = GetParam().inCall ? startHost("bob") : nullptr;
  for (int run = 0; run < kRunsPerCase && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto host = startExitingHost("alice");
    if (peer) {
      host->write("call bob");
      ASSERT_TRUE(awaitLine(*peer, "onReceivingCall alice"));
      peer->write("answer");
      expectLine(*host, "onCallAnswered", "onCallAnswered 5");
    }
    host->write("quit");
    EXPECT_EQ(0, host->stop(0)) << seenLines(*host);
    if (peer) {
      peer->write("hangup");
      awaitLine(*peer, "onCallStopped");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, ExitingHostTest,
                         ::testing::Values(ExitCase{"ReturnSignedIn", "return", false},
                                           ExitCase{"ReturnInCall", "return", true},
                                           ExitCase{"ExitSignedIn", "exit", false},
                                           ExitCase{"SignOutFromStaticSignedIn", "static-destroy", false},
                                           ExitCase{"SignOutFromStaticInCall", "static-destroy", true}),
                         [](const ::testing::TestParamInfo<ExitCase>& param) { return param.param.name; });

}  // namespace
}  // namespace doridoraz
