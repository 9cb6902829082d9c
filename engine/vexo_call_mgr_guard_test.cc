#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/vexo_call_mgr.h"
#include "testing/engine/vexo_call_mgr_test_support.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using VexoCallMgrTest = VexoCallMgrTestBase;

constexpr const char* kGuardStarted = "VexoCallMgr::Timer thread start, m_status 4";
constexpr const char* kGuardEnded = "VexoCallMgr::Timer thread stop, m_status 0";

VexoCallMgrOptions timeoutOf(std::chrono::milliseconds timeout) {
  VexoCallMgrOptions options;
  options.callTimeout = timeout;
  return options;
}

// A wait that only a stop can end within any test's life.
VexoCallMgrOptions waitsForAnHour() { return timeoutOf(1h); }

VexoCallDevicesInfo devicesIn(const std::string& channelId) {
  VexoCallDevicesInfo info;
  info.channelId = channelId;
  info.devices = {{"dev-a", "key-a"}};
  return info;
}

std::string answeredBy(const std::string& calleeId) {
  return R"({"api": "answered", "data": {"channelId": "ch-1", "callId": "call-1", "callResult": 1,
             "calleeUserInfo": {"userId": ")" +
         calleeId + R"("}}})";
}

TEST_F(VexoCallMgrTest, UnansweredCallTimesOutOnceNamingItsChannelAndCallee) {
  VexoCallMgr& manager = makeManager(timeoutOf(10ms));
  ASSERT_EQ(0, manager.call("ch-1", "bob", "", 0, "chat", ""));
  ASSERT_TRUE(handler_.waitForCalls(1));
  ASSERT_TRUE(waitForLogLines(kGuardEnded, 1));
  manager_.reset();
  EXPECT_EQ(std::vector<std::string>{"onCallTimeout(ch-1|bob)"}, handler_.calls());
  EXPECT_EQ(1u, logLineCount(kGuardStarted));
}

TEST_F(VexoCallMgrTest, ZeroSecondTimeoutReportsAtOnce) {
  VexoCallMgr& manager = makeManager(waitsForAnHour());
  manager.setCallTimeout(0);
  ASSERT_EQ(0, manager.call("ch-1", "bob", "", 0, "chat", ""));
  ASSERT_TRUE(handler_.waitForCalls(1));
  EXPECT_EQ(std::vector<std::string>{"onCallTimeout(ch-1|bob)"}, handler_.calls());
}

TEST_F(VexoCallMgrTest, OnlyTheLatestCallTimesOut) {
  VexoCallMgr& manager = makeManager(waitsForAnHour());
  ASSERT_EQ(0, manager.call("ch-a", "amy", "", 0, "chat", ""));
  // The guard reads its time-out as it starts, before this line: the first call keeps waiting an hour.
  ASSERT_TRUE(waitForLogLines(kGuardStarted, 1));
  manager.setCallTimeout(0);
  ASSERT_EQ(0, manager.call("ch-b", "ben", "", 0, "chat", ""));
  ASSERT_TRUE(handler_.waitForCalls(1));
  manager_.reset();
  EXPECT_EQ(std::vector<std::string>{"onCallTimeout(ch-b|ben)"}, handler_.calls());
  EXPECT_EQ(2u, logLineCount(kGuardEnded));
}

TEST_F(VexoCallMgrTest, DeviceCallTimesOutNamingNoUser) {
  VexoCallMgr& manager = makeManager(timeoutOf(0ms));
  ASSERT_EQ(0, manager.call("ch-1", "bob", "", 0, "chat", ""));
  ASSERT_TRUE(handler_.waitForCalls(1));
  // Not the callee of the call before.
  ASSERT_EQ(0, manager.callDevices(devicesIn("ch-d")));
  ASSERT_TRUE(handler_.waitForCalls(2));
  EXPECT_EQ((std::vector<std::string>{"onCallTimeout(ch-1|bob)", "onCallTimeout(ch-d|)"}), handler_.calls());
}

// Each of these ends the guard's wait and joins its thread before it returns, and no time-out follows: a
// request, or a received message.
struct StopCase {
  const char* name;
  std::function<void(VexoCallMgr&)> request;
  std::string received;
};

TEST_F(VexoCallMgrTest, StoppedGuardEndsBeforeTheStopReturnsAndNeverReports) {
  const StopCase cases[] = {
      {"cancelCall", [](VexoCallMgr& m) { m.cancelCall("ch-1", "bob", ""); }, ""},
      {"cancelCallDevices", [](VexoCallMgr& m) { m.cancelCallDevices(devicesIn("ch-1")); }, ""},
      {"answered by the callee", nullptr, answeredBy("bob")},
      {"answered by another callee", nullptr, answeredBy("carol")},
      {"call refused", nullptr, R"({"api": "call", "errorCode": 4001, "data": {"channelId": "ch-1"}})"},
  };
  size_t ended = 0;
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    VexoCallMgr& manager = makeManager(waitsForAnHour());
    ASSERT_EQ(0, manager.call("ch-1", "bob", "", 0, "chat", ""));
    if (c.request) {
      c.request(manager);
    } else {
      receiveText(c.received);
    }
    EXPECT_EQ(++ended, logLineCount(kGuardEnded));
  }
  manager_.reset();
  EXPECT_EQ(ended, logLineCount(kGuardEnded));
  for (const std::string& call : handler_.calls()) {
    EXPECT_EQ(std::string::npos, call.find("onCallTimeout")) << call;
  }
}

