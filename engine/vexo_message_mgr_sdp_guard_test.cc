#include <json/value.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testing/engine/vexo_message_mgr_test_support.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGuardStart = "VexoMessageMgr timer thread start";
constexpr const char* kGuardStop = "VexoMessageMgr timer thread stop";
constexpr const char* kTimeoutReport = "sdpCandidates timeout answer  []";

// Long enough that a guard which should have been stopped is sure to report first if the stop failed; the
// tests never wait it out when the manager works.
constexpr auto kLongGuard = 2s;
// Short enough that the tests expecting a report wait only for it.
constexpr auto kShortGuard = 30ms;

Json::Value answerData(const char* channelId) {
  Json::Value data;
  data["channelId"] = channelId;
  data["sdpInfo"]["sdp"] = "v=0 answer";
  data["sdpInfo"]["type"] = "answer";
  return data;
}

TEST_F(VexoMessageMgrTest, GuardReportsTimeoutOnItsOwnThreadWhenNoAnswerComes) {
  makeManager(guardTimeout(kShortGuard));
  const auto sentAt = std::chrono::steady_clock::now();
  ASSERT_EQ(0, mgr_->sendSdpCandidate("c1", {"v=0", true}, {{"audio", 0, "cand"}}));
  ASSERT_EQ(1u, sent().size());
  EXPECT_EQ("sdpCandidate", sent()[0].api);

  ASSERT_TRUE(handler_.waitForCalls(1));
  ASSERT_TRUE(waitForLogLines(kGuardStop, 1));
  const auto calls = handler_.calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(kTimeoutReport, calls[0].text);
  EXPECT_NE(std::this_thread::get_id(), calls[0].thread);
  EXPECT_GE(calls[0].at - sentAt, kShortGuard);
  EXPECT_EQ(1u, logLineCount("ERROR: [VEXO] VexoMessageMgr timer thread start, m_status 3\n"));
}

TEST_F(VexoMessageMgrTest, RemoteSdpEndsTheGuardAndACandidateDoesNot) {
  struct Case {
    const char* api;
    bool endsGuard;
  };
  for (const Case& c : {Case{"sdpCandidate", true}, Case{"sdp", true}, Case{"candidate", false}}) {
    SCOPED_TRACE(c.api);
    handler_.clear();
    // A guard that keeps running must report in a short while; one that ends must have had time to report.
    makeManager(guardTimeout(c.endsGuard ? kLongGuard : 300ms));
    ASSERT_EQ(0, mgr_->sendSdpCandidate("c1", {"v=0", true}, {}));
    Json::Value data = answerData("c1");
    data["candidateInfo"]["id"] = "audio";
    channel_.recvMessage("quillrun", receivedText(c.api, data));

    if (c.endsGuard) {
      ASSERT_TRUE(waitForLogLines(kGuardStop, logLineCount(kGuardStart)));
      EXPECT_EQ(1u, handler_.calls().size());  // only the remote SDP itself
    } else {
      ASSERT_TRUE(handler_.waitForCalls(2));
      EXPECT_EQ(kTimeoutReport, handler_.texts().back());
    }
    mgr_.reset();
  }
}

TEST_F(VexoMessageMgrTest, NewOfferEndsTheFirstWaitAndOnlyTheSecondReports) {
  makeManager(guardTimeout(300ms));
  ASSERT_EQ(0, mgr_->sendSdpCandidate("c1", {"v=0", true}, {}));
  const auto secondAt = std::chrono::steady_clock::now();
  ASSERT_EQ(0, mgr_->sendSdpCandidate("c1", {"v=1", true}, {}));

  ASSERT_TRUE(waitForLogLines(kGuardStop, 2));
  const auto calls = handler_.calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(kTimeoutReport, calls[0].text);
  EXPECT_GE(calls[0].at - secondAt, 300ms);
  EXPECT_EQ(2u, logLineCount(kGuardStart));
}

TEST_F(VexoMessageMgrTest, DismissTimerEndsTheWaitWithoutAReport) {
  makeManager(guardTimeout(kLongGuard));
  ASSERT_EQ(0, mgr_->sendSdpCandidate("c1", {"v=0", true}, {}));
  mgr_->dismissTimer();
  ASSERT_TRUE(waitForLogLines(kGuardStop, 1));
  EXPECT_TRUE(handler_.calls().empty());
}

