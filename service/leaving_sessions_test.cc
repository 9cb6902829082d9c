#include "service/leaving_sessions.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

// A session's messages reach the engine only while a leave of its channel runs; those of any other session, and a
// message without a session id, never do.
TEST(LeavingSessionsTest, HandsOnToTheEngineOnlyWhileTheSessionsLeaveRuns) {
  LeavingSessions leaving;
  std::vector<std::string> handed;
  auto hand = [&](const std::string& sessionId, const std::string& what) {
    return leaving.whileLeaving(sessionId, [&] { handed.push_back(what); });
  };
  EXPECT_FALSE(hand("S1", "before the leave"));
  leaving.began("S1");
  leaving.began("");
  EXPECT_TRUE(hand("S1", "during the leave"));
  EXPECT_FALSE(hand("S2", "another session's"));
  EXPECT_FALSE(hand("", "one without a session"));
  leaving.ended("S1");
  leaving.ended("");
  EXPECT_FALSE(hand("S1", "after the leave"));
  EXPECT_EQ(std::vector<std::string>{"during the leave"}, handed);
}

// A channel joined again under the same session id and left again: each leave counts until it has returned.
TEST(LeavingSessionsTest, EachLeaveOfASessionCountsUntilItHasReturned) {
  LeavingSessions leaving;
  int handed = 0;
  leaving.began("S1");
  leaving.began("S1");
  leaving.ended("S1");
  EXPECT_TRUE(leaving.whileLeaving("S1", [&] { ++handed; }));
  leaving.ended("S1");
  EXPECT_FALSE(leaving.whileLeaving("S1", [&] { ++handed; }));
  EXPECT_EQ(1, handed);
}

// The end of a leave waits for a message being handed to the engine, so that nothing of the ended session reaches
// the engine once a newer conversation may have joined.
TEST(LeavingSessionsTest, TheLeavesEndWaitsForAHandOverUnderWay) {
  LeavingSessions leaving;
  leaving.began("S1");
  ThreadTrace order;
  std::promise<void> handing;
  std::promise<void> release;
  std::thread handOver([&] {
    EXPECT_TRUE(leaving.whileLeaving("S1", [&] {
      handing.set_value();
      release.get_future().wait();
      order.add("handed over");
    }));
  });
  handing.get_future().wait();
  std::thread leave([&] {
    leaving.ended("S1");
    order.add("left");
  });
  // A leave that begins meanwhile does not wait for the hand-over.
  leaving.began("S2");
  release.set_value();
  handOver.join();
  leave.join();
  EXPECT_EQ((std::vector<std::string>{"handed over", "left"}), order.entries());
}

}  // namespace
}  // namespace doridoraz
