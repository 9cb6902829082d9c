// Hosts that end while signed in, without signing out, as a hurried application does: against the service emulator
// (with its monitoring gateway double), each asks for a monitoring upload and ends at once, and the process exits 0
// whatever the library's threads are doing, again and again, in every sanitizer build. A host that signs out first,
// as the README says, and exits right after leaves none of the user's files behind.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "examples/example_host_test_fixture.h"
#include "platform/atomic_file.h"
#include "service/receive_stores.h"
#include "testing/service_emulator/emulator_gateway.h"
#include "testing/test_deadline.h"

namespace doridoraz {
namespace {

// Each run races the library's threads against the exit: a fault shows in some runs only.
constexpr int kRunsPerCase = 10;

struct ExitCase {
  const char* name;
  const char* end;  // the exiting host's --end
  bool inCall;      // the host ends during an answered call
};

// The user's files under a host's data root.
struct UserFiles {
  std::string root;

  std::string receivedIds() const { return root + "/Library/Caches/" + ReceivedMessageIds::kFileName; }
  std::string requestIds() const { return root + "/Library/Caches/" + MessageRequestIds::kFileName; }
  // The login id the user defaults file holds; "" for none.
  std::string loginId() const { return loginIdUnder(root); }
  // Waits until the signed-in host has written user's login id and the ids of the messages it received.
  bool waitUntilWritten(const std::string& user) const {
    const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
    while (loginId() != user || !std::filesystem::exists(receivedIds())) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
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
  const bool signsOut = std::string(GetParam().end) == "sign-out";
  const UserFiles files{dir_.file("alice")};
  for (int run = 0; run < kRunsPerCase && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto host = startExitingHost("alice");
    if (signsOut) {
      ASSERT_TRUE(files.waitUntilWritten("alice"));
    }
    if (peer) {
      host->write("call bob");
      ASSERT_TRUE(awaitLine(*peer, "onReceivingCall alice"));
      peer->write("answer");
      expectLine(*host, "onCallAnswered", "onCallAnswered 5");
    }
    host->write("quit");
    EXPECT_EQ(0, host->stop(0)) << seenLines(*host);
    if (signsOut) {
      EXPECT_EQ("", files.loginId());
      EXPECT_FALSE(std::filesystem::exists(files.receivedIds()));
      EXPECT_FALSE(std::filesystem::exists(files.requestIds()));
    }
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
                                           ExitCase{"SignOutFromStaticInCall", "static-destroy", true},
                                           ExitCase{"SignOutThenReturn", "sign-out", false},
                                           ExitCase{"SignOutInCallThenReturn", "sign-out", true}),
                         [](const ::testing::TestParamInfo<ExitCase>& param) { return param.param.name; });

}  // namespace
}  // namespace doridoraz