TEST_F(VexoMessageMgrTest, DismissTimerWithoutAGuardChangesNothing) {
  makeManager(guardTimeout(kShortGuard));
  mgr_->dismissTimer();
  ASSERT_EQ(0, mgr_->sendSdpCandidate("c1", {"v=0", true}, {}));
  ASSERT_TRUE(handler_.waitForCalls(1));
  EXPECT_EQ(std::vector<std::string>{kTimeoutReport}, handler_.texts());
}

TEST_F(VexoMessageMgrTest, WithoutAHandlerTheOfferGoesOutAndTheGuardReportsNothing) {
  makeManager(guardTimeout(kShortGuard));
  mgr_->unRegisterHandler();
  ASSERT_EQ(0, mgr_->sendSdpCandidate("c1", {"v=0", true}, {}));
  EXPECT_EQ(1u, sent().size());
  ASSERT_TRUE(waitForLogLines(kGuardStop, 1));
  EXPECT_TRUE(handler_.calls().empty());
}

TEST_F(VexoMessageMgrTest, WithoutAHandlerARemoteAnswerLeavesTheGuardRunning) {
  makeManager(guardTimeout(300ms));
  mgr_->unRegisterHandler();
  ASSERT_EQ(0, mgr_->sendSdpCandidate("c1", {"v=0", true}, {}));
  EXPECT_EQ(VexoMessageMgr::kOk, mgr_->receiveMessage(parsedMessage(receivedText("sdpCandidate", answerData("c1")))));
  // The guard still waits; a handler registered now hears its time-out.
  mgr_->registerHandler(&handler_);
  ASSERT_TRUE(handler_.waitForCalls(1));
  EXPECT_EQ(std::vector<std::string>{kTimeoutReport}, handler_.texts());
}

TEST_F(VexoMessageMgrTest, DestroyingTheManagerEndsAWaitingGuard) {
  makeManager(guardTimeout(kEngineTestDeadline));
  ASSERT_EQ(0, mgr_->sendSdpCandidate("c1", {"v=0", true}, {}));
  ASSERT_TRUE(waitForLogLines(kGuardStart, 1));
  const auto destroyedFrom = std::chrono::steady_clock::now();
  mgr_.reset();  // returns only once the guard's thread has ended
  EXPECT_LT(std::chrono::steady_clock::now() - destroyedFrom, kEngineTestDeadline / 2);
  EXPECT_EQ(1u, logLineCount(kGuardStop));
  EXPECT_TRUE(handler_.calls().empty());
}

TEST_F(VexoMessageMgrTest, GuardThatCannotStartSendsNothing) {
  VexoMessageMgrOptions options;
  options.startGuardThread = [](std::thread&, std::function<void()>) { return false; };
  makeManager(std::move(options));
  EXPECT_EQ(VexoMessageMgr::kGuardNotStarted, mgr_->sendSdpCandidate("c1", {"v=0", true}, {{"audio", 0, "c"}}));
  EXPECT_TRUE(sent().empty());
  // Other messages are not held up by it.
  EXPECT_EQ(0, mgr_->sendSdp("c1", "v=0", true));
  EXPECT_EQ(1u, sent().size());
}

TEST_F(VexoMessageMgrTest, GuardReportThatSendsANewOfferIsRefusedInsteadOfHanging) {
  makeManager(guardTimeout(kShortGuard));
  std::promise<int32_t> restart;
  handler_.onSdpCandidates = [&] { restart.set_value(mgr_->sendSdpCandidate("c1", {"v=1", true}, {})); };
  ASSERT_EQ(0, mgr_->sendSdpCandidate("c1", {"v=0", true}, {}));
  auto result = restart.get_future();
  ASSERT_EQ(std::future_status::ready, result.wait_for(kEngineTestDeadline));
  EXPECT_EQ(VexoMessageMgr::kGuardNotStarted, result.get());
  EXPECT_EQ(1u, sent().size());
}

// A guard whose thread has ended leaves nothing to join, even when the manager is never deleted because the
// process exits first (a host returning from main during a call); the thread sanitizer reports a thread left so.
TEST_F(VexoMessageMgrTest, EndedGuardLeavesNoThreadBehindWhenTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "timed out");
    EXPECT_EXIT(
        {
          makeManager(guardTimeout(answered ? kLongGuard : kShortGuard));
          const size_t threads = processThreadCount();
          (void)mgr_->sendSdpCandidate("c1", {"v=0", true}, {});
          if (answered) {
            channel_.recvMessage("quillrun", receivedText("sdp", answerData("c1")));
          }
          if (!waitForLogLines(kGuardStop, 1) || !waitForProcessThreadCount(threads)) {
            ::_exit(2);
          }
          // The exit destroys no fixture.
          testing::Mock::AllowLeak(&events_);
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace doridoraz
