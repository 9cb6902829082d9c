#include "service/ended_sign_ins.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

EndedSignIns::Identity identityOf(const std::string& userId) { return EndedSignIns::Identity{nullptr, userId, ""}; }

std::string speaksFor(const EndedSignIns& ended) {
  const std::optional<EndedSignIns::Identity> identity = ended.engineSpeaksFor();
  return identity ? identity->userId : "(current)";
}

// The teardowns run in turn: the engine speaks for the oldest ended sign-in whose teardown has not returned, and a
// second sign-out of a sign-in keeps the identity of the first, taken while its ids were still stored.
TEST(EndedSignInsTest, TheEngineSpeaksForTheOldestSignInStillBeingTornDown) {
  EndedSignIns ended;
  EXPECT_EQ("(current)", speaksFor(ended));
  ended.ended(1, identityOf("alice"));
  ended.ended(2, identityOf("carol"));
  ended.ended(1, identityOf(""));
  EXPECT_EQ("alice", speaksFor(ended));
  ended.tornDown(1);
  EXPECT_EQ("carol", speaksFor(ended));
  ended.tornDown(2);
  EXPECT_EQ("(current)", speaksFor(ended));
}

TEST(EndedSignInsTest, HandsOnToTheEngineOnlyUntilTheTeardownHasReturned) {
  EndedSignIns ended;
  std::vector<std::string> handed;
  ended.whileTearingDown(1, [&] { handed.push_back("before the sign-out"); });
  ended.ended(1, identityOf("alice"));
  ended.whileTearingDown(1, [&] { handed.push_back("during the teardown"); });
  ended.whileTearingDown(2, [&] { handed.push_back("another sign-in's"); });
  ended.tornDown(1);
  ended.whileTearingDown(1, [&] { handed.push_back("after the teardown"); });
  EXPECT_EQ(std::vector<std::string>{"during the teardown"}, handed);
}

// The end of a teardown waits for what is being handed to the engine, so that nothing of the ended sign-in reaches
// an engine set up after it. The hand-over is released only once the teardown is seen waiting for it: a teardown
// that returns first has not waited.
TEST(EndedSignInsTest, TheTeardownsEndWaitsForAHandOverUnderWay) {
  EndedSignIns ended;
  ended.ended(1, identityOf("alice"));
  ThreadTrace order;
  std::promise<void> handing;
  std::promise<void> release;
  std::thread handOver([&] {
    ended.whileTearingDown(1, [&] {
      handing.set_value();
      release.get_future().wait();
      order.add("handed over");
    });
  });
  handing.get_future().wait();
  EXPECT_EQ(0u, ended.teardownsWaiting());
  std::thread teardown([&] {
    ended.tornDown(1);
    order.add("torn down");
  });
  EXPECT_TRUE(waitUntilHolds([&] { return ended.teardownsWaiting() == 1 || !order.entries().empty(); }));
  EXPECT_EQ(std::vector<std::string>{}, order.entries()) << "the teardown returned during a hand-over";
  EXPECT_EQ(1u, ended.teardownsWaiting());
  EXPECT_EQ("alice", speaksFor(ended));
  release.set_value();
  handOver.join();
  teardown.join();
  EXPECT_EQ((std::vector<std::string>{"handed over", "torn down"}), order.entries());
  EXPECT_EQ(0u, ended.teardownsWaiting());
  EXPECT_EQ("(current)", speaksFor(ended));
}

}  // namespace
}  // namespace doridoraz
