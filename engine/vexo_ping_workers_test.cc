/*
 * Drives VexoPingWorkers against a local UDP echo peer, with loopback allowed and a short tail
 * limit. The tests check that a reason's worker runs and reports its own test, and that a busy
 * worker refuses a request while the others accept. They also check that empty lists and unknown
 * reasons are refused, and that destruction or quitAll stops the workers without reports.
 */
#include "engine/vexo_ping_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/vexo_log.h"
#include "engine/vexo_ping_host.h"
#include "engine/vexo_ping_targets.h"
#include "testing/engine/vexo_ping_test_echo_peer.h"

namespace doridoraz {
namespace {

using Reason = VEXO_PINGTEST_TURN_REASON;

class VexoPingWorkersTest : public testing::Test {
 protected:
  void SetUp() override { VexoSetConsoleLogSwitch(false); }

  // The relay test of one relay whose echo service is the peer.
  static VexoTestSpeedResults relayRequest(const UdpEchoPeer& peer, int32_t packets = 2) {
    VexoTestSpeedResults request;
    request.items.push_back(vexoRelaySpeedTestItem("turn:127.0.0.1:3478", peer.port()));
    request.items.back().packetsCount = packets;
    return request;
  }

  RecordingPingCallback callback_;
};

TEST_F(VexoPingWorkersTest, RunsARelayTestOnTheReasonsWorkerAndReportsItAsOneOfItsOwn) {
  UdpEchoPeer peer;
  VexoPingWorkers workers(&callback_, 3, std::chrono::milliseconds(10), kLoopbackAllowed);
  ASSERT_TRUE(workers.start(Reason::kAfterJoin, relayRequest(peer), 10));
  ASSERT_TRUE(callback_.waitForReports(1));
  const VexoTestSpeedResults report = callback_.reports()[0];
  EXPECT_EQ(1, report.reason);
  // The interval given to start (10) does not come back in the report, which keeps 0.
  EXPECT_EQ(0, report.interval);
  ASSERT_EQ(1u, report.items.size());
  EXPECT_EQ("127.0.0.1", report.items[0].ip);
  EXPECT_EQ("TURNSPEED", report.items[0].set);
  // The peer echoes each datagram, so none of the two is counted as lost.
  EXPECT_EQ(0, report.items[0].loss);
  EXPECT_TRUE(isVexoTurnSpeedResult(report));
}

TEST_F(VexoPingWorkersTest, DropsARequestForABusyWorkerButNotForTheOthers) {
  UdpEchoPeer peer;
  VexoPingWorkers workers(&callback_, 3, std::chrono::milliseconds(10), kLoopbackAllowed);
  // Three datagrams 30 ms apart keep the kAfterJoin worker busy long enough for the next start to
  // find it running.
  ASSERT_TRUE(workers.start(Reason::kAfterJoin, relayRequest(peer, 3), 30));
  EXPECT_FALSE(workers.start(Reason::kAfterJoin, relayRequest(peer), 10));
  EXPECT_TRUE(workers.start(Reason::kAfterConnectionFailure, relayRequest(peer), 10));
  EXPECT_TRUE(workers.start(Reason::kServerRequest, relayRequest(peer), 10));
  ASSERT_TRUE(callback_.waitForReports(3));
  std::vector<int32_t> reasons;
  for (const auto& report : callback_.reports()) {
    reasons.push_back(report.reason);
  }
  // Reports arrive in whatever order the workers finish, so the reasons are sorted before they are
  // compared.
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), reasons);
}

TEST_F(VexoPingWorkersTest, RefusesAnEmptyListAndAnUnknownReason) {
  UdpEchoPeer peer;
  VexoPingWorkers workers(&callback_, 3, std::chrono::milliseconds(10), kLoopbackAllowed);
  EXPECT_FALSE(workers.start(Reason::kAfterJoin, VexoTestSpeedResults{}, 10));
  // 3 and -1 fall outside the three workers, so worker() gives null and start refuses the request.
  EXPECT_FALSE(workers.start(static_cast<Reason>(3), relayRequest(peer), 10));
  EXPECT_FALSE(workers.start(static_cast<Reason>(-1), relayRequest(peer), 10));
  EXPECT_EQ(nullptr, workers.worker(static_cast<Reason>(3)));
}

TEST_F(VexoPingWorkersTest, GoingAwayStopsEveryRunningTestWithoutAReport) {
  UdpEchoPeer peer;
  const auto start = std::chrono::steady_clock::now();
  {
    VexoPingWorkers workers(&callback_, 3, std::chrono::milliseconds(10), kLoopbackAllowed);
    // The most datagrams with the longest pause between them: each test would run for most of a minute.
    for (Reason reason : {Reason::kServerRequest, Reason::kAfterJoin, Reason::kAfterConnectionFailure}) {
      ASSERT_TRUE(workers.start(reason, relayRequest(peer, kVexoPingMaxPackets), kVexoPingMaxInterval));
    }
    // Waiting until the peer has seen three datagrams makes sure the tests have begun sending
    // before the scope ends and the workers go away.
    ASSERT_TRUE(peer.waitForDatagrams(3));
  }
  // Ten seconds is far below the run time of even one such test, so passing shows the destructor
  // cut the tests short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(callback_.reports().empty());
}

TEST_F(VexoPingWorkersTest, AfterQuitAllNoTestStarts) {
  UdpEchoPeer peer;
  VexoPingWorkers workers(&callback_, 3, std::chrono::milliseconds(10), kLoopbackAllowed);
  workers.quitAll();
  // quitAll leaves the workers in place but stopped, so start answers false for each of them.
  EXPECT_FALSE(workers.start(Reason::kServerRequest, relayRequest(peer), 10));
  EXPECT_FALSE(workers.start(Reason::kAfterJoin, relayRequest(peer), 10));
}

}  // namespace
}  // namespace doridoraz