TEST_F(VexoCallMgrTest, AnswerEndsTheGuardAlsoWithoutHandler) {
  VexoCallMgr& manager = makeManager(waitsForAnHour());
  ASSERT_EQ(0, manager.unRegisterHandler());
  ASSERT_EQ(0, manager.call("ch-1", "bob", "", 0, "chat", ""));
  receiveText(answeredBy("bob"));
  EXPECT_EQ(1u, logLineCount(kGuardEnded));
  // A refused call does not: without a handler nobody would hear of it.
  ASSERT_EQ(0, manager.call("ch-1", "bob", "", 0, "chat", ""));
  receiveText(R"({"api": "call", "errorCode": 4001, "data": {"channelId": "ch-1"}})");
  EXPECT_EQ(1u, logLineCount(kGuardEnded));
}

TEST_F(VexoCallMgrTest, GuardWaitsOnThroughRequestsAndAnswersThatDoNotEndTheCall) {
  VexoCallMgr& manager = makeManager(waitsForAnHour());
  ASSERT_EQ(0, manager.call("ch-1", "bob", "", 0, "chat", ""));
  ASSERT_TRUE(waitForLogLines(kGuardStarted, 1));
  ASSERT_EQ(0, manager.callPstn("ch-1", "13800000000", "4000", "carol", ""));
  ASSERT_EQ(0, manager.cancelCallPstn("ch-1", "13800000000", "4000", "carol", ""));
  ASSERT_EQ(0, manager.kick("ch-1", "bob", ""));
  ASSERT_EQ(0, manager.invite("ch-1", "dave", "", 0, ""));
  ASSERT_EQ(0, manager.answer("ch-1", "call-9", "erin", 1, ""));
  receiveText(R"({"api": "call", "errorCode": 0, "data": {"channelId": "ch-1"}})");
  receiveText(R"({"api": "ringing", "data": {"channelId": "ch-1"}})");
  EXPECT_EQ(0u, logLineCount(kGuardEnded));
  EXPECT_EQ(1u, logLineCount(kGuardStarted));
  // Destroying the manager ends the wait without a report.
  manager_.reset();
  EXPECT_EQ(1u, logLineCount(kGuardEnded));
  EXPECT_EQ((std::vector<std::string>{"onCall(ch-1|||0||)", "onRinging(ch-1||||)"}), handler_.calls());
}

TEST_F(VexoCallMgrTest, KickOfTheGuardedCalleeLeavesTheTimeOutWithoutAUser) {
  const struct {
    const char* kicked;
    const char* report;
  } cases[] = {{"bob", "onCallTimeout(ch-1|)"}, {"carol", "onCallTimeout(ch-1|bob)"}};
  size_t reports = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kicked);
    // The guard thread waits at a gate until the kick is done, then starts its wait with a time-out of 0.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    VexoCallMgrOptions options;
    options.startGuardThread = [opened](std::function<void()> body) {
      return std::thread([opened, body = std::move(body)] {
        opened.wait();
        body();
      });
    };
    VexoCallMgr& manager = makeManager(std::move(options));
    manager.setCallTimeout(0);
    ASSERT_EQ(0, manager.call("ch-1", "bob", "", 0, "chat", ""));
    ASSERT_EQ(0, manager.kick("ch-1", c.kicked, ""));
    gate.set_value();
    ASSERT_TRUE(handler_.waitForCalls(++reports));
    EXPECT_EQ(c.report, handler_.calls().back());
  }
}

TEST_F(VexoCallMgrTest, GuardWithoutHandlerEndsSilently) {
  VexoCallMgr& manager = makeManager(timeoutOf(0ms));
  ASSERT_EQ(0, manager.unRegisterHandler());
  ASSERT_EQ(0, manager.call("ch-1", "bob", "", 0, "chat", ""));
  ASSERT_TRUE(waitForLogLines(kGuardEnded, 1));
  manager_.reset();
  EXPECT_TRUE(handler_.calls().empty());
}

