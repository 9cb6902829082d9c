/*
 * Tests VexoManager, a process-wide manager that owns one media engine session and forwards
 * operations to it, against a mock engine supplied by ManagerHarness. The tests cover the
 * instance's life, the session's start and stop, and the defaults each operation answers with no
 * engine. They also cover how engine results are forwarded, how the preview gates camera calls,
 * and which joins, leaves and restarts run on the manager's loop thread rather than the caller's.
 * Trace and Signal let a test hold the loop thread or the engine inside a call. The test then
 * reads back, in order, which engine calls and kit events happened and on which thread.
 */
#include "bridge/VexoManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_simulation.h"
#include "testing/bridge/VexoManager_test_support.h"

namespace doridoraz {
namespace {

using managertest::ManagerHarness;
using managertest::MockVexoNativeEngine;
using managertest::Signal;
using managertest::Trace;
using testing::_;
using testing::DoAll;
using testing::InSequence;
using testing::Invoke;
using testing::NiceMock;
using testing::Return;
using testing::SaveArg;

// The engine call as seen by the mock, marked with the thread it came on.
std::string onThread(const std::string& call) {
  // An empty Looper thread name is taken to mean the call came off the manager's loop thread, and
  // the expected call lists below compare against these prefixed strings.
  return (Looper::currentThreadName().empty() ? "[off-loop] " : "[loop] ") + call;
}

// A second getInstance with another identity returns the existing manager. deleteInstance clears
// current() and does nothing when repeated, and a later getInstance then makes a new manager,
// stored back into harness.manager.
TEST(VexoManagerTest, GetInstanceKeepsTheFirstManagerUntilItIsDeleted) {
  ManagerHarness harness;
  managertest::RecordingKit otherKit;
  EXPECT_EQ(harness.manager, VexoManager_getInstance({"other", "", "", ""}, otherKit.protocol));
  EXPECT_EQ(harness.manager, VexoManager::current().get());
  VexoManager_deleteInstance();
  EXPECT_EQ(nullptr, VexoManager::current());
  VexoManager_deleteInstance();  // nothing to delete
  harness.manager = VexoManager_getInstance({"user-2", "", "", ""}, harness.kit.protocol);
  EXPECT_EQ(harness.manager, VexoManager::current().get());
}

// The device simulation is set before the harness builds the manager so that the engine
// configuration picks these values up. The carrier name is mapped to "china_mobile", and the
// identity fields come from the harness.
TEST(VexoManagerTest, StartsTheSessionOnceWithTheEngineConfiguration) {
  DeviceSimulation::shared().setCarrierName("中国移动");
  DeviceSimulation::shared().setMachineModel("iPhone12,1");
  DeviceSimulation::shared().setSystemVersion("17.2");
  ManagerHarness harness;
  VexoSignalingChannelConfig config;
  {
    InSequence order;  // the handler is registered before the engine is initialised
    EXPECT_CALL(harness.engine, registerHandler(harness.manager)).WillOnce(Return(0));
    // SaveArg copies the configuration handed to initialize so that its fields can be checked
    // after the start returns.
    EXPECT_CALL(harness.engine, initialize(_)).WillOnce(DoAll(SaveArg<0>(&config), Return(0)));
  }
  EXPECT_TRUE(harness.manager->startVexoSession());
  EXPECT_TRUE(harness.manager->isSessionON());
  // A second start while the session is on is refused, and because each expectation is WillOnce it
  // must not register or initialise again.
  EXPECT_FALSE(harness.manager->startVexoSession());

  EXPECT_EQ("appkey-1", config.appkey);
  EXPECT_EQ("user-1", config.userId);
  EXPECT_EQ("device-1", config.deviceId);
  EXPECT_EQ("china_mobile", config.carriers);
  EXPECT_EQ("iPhone12,1", config.model);
  EXPECT_EQ("iOS", config.platform);
  EXPECT_EQ("WiFi", config.networkType);
  EXPECT_EQ("iPhone OS", config.os);
  EXPECT_EQ("17.2", config.osVersion);
  EXPECT_EQ("", config.sdkVersion);
  EXPECT_EQ("norvel", config.serviceName);
}

// When initialize returns -1, the manager unregisters its handler, deletes the engine
// (engineDeletes becomes 1) and reports the session off. Since no engine is kept, getVersion is
// empty and a later start succeeds.
TEST(VexoManagerTest, ReleasesTheEngineWhenItRefusesToInitialise) {
  ManagerHarness harness;
  EXPECT_CALL(harness.engine, initialize(_)).WillOnce(Return(-1));
  EXPECT_CALL(harness.engine, unRegisterHandler()).Times(1);
  EXPECT_FALSE(harness.manager->startVexoSession());
  // Verifying here keeps the failed start's expectations from matching the calls made by the
  // restart at the end.
  testing::Mock::VerifyAndClearExpectations(&harness.engine);
  EXPECT_FALSE(harness.manager->isSessionON());
  EXPECT_EQ(1, harness.engineDeletes.load());
  EXPECT_EQ("", harness.manager->getVersion());  // no engine is kept
  harness.startSession();  // and the session may start again
}

// Stop is refused before any start and again after a stop. The one successful stop unregisters and
// deletes the engine, after which initMediaEngine fails for lack of an engine.
TEST(VexoManagerTest, StopsTheSessionOnlyWhenItIsOn) {
  ManagerHarness harness;
  EXPECT_FALSE(harness.manager->stopVexoSession());
  harness.startSession();
  EXPECT_CALL(harness.engine, unRegisterHandler()).Times(1);
  EXPECT_TRUE(harness.manager->stopVexoSession());
  EXPECT_EQ(1, harness.engineDeletes.load());
  EXPECT_FALSE(harness.manager->stopVexoSession());
  EXPECT_FALSE(harness.manager->initMediaEngine());
}

// Each operation runs on a manager whose session was never started. Some no-engine answers count
// as success (true, 0) and others as failure (false, -1, empty string), so each case states its
// own expected result.
TEST(VexoManagerTest, OperationsWithoutAnEngineAnswerTheirDefaults) {
  ManagerHarness harness;
  VexoManager& m = *harness.manager;
  VexoCallDevicesInfo devices;
  // name labels a failing case in the output, and operation turns each call into a bool, comparing
  // non-bool results with their default.
  struct Case {
    const char* name;
    std::function<bool()> operation;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"initMediaEngine", [&] { return m.initMediaEngine(); }, false},
      {"sendVideoFrame", [&] { return m.sendVideoFrame(nullptr, 0); }, false},
      {"setTorch", [&] { return m.setTorch(true); }, false},
      {"stopPreview", [&] { return m.stopPreview(); }, false},
      {"setVideoMinMaxBitrate", [&] { return m.setVideoMinMaxBitrate(1, 2) == -1; }, true},
      {"createChannel", [&] { return m.createChannel("biz").empty(); }, true},
      {"getVersion", [&] { return m.getVersion().empty(); }, true},
      {"joinChannelTask", [&] { return m.joinChannelTask("c1"); }, true},
      {"leaveChannel", [&] { return m.leaveChannel(""); }, true},
      {"setLocalView", [&] { return m.setLocalView(nullptr); }, true},
      {"setTransportProfile", [&] { return m.setTransportProfile(VexoTransportProfile::kTransport1); }, true},
      {"setDisplayPixel", [&] { return m.setDisplayPixel(1, 1); }, true},
      {"muteLocalAudioStream", [&] { return m.muteLocalAudioStream(true); }, true},
      {"getChannelUserList", [&] { return m.getChannelUserList("c1"); }, true},
      {"callTask", [&] { return m.callTask("c1", "bob", ""); }, true},
      {"callDevicesTask", [&] { return m.callDevicesTask(devices); }, true},
      {"answerTask", [&] { return m.answerTask("c1", "k1", "bob", 1, ""); }, true},
      {"setCaptureVideoOrientation", [&] { return m.setCaptureVideoOrientation(90) == 0; }, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.operation()) << c.name;
  }
}

// After a start, each call is forwarded with its arguments unchanged and the engine's code becomes
// the manager's answer. A negative code from setChannelProfile or callTask gives false, 1 from
// setTorch gives true, -1 from setVideoMinMaxBitrate is passed through, and createChannel's id
// becomes channelId().
TEST(VexoManagerTest, ForwardsOperationsAndReportsTheEnginesAnswer) {
  ManagerHarness harness;
  harness.startSession();
  VexoManager& m = *harness.manager;
  EXPECT_CALL(harness.engine, createChannel("biz-7")).WillOnce(Return("chan-7"));
  EXPECT_EQ("chan-7", m.createChannel("biz-7"));
  EXPECT_EQ("chan-7", m.channelId());
  EXPECT_CALL(harness.engine, setChannelProfile(VexoChannelProfile::kChat, true, false)).WillOnce(Return(-4));
  EXPECT_FALSE(m.setChannelProfile(VexoChannelProfile::kChat, true, false));
  EXPECT_CALL(harness.engine, setVideoMinMaxBitrate(500, 100)).WillOnce(Return(-1));
  EXPECT_EQ(-1, m.setVideoMinMaxBitrate(500, 100));
  EXPECT_CALL(harness.engine, setTorch(true)).WillOnce(Return(1));
  EXPECT_TRUE(m.setTorch(true));
  EXPECT_CALL(harness.engine, call("chan-7", "bob", "ext")).WillOnce(Return(-3));
  EXPECT_FALSE(m.callTask("chan-7", "bob", "ext"));
  EXPECT_CALL(harness.engine, answer("chan-7", "k1", "bob", 1, "")).WillOnce(Return(0));
  EXPECT_TRUE(m.answerTask("chan-7", "k1", "bob", 1, ""));
  // setCaptureVideoOrientation answers 0 without reaching the engine, even with a session on.
  EXPECT_CALL(harness.engine, setCaptureVideoOrientation(_)).Times(0);
  EXPECT_EQ(0, m.setCaptureVideoOrientation(180));
  // answerTask also writes an api text for the kit, prefixed with the channel id and a bar;
  // waitFor(1) waits for it to arrive before it is read.
  EXPECT_EQ("chan-7|VexoManager answerTask callID:k1", harness.kit.apiTexts.waitFor(1).at(0));
}

// While no preview runs, switchCamera reports success without calling the engine. Once
// startPreview succeeds, a second start is refused and switchCamera is forwarded. A stopPreview
// that fails with -1 leaves the preview on, so the next stop is sent to the engine again.
TEST(VexoManagerTest, RunsThePreviewOnceAndGatesCameraOperationsOnIt) {
  ManagerHarness harness;
  harness.startSession();
  VexoManager& m = *harness.manager;
  EXPECT_CALL(harness.engine, switchCamera()).Times(0);
  EXPECT_TRUE(m.switchCamera());  // preview off: not forwarded
  // Clearing here lets the later switchCamera expectation take the place of the Times(0) one.
  testing::Mock::VerifyAndClearExpectations(&harness.engine);

  EXPECT_CALL(harness.engine, startPreview()).WillOnce(Return(0));
  EXPECT_TRUE(m.startPreview());
  EXPECT_FALSE(m.startPreview());
  EXPECT_CALL(harness.engine, switchCamera()).WillOnce(Return(0));
  EXPECT_TRUE(m.switchCamera());
  EXPECT_CALL(harness.engine, stopPreview()).WillOnce(Return(-1)).WillOnce(Return(0));
  EXPECT_FALSE(m.stopPreview());
  EXPECT_TRUE(m.isPreviewON());
  EXPECT_TRUE(m.stopPreview());
  EXPECT_FALSE(m.isPreviewON());
}

// joinChannel returns true at once and runs the engine's join later on the loop thread. Holding
// the first join inside the mock shows that both were queued before either finished and that they
// run in posting order.
TEST(VexoManagerTest, JoinsOnTheLoopThreadInPostingOrder) {
  ManagerHarness harness;
  harness.startSession();
  Trace joins;
  Signal released;
  EXPECT_CALL(harness.engine, joinChannel(_)).WillRepeatedly(Invoke([&](const std::string& channel) {
    if (channel == "a") {
      released.wait();  // the first join holds the loop until the test has posted both
    }
    joins.add(onThread("joinChannel(" + channel + ")"));
    return 0;
  }));
  EXPECT_TRUE(harness.manager->joinChannel("a"));
  EXPECT_TRUE(harness.manager->joinChannel("b"));
  // The join of a records only after released is notified, so nothing can have been traced yet.
  EXPECT_TRUE(joins.entries().empty());
  released.notify();
  EXPECT_EQ((std::vector<std::string>{"[loop] joinChannel(a)", "[loop] joinChannel(b)"}), joins.waitFor(2));
  // Four api texts are expected: the first is the request for channel a, and the third is the
  // task's result with engine code 0.
  const auto records = harness.kit.apiTexts.waitFor(4);
  EXPECT_EQ("a|VexoManager joinChannel", records.at(0));
  EXPECT_EQ("a|VexoManager joinChannelTask error:[0]", records.at(2));
}

// While the engine waits for the answer to a leave, the session's other operations go on: the thread that delivers
// that answer (the host's main queue) may call them meanwhile, and a join asked for after the leave is made.
TEST(VexoManagerTest, ALeaveWaitingForItsAnswerHoldsBackNoSessionOperation) {
  ManagerHarness harness;
  harness.startSession();
  VexoManager& m = *harness.manager;
  Signal leaving;
  Signal answered;
  EXPECT_CALL(harness.engine, leaveChannel("bye")).WillOnce(Invoke([&](const std::string&) {
    leaving.notify();
    answered.wait();  // the engine's wait for the service's answer
    return 0;
  }));
  Trace joins;
  ON_CALL(harness.engine, joinChannel(_)).WillByDefault(Invoke([&](const std::string& channel) {
    joins.add("joinChannel(" + channel + ")");
    return 0;
  }));
  // The leave runs on its own thread and blocks inside the engine until answered is notified;
  // leaving confirms the engine call has begun before the other operations are tried.
  auto left = std::async(std::launch::async, [&] { return m.leaveChannel("bye"); });
  ASSERT_TRUE(leaving.wait());

  auto others = std::async(std::launch::async, [&] {
    // Query, mute, preview and join are made from another thread while the leave is still blocked;
    // && stops at the first operation that answers false.
    return m.queryUserInChannel(true) && m.muteLocalAudioStream(true) && m.startPreview() && m.joinChannel("c2");
  });
  // A bounded wait, so that an operation stuck behind the leave fails the test instead of hanging
  // it.
  const bool othersReturned = others.wait_for(kThreadWaitDeadline) == std::future_status::ready;
  EXPECT_TRUE(othersReturned) << "a session operation waited for the leave's answer";
  if (othersReturned) {
    EXPECT_TRUE(others.get());
    EXPECT_EQ(std::vector<std::string>{"joinChannel(c2)"}, joins.waitFor(1));
  }
  // The leave must still be blocked here, which shows that the other operations returned without
  // waiting for it.
  EXPECT_EQ(std::future_status::timeout, left.wait_for(std::chrono::milliseconds(0)));
  answered.notify();
  EXPECT_TRUE(left.get());
}

// A join still queued when a leave comes is of the channel left (or of one before it): it joins nothing, and the
// engine is not found in a channel that its owner has left. A join asked for after the leave is made.
TEST(VexoManagerTest, AJoinQueuedBeforeALeaveJoinsNothing) {
  ManagerHarness harness;
  harness.startSession();
  VexoManager& m = *harness.manager;
  Trace calls;
  ON_CALL(harness.engine, joinChannel(_)).WillByDefault(Invoke([&](const std::string& channel) {
    calls.add(onThread("joinChannel(" + channel + ")"));
    return 0;
  }));
  ON_CALL(harness.engine, leaveChannel(_)).WillByDefault(Invoke([&](const std::string& exten) {
    calls.add(onThread("leaveChannel(" + exten + ")"));
    return -11;  // nothing joined yet
  }));
  // An event that the kit takes its time over holds the loop thread, so that the join waits in the loop's queue.
  Signal inEvent;
  Signal eventDone;
  // The kit's handler for a user-joined event blocks on eventDone, so the event keeps the loop
  // thread busy and the join of c1 stays queued behind it.
  harness.kit.delegate->onUserJoinedChannel_remoteUserId = [&](const std::string&, const std::string&) {
    inEvent.notify();
    eventDone.wait();
  };
  m.onUserJoinedChannel("c0", "bob");
  ASSERT_TRUE(inEvent.wait());
  EXPECT_TRUE(m.joinChannel("c1"));
  // The leave reaches the engine at once on the calling thread rather than queuing behind the
  // event, and it drops the queued join of c1.
  EXPECT_FALSE(m.leaveChannel("bye"));
  EXPECT_TRUE(m.joinChannel("c2"));
  eventDone.notify();

  // Only the leave (off the loop) and the later join of c2 reach the engine; the size check
  // confirms that no late join of c1 follows.
  EXPECT_EQ((std::vector<std::string>{"[off-loop] leaveChannel(bye)", "[loop] joinChannel(c2)"}), calls.waitFor(2));
  EXPECT_EQ(2u, calls.entries().size());
}

// onJoinChannelSuccess sets the join flag even with no session. The first kit event is awaited so
// that the flag is read after the callback has been handled. leaveChannel then clears the flag and
// reports true with no engine to call.
TEST(VexoManagerTest, LeaveClearsTheJoinFlagEvenWithoutAnEngine) {
  ManagerHarness harness;
  harness.manager->onJoinChannelSuccess("c1", 5);
  harness.kit.events.waitFor(1);
  EXPECT_TRUE(harness.manager->isJoined());
  EXPECT_TRUE(harness.manager->leaveChannel("bye"));
  EXPECT_FALSE(harness.manager->isJoined());
}

// setBroadcastConfig puts the manager in mode 1. onRestart then redoes the session on the loop
// thread: it leaves with "restart", restores the saved views, starts the preview, creates a fresh
// channel from the same business id and joins it.
TEST(VexoManagerTest, BroadcastRestartRetriesTheSessionOnTheLoopThread) {
  ManagerHarness harness;
  harness.startSession();
  VexoManager& m = *harness.manager;
  int localView = 0;
  int remoteView = 0;
  // The second createChannel answer is the channel that the restart joins.
  EXPECT_CALL(harness.engine, createChannel("biz-1")).WillOnce(Return("chan-1")).WillOnce(Return("chan-2"));
  m.createChannel("biz-1");
  m.setLocalView(&localView);
  m.setRemoteView(&remoteView, "bob");
  m.setBroadcastConfig({"rtmp://push", 800});
  EXPECT_EQ(1, m.mode());

  Trace calls;
  ON_CALL(harness.engine, leaveChannel(_)).WillByDefault(Invoke([&](const std::string& exten) {
    calls.add(onThread("leaveChannel(" + exten + ")"));
    return 0;
  }));
  ON_CALL(harness.engine, setLocalView(_)).WillByDefault(Invoke([&](void* view) {
    calls.add(onThread(std::string("setLocalView(") + (view == &localView ? "local" : "?") + ")"));
    return 0;
  }));
  ON_CALL(harness.engine, setRemoteView(_, _)).WillByDefault(Invoke([&](void* view, const std::string& user) {
    calls.add(onThread(std::string("setRemoteView(") + (view == &remoteView ? "remote" : "?") + "," + user + ")"));
    return 0;
  }));
  ON_CALL(harness.engine, startPreview()).WillByDefault(Invoke([&] {
    calls.add(onThread("startPreview()"));
    return 0;
  }));
  ON_CALL(harness.engine, joinChannel(_)).WillByDefault(Invoke([&](const std::string& channel) {
    calls.add(onThread("joinChannel(" + channel + ")"));
    return 0;
  }));
  m.onRestart();
  EXPECT_EQ((std::vector<std::string>{"[loop] leaveChannel(restart)", "[loop] setLocalView(local)",
                                      "[loop] setRemoteView(remote,)", "[loop] startPreview()",
                                      "[loop] joinChannel(chan-2)"}),
            calls.waitFor(5));
  // The new channel id is reported to the kit and becomes channelId(), and the restart counts as
  // one retry.
  EXPECT_EQ("onChannelIdUpdated(chan-2)", harness.kit.events.waitFor(1).at(0));
  EXPECT_EQ("chan-2", m.channelId());
  EXPECT_EQ(1u, m.vexoRetryCount());
}

// Each retryVexoSession(0) creates a new channel. The third call in one run of retries is refused,
// yet the count still rises to 3.
TEST(VexoManagerTest, RetriesAtMostTwiceBetweenJoinSuccesses) {
  ManagerHarness harness;
  harness.startSession();
  VexoManager& m = *harness.manager;
  std::atomic<int> created{0};
  Trace retries;
  ON_CALL(harness.engine, createChannel(_)).WillByDefault(Invoke([&](const std::string&) {
    retries.add("retry");
    return "chan-" + std::to_string(++created);
  }));
  m.setBroadcastConfig({});
  EXPECT_TRUE(m.retryVexoSession(0));
  retries.waitFor(1);
  EXPECT_TRUE(m.retryVexoSession(0));
  retries.waitFor(2);
  EXPECT_FALSE(m.retryVexoSession(0));
  EXPECT_EQ(3u, m.vexoRetryCount());

  // A leave during the retries stays hidden; the next join success ends them and allows two more.
  m.onLeaveChannel("chan-2", "restart");
  // The join success resets vexoRetryCount to 0, so a further retry creates a channel again.
  m.onJoinChannelSuccess("chan-2", 40);
  // Three kit events are awaited, and the last one is the join success with its time of 40.
  EXPECT_EQ("onJoinChannelSuccess_time(chan-2,40)", harness.kit.events.waitFor(3).back());
  EXPECT_EQ(0u, m.vexoRetryCount());
  EXPECT_TRUE(m.retryVexoSession(0));
  EXPECT_EQ(3u, retries.waitFor(3).size());
  const auto events = harness.kit.events.entries();
  // The onLeaveChannel raised during the retries was never passed on to the kit.
  EXPECT_EQ(0, std::count_if(events.begin(), events.end(),
                             [](const std::string& e) { return e.rfind("onLeaveChannel", 0) == 0; }));
}

// With no broadcast config, a restart asks the engine to leave with "service error" on the loop
// thread and returns to its caller before that leave ends. The leave's answer then stops the
// preview and reports the leave and an error to the kit, and the retry count stays 0.
TEST(VexoManagerTest, CallModeRestartLeavesOnTheLoopThreadWithoutBlockingTheCaller) {
  ManagerHarness harness;
  harness.startSession();
  VexoManager& m = *harness.manager;
  EXPECT_CALL(harness.engine, startPreview()).WillOnce(Return(0));
  m.startPreview();
  Signal restartReturned;
  // The engine's leave waits for its answer, which arrives on the thread that delivered the restart request: the
  // answer comes only once onRestart has returned to that thread.
  EXPECT_CALL(harness.engine, leaveChannel("service error")).WillOnce(Invoke([&](const std::string& exten) {
    // The mock waits until onRestart has returned, so if onRestart waited for the leave, this wait
    // would time out and fail. The answer is then delivered from inside the engine call.
    EXPECT_TRUE(restartReturned.wait());
    m.onLeaveChannel("chan-1", exten);
    return 0;
  }));
  EXPECT_CALL(harness.engine, stopPreview()).WillOnce(Return(0));

  m.onUserJoinedChannel("chan-1", "bob");  // raised before the restart request
  m.onRestart();
  restartReturned.notify();
  // Kit events keep the order they were raised in: the earlier user join comes before the leave
  // and the error.
  EXPECT_EQ((std::vector<std::string>{"onUserJoinedChannel_remoteUserId(chan-1,bob)",
                                      "onLeaveChannel_exten(chan-1,service error)",
                                      "onError_code_errorMsg(10,-1,service error)"}),
            harness.kit.events.waitFor(3));
  EXPECT_FALSE(m.isPreviewON());
  EXPECT_EQ(0u, m.vexoRetryCount());
}

}  // namespace
}  // namespace doridoraz
