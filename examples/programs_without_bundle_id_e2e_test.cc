// Two host programs of one user without a bundle id, each a copy of the default root host in a folder of its own with
// no Info.plist, against the service emulator, with one home folder and no $XDG_DATA_HOME, each with a monitoring
// gateway double of its own: alpha (user alice) runs first, its gateway out of reach, so that its records wait; beta
// (user carol) runs after it, alone; then both run side by side, alpha's gateway within reach, for users of their own
// (dave and erin), so that what each writes and sends in that run is told apart from what waited. The programs are
// started by the system, through the dynamic loader run as a program, or alpha first by the system and then through
// the loader, which makes it no other program.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "examples/applications_test_fixture.h"
#include "testing/test_deadline.h"
#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

// The number of records received by gateway that tell of user.
size_t recordsOf(const LocalGateway& gateway, const std::string& user) {
  size_t count = 0;
  for (const Json::Value& record : receivedRecords(gateway)) {
    count += recordTellsOf(gateway, record, user) ? 1 : 0;
  }
  return count;
}

// How the runs of the programs are started: alpha's first run, and every other run.
struct StartCase {
  const char* name;
  ProgramStart alphaFirst;
  ProgramStart later;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class ProgramsWithoutABundleIdTest : public ApplicationsOfOneUserTest,
                                     public ::testing::WithParamInterface<StartCase> {};

TEST_P(ProgramsWithoutABundleIdTest, EachKeepsItsOwnFilesAndSendsOnlyItsOwnRecords) {
  const StartCase& c = GetParam();
  auto alphaGateway = LocalGateway::start();
  auto betaGateway = LocalGateway::start();
  ASSERT_TRUE(alphaGateway.ok() && betaGateway.ok());
  Application alpha = install("alpha", std::nullopt, kUnreachableGateway);
  const Application beta = install("beta", std::nullopt, (*betaGateway)->baseUrl());
  ASSERT_NE(alpha.root, beta.root);

  // alpha alone, its gateway out of reach: its records wait in its root.
  {
    auto host = start(alpha, "alice", std::nullopt, c.alphaFirst);
    EXPECT_TRUE(waitUntilHolds([&] { return alpha.loginId() == "alice" && alpha.hasReceivedIds(); }, kTestDeadline));
    host->write("quit");
    EXPECT_EQ(0, host->stop(0)) << seenLines(*host);
  }
  const int64_t alphaWaiting = alpha.waitingRecords();
  ASSERT_GT(alphaWaiting, 0) << "alpha's records wait in its root";

  // beta alone, after it: its own root, its own records at its own gateway, none of alpha's.
  {
    auto host = start(beta, "carol", std::nullopt, c.later);
    EXPECT_TRUE(waitUntilHolds([&] { return beta.loginId() == "carol" && beta.hasReceivedIds(); }, kTestDeadline));
    EXPECT_EQ("upload asked", host->command("upload"));
    EXPECT_TRUE(waitUntilHolds([&] { return recordsOf(**betaGateway, "carol") > 0; }, kTestDeadline))
        << "beta's records reach its gateway";
    host->write("quit");
    EXPECT_EQ(0, host->stop(0)) << seenLines(*host);
  }
  EXPECT_EQ(alphaWaiting, alpha.waitingRecords()) << "alpha's records still wait in its root, sent by no one";
  EXPECT_EQ(0u, recordsOf(**betaGateway, "alice"));

  // Side by side, alpha's gateway within reach, each for another user: neither is refused its root, each keeps its
  // user defaults and received-message ids, and alpha sends the records of alice that waited to its own gateway.
  setGateway(alpha, (*alphaGateway)->baseUrl());
  auto alphaHost = start(alpha, "dave", std::nullopt, c.later);
  auto betaHost = start(beta, "erin", std::nullopt, c.later);
  EXPECT_TRUE(waitUntilHolds(
      [&] {
        return alpha.loginId() == "dave" && alpha.hasReceivedIds() && beta.loginId() == "erin" && beta.hasReceivedIds();
      },
      kTestDeadline))
      << "alpha's user: " << alpha.loginId() << ", beta's: " << beta.loginId();
  EXPECT_EQ("upload asked", alphaHost->command("upload"));
  EXPECT_EQ("upload asked", betaHost->command("upload"));
  EXPECT_TRUE(waitUntilHolds(
      [&] { return recordsOf(**alphaGateway, "alice") > 0 && recordsOf(**betaGateway, "erin") > 0; }, kTestDeadline))
      << "each program's records reach its own gateway";
  for (ChildProgram* host : {alphaHost.get(), betaHost.get()}) {
    host->write("quit");
    EXPECT_EQ(0, host->stop(0)) << seenLines(*host);
  }

  // Neither gateway received a record of the other program's users.
  for (const char* user : {"carol", "erin"}) {
    EXPECT_EQ(0u, recordsOf(**alphaGateway, user)) << user;
  }
  for (const char* user : {"alice", "dave"}) {
    EXPECT_EQ(0u, recordsOf(**betaGateway, user)) << user;
  }
  // The folder that every program without a bundle id shared before is neither made nor used.
  EXPECT_FALSE(std::filesystem::exists(base_ + "/without-bundle-id"));
}

INSTANTIATE_TEST_SUITE_P(Starts, ProgramsWithoutABundleIdTest,
                         ::testing::Values(StartCase{"by_the_system", ProgramStart::kDirectly, ProgramStart::kDirectly},
                                           StartCase{"through_the_dynamic_loader", ProgramStart::kThroughDynamicLoader,
                                                     ProgramStart::kThroughDynamicLoader},
                                           StartCase{"alpha_first_by_the_system_then_through_the_dynamic_loader",
                                                     ProgramStart::kDirectly, ProgramStart::kThroughDynamicLoader}),
                         [](const ::testing::TestParamInfo<StartCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace doridoraz