// The engine may end the manager from inside its time-out report (the user hangs up on it): the guard thread,
// which cannot join itself, ends by itself once the report returns and touches nothing of the manager again.
TEST_F(VexoCallMgrTest, TimeOutReportMayDestroyTheManager) {
  // The guard thread starts its wait (with a time-out of 0) only once the call is out, and says when it has ended.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> threadEnded = ended->get_future();
  VexoCallMgrOptions options = timeoutOf(0ms);
  options.startGuardThread = [opened, ended](std::function<void()> body) {
    return std::thread([opened, ended, body = std::move(body)] {
      opened.wait();
      body();
      ended->set_value();
    });
  };
  VexoCallMgr& manager = makeManager(std::move(options));
  handler_.whenTimedOut = [this](const std::string&, const std::string&) { manager_.reset(); };
  ASSERT_EQ(0, manager.call("ch-1", "bob", "", 0, "chat", ""));
  gate.set_value();
  ASSERT_EQ(std::future_status::ready, threadEnded.wait_for(kEngineTestDeadline));
  EXPECT_EQ(nullptr, manager_);
  EXPECT_EQ(std::vector<std::string>{"onCallTimeout(ch-1|bob)"}, handler_.calls());
  EXPECT_EQ(1u, logLineCount(kGuardEnded));
}

TEST_F(VexoCallMgrTest, TimeOutReportMayStartAndCancelCallsItself) {
  VexoCallMgr& manager = makeManager(timeoutOf(0ms));
  int reports = 0;
  handler_.whenTimedOut = [&](const std::string&, const std::string&) {
    // On the guard thread, from inside its report: the first report calls again, the second cancels.
    if (++reports == 1) {
      EXPECT_EQ(0, manager.call("ch-2", "carol", "", 0, "chat", ""));
    } else if (reports == 2) {
      EXPECT_EQ(0, manager.cancelCall("ch-2", "carol", ""));
    }
  };
  ASSERT_EQ(0, manager.call("ch-1", "bob", "", 0, "chat", ""));
  ASSERT_TRUE(handler_.waitForCalls(2));
  ASSERT_TRUE(waitForLogLines(kGuardEnded, 2));
  // A later call from outside joins the thread that ended inside its report.
  ASSERT_EQ(0, manager.call("ch-3", "dave", "", 0, "chat", ""));
  ASSERT_TRUE(handler_.waitForCalls(3));
  manager_.reset();
  EXPECT_EQ(
      (std::vector<std::string>{"onCallTimeout(ch-1|bob)", "onCallTimeout(ch-2|carol)", "onCallTimeout(ch-3|dave)"}),
      handler_.calls());
  std::vector<std::string> apis;
  for (const SentSignalingMessage& message : sent()) {
    apis.push_back(message.api + ":" + message.channelId);
  }
  // The guard starts before its call goes out, so with no time-out the report's own call may go out first.
  std::sort(apis.begin(), apis.end());
  EXPECT_EQ((std::vector<std::string>{"call:ch-1", "call:ch-2", "call:ch-3", "cancelCall:ch-2"}), apis);
}

TEST_F(VexoCallMgrTest, DestroyingTheManagerEndsAWaitingGuardWithoutAReport) {
  VexoCallMgr& manager = makeManager(waitsForAnHour());
  ASSERT_EQ(0, manager.call("ch-1", "bob", "", 0, "chat", ""));
  ASSERT_TRUE(waitForLogLines(kGuardStarted, 1));
  manager_.reset();
  EXPECT_EQ(1u, logLineCount(kGuardEnded));
  EXPECT_TRUE(handler_.calls().empty());
}

TEST_F(VexoCallMgrTest, ConcurrentStartsAndStopsLeaveNoGuardBehind) {
  VexoCallMgr& manager = makeManager(timeoutOf(1ms));
  std::thread requests([&] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(0, manager.call("ch-1", "bob", "", 0, "chat", ""));
      if (i % 3 == 0) {
        EXPECT_EQ(0, manager.cancelCall("ch-1", "bob", ""));
      }
    }
  });
  // Received messages come on their own thread, as the bridge delivers them.
  for (int i = 0; i < 200; ++i) {
    receiveText(i % 2 == 0 ? answeredBy("bob")
                           : R"({"api": "call", "errorCode": 1, "data": {"calleeUserInfo": {"userId": "bob"}}})");
  }
  requests.join();
  manager_.reset();
  // One guard thread per call, each of which ran and ended.
  EXPECT_EQ(200u, logLineCount("VexoCallMgr::Timer thread start"));
  EXPECT_EQ(200u, logLineCount(kGuardEnded));
  const size_t calls = handler_.calls().size();
  EXPECT_GE(calls, 200u);
}

// A guard thread that has ended after its report leaves nothing to join, even when the manager is never deleted
// because the process exits first; the thread sanitizer reports a thread left so.
TEST_F(VexoCallMgrTest, EndedGuardLeavesNoThreadBehindWhenTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        VexoCallMgr& manager = makeManager(timeoutOf(0ms));
        const size_t threads = processThreadCount();
        (void)manager.call("ch-1", "bob", "", 0, "chat", "");
        if (!waitForLogLines(kGuardEnded, 1) || !waitForProcessThreadCount(threads)) {
          ::_exit(2);
        }
        // The exit destroys no fixture.
        testing::Mock::AllowLeak(&events_);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace doridoraz
