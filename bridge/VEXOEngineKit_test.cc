/*
 * Tests for the engine kit façade, built on KitTest. The fixture gives a recording engine
 * (engine_) whose results and pre-answer hook can be scripted, a recording delegate (delegate_), a
 * count of engine deletions and env_, which drains main-queue work. Each test calls setUpKit to
 * start a session. It then drives the kit from the test thread, from helper threads or from inside
 * relays on the loop thread. The checks cover the order of engine calls, delegate reports,
 * restored device state and registry counts. The last four tests hold an engine answer open with
 * Signals, to show that destroy, leave and preview do not deadlock on each other's locks.
 */
#include "bridge/VEXOEngineKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bridge/EventLoopManager.h"
#include "bridge/VexoManager.h"
#include "platform/app_lifecycle.h"
#include "platform/audio_session.h"
#include "testing/bridge/VEXOEngineKit_test_support.h"

namespace doridoraz::kittest {
namespace {

using Strings = std::vector<std::string>;

// Adds nothing to KitTest, so every test here shares the fixture's recorders and its teardown.
class VEXOEngineKitTest : public KitTest {};

TEST_F(VEXOEngineKitTest, SetUpReportsInitialisationBeforeItReturnsAndKeepsTheScreenOn) {
  // With no argument, setUpKit uses the service "norvel", as the config check below shows.
  setUpKit();

  // Synchronously, on the thread that set the kit up.
  EXPECT_EQ(Strings{"onInitializeSuccess()"}, delegate_.calls.entries());
  // The handler is registered before initialize, so the engine has somewhere to report from its
  // first event.
  EXPECT_EQ((Strings{"registerHandler()", "initialize()"}), engine_.calls.entries());
  {
    // The recording engine writes lastConfig under recordMu, so the test reads it under the same
    // lock.
    std::lock_guard<std::mutex> lock(engine_.recordMu);
    EXPECT_EQ("user-1", engine_.lastConfig.userId);
    EXPECT_EQ("appkey-1", engine_.lastConfig.appkey);
    EXPECT_EQ("device-1", engine_.lastConfig.deviceId);
    EXPECT_EQ("norvel", engine_.lastConfig.serviceName);
  }
  // API records are keyed "channel|text". The channel part is still empty because no channel
  // exists yet.
  EXPECT_TRUE(delegate_.apiRecords.contains("|VEXOEngineKit onInitializeSuccess"));
  EXPECT_TRUE(delegate_.apiIds.contains("user-1|device-1"));

  // The idle timer belongs to the main queue.
  EXPECT_FALSE(Application::shared().isIdleTimerDisabled());
  // Disabling the idle timer is posted to the main queue, so the flag changes only once
  // runUntilIdle drains that queue.
  env_.runUntilIdle();
  EXPECT_TRUE(Application::shared().isIdleTimerDisabled());
}

// A second set-up for the service already running is ignored entirely: there is no second
// initialize and no report, and the callback stays with the first delegate.
TEST_F(VEXOEngineKitTest, SetUpWithTheServiceInForceKeepsTheFirstDelegateAndReportsNothing) {
  setUpKit();
  RecordingDelegate second;
  VEXOEngineKitOptions options;
  options.serviceName = "norvel";
  options.userId = "user-2";
  kit_->sharedEngineWithOption_delegate(options, second.delegate);

  EXPECT_TRUE(second.calls.entries().empty());
  EXPECT_EQ(Strings{"onInitializeSuccess()"}, delegate_.calls.entries());
  EXPECT_EQ(1u, engine_.calls.startingWith("initialize(").size());
  EXPECT_EQ(delegate_.delegate, kit_->callback().lock());
}

TEST_F(VEXOEngineKitTest, SetUpWithAnotherServiceTearsTheFirstDownBeforeTheNewOne) {
  setUpKit();
  // A running preview makes the teardown's stopPreview observable; clearing the calls leaves only
  // the teardown and the new set-up to compare.
  ASSERT_TRUE(kit_->startPreview());
  const std::weak_ptr<VexoManager> first = VexoManager::current();
  engine_.calls.clear();

  RecordingDelegate second;
  VEXOEngineKitOptions options;
  options.serviceName = "other";
  kit_->sharedEngineWithOption_delegate(options, second.delegate);

  // The old session goes down in full (media engine, preview, handler) before the new handler is
  // registered.
  EXPECT_EQ(
      (Strings{"deInitMediaEngine()", "stopPreview()", "unRegisterHandler()", "registerHandler()", "initialize()"}),
      engine_.calls.entries());
  EXPECT_EQ(1, engineDeletes_.load());
  // The first manager is gone, not merely replaced, and its engine was deleted exactly once.
  EXPECT_TRUE(first.expired());
  EXPECT_NE(nullptr, VexoManager::current());
  EXPECT_EQ(Strings{"onInitializeSuccess()"}, second.calls.entries());
}

TEST_F(VEXOEngineKitTest, MediaServicesStartTheMediaEngineBeforeReportingInitialisation) {
  struct Case {
    const char* service;
    int32_t mediaEngineResult;
    bool mediaEngineStarted;
    bool reported;
  };
  // "norvel" skips the media engine, "rereviva" starts it, and for "wembla_live" a result of -3
  // from initMediaEngine suppresses onInitializeSuccess.
  constexpr Case kCases[] = {
      {"norvel", 0, false, true},
      {"rereviva", 0, true, true},
      {"wembla_live", -3, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.service);
    engine_.setResult("initMediaEngine", c.mediaEngineResult);
    engine_.calls.clear();
    delegate_.calls.clear();
    setUpKit(c.service);
    EXPECT_EQ(c.mediaEngineStarted, engine_.calls.contains("initMediaEngine()"));
    EXPECT_EQ(c.reported, delegate_.calls.contains("onInitializeSuccess()"));
    // Destroy between cases, so each case starts its set-up from a torn-down kit.
    kit_->destroy();
  }
}

TEST_F(VEXOEngineKitTest, SessionThatDoesNotStartReportsNothingAndReleasesTheEngine) {
  // A failed initialize (-1) leads to no report, an unregistered handler and one engine deletion.
  engine_.setResult("initialize", -1);
  setUpKit();
  EXPECT_TRUE(delegate_.calls.entries().empty());
  EXPECT_TRUE(engine_.calls.contains("unRegisterHandler()"));
  EXPECT_EQ(1, engineDeletes_.load());
}

TEST_F(VEXOEngineKitTest, OperationsBeforeSetUpAnswerTheirDefaultsAndReachNoEngine) {
  auto view = std::make_shared<VideoView>();
  struct Case {
    const char* operation;
    std::function<std::string()> run;
    const char* answer;
  };
  // The default answers differ by operation: most report "0", but muteLocalVideoStream,
  // switchMedia and setCaptureVideoOrientation report "1" and setVideoMinMaxBitrate reports "-1".
  // All are shown as argText writes them.
  const std::vector<Case> cases = {
      {"getVersion", [&] { return kit_->getVersion().value_or("(absent)"); }, "(absent)"},
      {"createNewChannel", [&] { return kit_->createNewChannel("biz").value_or("(absent)"); }, "(absent)"},
      {"createChannel", [&] { return argText(kit_->createChannel("biz")); }, "0"},
      {"joinChannel", [&] { return argText(kit_->joinChannel("chan")); }, "0"},
      {"leaveChannel", [&] { return argText(kit_->leaveChannel()); }, "0"},
      {"initMediaEngine", [&] { return argText(kit_->initMediaEngine()); }, "0"},
      {"call", [&] { return argText(kit_->call_remoteUserID_exten("chan", "peer", "")); }, "0"},
      {"setLocalView", [&] { return argText(kit_->setLocalView(view)); }, "0"},
      {"startPreview", [&] { return argText(kit_->startPreview()); }, "0"},
      {"setVideoLayout", [&] { return argText(kit_->setVideoLayout({})); }, "0"},
      {"setVideoMinMaxBitrate", [&] { return argText(kit_->setVideoMinMaxBitrate_maxBitrateBps(1, 2)); }, "-1"},
      {"muteLocalAudioStream", [&] { return argText(kit_->muteLocalAudioStream(true)); }, "0"},
      {"muteLocalVideoStream", [&] { return argText(kit_->muteLocalVideoStream(true)); }, "1"},
      {"switchMedia", [&] { return argText(kit_->switchMedia_userId_type_enable("chan", "peer", 1, 1)); }, "1"},
      {"setCaptureVideoOrientation", [&] { return argText(kit_->setCaptureVideoOrientation(0)); }, "1"},
      {"staticMethodCreateChannel",
       [&] { return VEXOEngineKit::staticMethodCreateChannel_serviceName_bizId("a", "b", "c"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(c.answer, c.run());
  }
  // No call reached an engine, and no manager was created along the way.
  EXPECT_TRUE(engine_.calls.entries().empty());
  EXPECT_EQ(nullptr, VexoManager::current());
}

TEST_F(VEXOEngineKitTest, CreatedChannelBecomesTheChannelOfLaterRecords) {
  setUpKit();
  // createNewChannel answers the id directly and raises no onCreateChannelSuccess, unlike
  // createChannel below.
  EXPECT_EQ("chan-1", kit_->createNewChannel("biz"));
  EXPECT_FALSE(delegate_.calls.contains("onCreateChannelSuccess(chan-1)"));
  EXPECT_TRUE(kit_->joinChannel("chan-1"));
  EXPECT_TRUE(delegate_.apiRecords.contains("chan-1|VEXOEngineKit joinChannel"));
  // joinChannel returns before the engine's join runs, so the test polls with waitFor.
  EXPECT_TRUE(engine_.calls.waitFor("joinChannel(chan-1)"));  // run later, on the loop thread

  engine_.nextChannelId = "chan-2";
  EXPECT_TRUE(kit_->createChannel("biz-2"));
  EXPECT_TRUE(delegate_.calls.contains("onCreateChannelSuccess(chan-2)"));
  // The record of the second create still carries the joined channel "chan-1", not the new
  // "chan-2".
  EXPECT_TRUE(delegate_.apiRecords.contains("chan-1|VEXOEngineKit createChannel bizId: biz-2"));

  // A delegate that cannot hear of it gets no channel made.
  delegate_.delegate->onCreateChannelSuccess = nullptr;
  engine_.calls.clear();
  EXPECT_TRUE(kit_->createChannel("biz-3"));
  EXPECT_FALSE(engine_.calls.contains("createChannel(biz-3)"));
}

TEST_F(VEXOEngineKitTest, LeaveAnswersWhetherTheEngineLeft) {
  setUpKit();
  EXPECT_TRUE(kit_->leaveChannel());
  engine_.setResult("leaveChannel", -11);
  // An engine result of -11 makes leave answer false. The forms with and without a reason are both
  // passed through to the engine.
  EXPECT_FALSE(kit_->leaveChannel("bye"));
  EXPECT_EQ((Strings{"leaveChannel()", "leaveChannel(bye)"}), engine_.calls.startingWith("leaveChannel"));
}

TEST_F(VEXOEngineKitTest, DestroyRestoresTheDeviceAndLeavesNothingRunning) {
  // Starting from SoloAmbient, then switching to PlayAndRecord, lets the test see that destroy
  // puts back the category found at set-up.
  AudioSession::shared().setCategory(kAudioCategorySoloAmbient);
  const size_t threadsBefore = threadCount();
  setUpKit();
  env_.runUntilIdle();
  // Set-up adds at least one thread, which destroy must join.
  EXPECT_GT(threadCount(), threadsBefore);  // the manager's loop thread
  // Set-up adds five application observers and one route-change observer; destroy must remove all
  // of them.
  EXPECT_EQ(5u, Application::shared().observerCount());
  EXPECT_EQ(1u, AudioSession::shared().routeChangeObserverCount());
  AudioSession::shared().setCategory(kAudioCategoryPlayAndRecord);  // as a call would

  kit_->destroy();
  env_.runUntilIdle();

  EXPECT_FALSE(Application::shared().isIdleTimerDisabled());
  EXPECT_EQ(kAudioCategorySoloAmbient, AudioSession::shared().category());
  EXPECT_EQ(0u, Application::shared().observerCount());
  EXPECT_EQ(0u, AudioSession::shared().routeChangeObserverCount());
  // The system lists a joined thread a moment longer than its join takes.
  EXPECT_TRUE(waitUntilHolds([&] { return threadCount() == threadsBefore; })) << threadCount() << " threads";
  EXPECT_EQ(nullptr, VexoManager::current());
  EXPECT_EQ(1, engineDeletes_.load());
}

// Each set-up registers a new manager with the event loop registry; its destruction takes it out again, so that a
// host that signs in and out all day keeps no registration of the managers gone.
TEST_F(VEXOEngineKitTest, SetUpsAndDestroysLeaveTheHandlerRegistryAtItsSize) {
  // kept counts the registrations that exist apart from the kit. Each cycle must add exactly one
  // and then remove it again.
  const size_t kept = EventLoopManager::get().registrationCount();
  int32_t lastId = 0;
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE(cycle);
    setUpKit();
    env_.runUntilIdle();
    {
      const std::shared_ptr<VexoManager> manager = VexoManager::current();
      ASSERT_NE(nullptr, manager);
      // Handler ids strictly increase across cycles, so an id is never reused by a later manager.
      EXPECT_GT(manager->handlerId(), lastId);
      lastId = manager->handlerId();
    }
    EXPECT_EQ(kept + 1, EventLoopManager::get().registrationCount());
    kit_->destroy();
    env_.runUntilIdle();
    EXPECT_EQ(kept, EventLoopManager::get().registrationCount());
  }
}

TEST_F(VEXOEngineKitTest, RepeatedSetUpsObserveTheApplicationOnce) {
  engine_.setResult("initialize", -1);
  setUpKit();  // the session does not start
  // The failed start left the same service in force, so this set-up does nothing.
  setUpKit();  // the same service: nothing
  engine_.setResult("initialize", 0);
  setUpKit("other-service");  // another: torn down and set up again
  ASSERT_TRUE(delegate_.calls.contains("onInitializeSuccess()"));

  Application::shared().postNotification(ApplicationNotification::kDidBecomeActive);
  env_.runUntilIdle();
  // Exactly one "fgbg|1|" record for one notification proves the repeated set-ups left a single
  // observer, not one per set-up.
  EXPECT_EQ(1u, delegate_.stateRecords.startingWith("fgbg|1|").size());
  EXPECT_EQ(5u, Application::shared().observerCount());
  EXPECT_EQ(1u, AudioSession::shared().routeChangeObserverCount());
}

// A destroy that begins while a leave waits in the engine goes on to stop the session, and the engine goes only once
// the leave has returned from it.
TEST_F(VEXOEngineKitTest, DestroyWaitsForALeaveInProgressBeforeTheEngineGoes) {
  Signal leaving;
  Signal release;
  std::atomic<int> deletesWhenLeft{-1};
  // The hook runs inside the engine before it answers a leave and blocks there until release,
  // keeping the leave in progress.
  engine_.beforeAnswer = [&](const std::string& operation) {
    if (operation == "leaveChannel") {
      leaving.notify();
      release.wait();
      deletesWhenLeft = engineDeletes_.load();
    }
  };
  setUpKit();
  std::thread leaver([&] { kit_->leaveChannel("bye"); });
  ASSERT_TRUE(leaving.wait());

  auto destroyed = std::async(std::launch::async, [&] { kit_->destroy(); });
  // Destroy gets as far as unRegisterHandler while the leave is still blocked, but it neither
  // returns nor deletes the engine yet.
  EXPECT_TRUE(waitUntilHolds([&] { return engine_.calls.contains("unRegisterHandler()"); }));
  EXPECT_EQ(std::future_status::timeout, destroyed.wait_for(std::chrono::milliseconds(0)));
  EXPECT_EQ(0, engineDeletes_.load());
  release.notify();
  ASSERT_EQ(std::future_status::ready, destroyed.wait_for(kDeadline));
  leaver.join();
  // deletesWhenLeft of 0 shows the engine still existed when the leave's answer came back.
  EXPECT_EQ(0, deletesWhenLeft.load());
  EXPECT_EQ(1, engineDeletes_.load());
}

// The engine's wait for the answer to a leave holds back no preview operation of another thread: the host's main
// queue, which may start or stop a preview, is what delivers that answer.
TEST_F(VEXOEngineKitTest, APreviewOperationDoesNotWaitForALeavesAnswer) {
  Signal leaving;
  Signal release;
  engine_.beforeAnswer = [&](const std::string& operation) {
    if (operation == "leaveChannel") {
      leaving.notify();
      release.wait();
    }
  };
  setUpKit();
  auto left = std::async(std::launch::async, [&] { return kit_->leaveChannel("bye"); });
  ASSERT_TRUE(leaving.wait());

  // Start and stop a preview while the leave is held; the preview must finish within kDeadline.
  auto preview = std::async(std::launch::async, [&] {
    const bool started = kit_->startPreview();
    kit_->stopPreview();
    return started;
  });
  const bool returned = preview.wait_for(kDeadline) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the preview waited for the leave's answer";
  // The leave is still pending after the preview finished, so the preview did not wait behind it.
  EXPECT_EQ(std::future_status::timeout, left.wait_for(std::chrono::milliseconds(0)));
  release.notify();
  EXPECT_TRUE(left.get());
  EXPECT_TRUE(preview.get());
  EXPECT_TRUE(engine_.calls.contains("stopPreview()"));
}

// A relay on the loop thread whose delegate leaves the channel while another thread destroys the kit: the
// manager's deletion joins the loop thread, so it must not wait under the mutex that the leave needs.
TEST_F(VEXOEngineKitTest, DestroyDeletesTheManagerOnlyAfterReleasingItsMutex) {
  Signal inEvent;
  Signal stoppingEngine;
  Signal eventDone;
  std::atomic<bool> leftInEvent{true};
  // Clearing the one-argument form makes the two-argument form the one the relay calls.
  delegate_.delegate->onUserJoinedChannel = nullptr;
  delegate_.delegate->onUserJoinedChannel_remoteUserId = [&](const std::string&, const std::string&) {
    inEvent.notify();
    stoppingEngine.wait();
    leftInEvent = kit_->leaveChannel("from-event");
    eventDone.notify();
  };
  // Runs while destroy holds the kit's mutex and stops the engine session.
  onEngineDelete_ = [&] { stoppingEngine.notify(); };
  setUpKit();

  engine_.handler()->onUserJoinedChannel("chan-1", "peer");
  ASSERT_TRUE(inEvent.wait());
  auto destroyed = std::async(std::launch::async, [&] { kit_->destroy(); });

  // Destroy finishing within the deadline shows the manager's deletion came after the mutex was
  // released.
  ASSERT_EQ(std::future_status::ready, destroyed.wait_for(kDeadline));
  EXPECT_TRUE(eventDone.isSet());
  // The leave inside the event ran after destroy had cleared the kit, so it answered false.
  EXPECT_FALSE(leftInEvent.load());  // the kit was no longer set up
  EXPECT_EQ(nullptr, VexoManager::current());
}

TEST_F(VEXOEngineKitTest, DestroyOnTheLoopThreadDeletesTheManagerFromAnotherThread) {
  Signal destroyedInEvent;
  // This runs destroy on the loop thread itself. A thread cannot join itself, so the manager must
  // be deleted from another thread.
  delegate_.delegate->onError_code_errorMsg_channelId = [&](int32_t, int32_t, const std::string&, const std::string&) {
    kit_->destroy();
    destroyedInEvent.notify();
  };
  setUpKit();
  const std::weak_ptr<VexoManager> first = VexoManager::current();

  engine_.handler()->onError(VexoErrorEvent::kJoinRefused, -1, "refused", "");
  ASSERT_TRUE(destroyedInEvent.wait());

  // A new set-up waits for the old manager to be gone and makes a new one.
  delegate_.calls.clear();
  // The next set-up succeeds and makes a fresh manager once the old one has expired.
  setUpKit();
  EXPECT_TRUE(first.expired());
  EXPECT_NE(nullptr, VexoManager::current());
  EXPECT_EQ(Strings{"onInitializeSuccess()"}, delegate_.calls.entries());
}

}  // namespace
}  // namespace doridoraz::kittest
