// The manager's operations racing the end of the session: a call into the engine that is in progress when the
// session stops on another thread finishes before the engine is deleted. Every round holds a call inside the engine
// until the stop has begun, so that the race is met each time and not by chance. Run under AddressSanitizer, which
// reports any use of a deleted engine.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bridge/VexoManager.h"
#include "testing/bridge/VexoManager_test_support.h"
#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

using managertest::RecordingKit;
using managertest::Signal;

// What the engine answers to the calls that the tests check: an error code, so that an answer that came from the
// engine differs from the one the manager gives without an engine wherever it can.
constexpr int32_t kRefused = -7;

// A call held inside the engine while the session stops: the first engine operation made after the round began
// waits inside the engine until the test lets it go.
struct HeldRound {
  // True until an engine operation takes the hold.
  std::atomic<bool> armed{true};
  Signal inside;
  Signal letGo;
  // The stop has reached the engine: it unregistered the manager's handler.
  Signal unregistered;
  // The engines deleted when the held operation returned; -1 until it returns.
  std::atomic<int> deletedWhenReturned{-1};
};

// What the engines of one test saw, kept by the test so that it outlives every engine.
struct EngineTally {
  std::atomic<int> made{0};
  std::atomic<int> deleted{0};
  // What every operation that answers with a code answers (but initialize and the handler's registration).
  std::atomic<int32_t> answer{0};
  // The held round under way; null when none is.
  std::atomic<HeldRound*> round{nullptr};
};

// An engine whose operations each take a moment: they work on the engine's own fields for a while, as a real
// engine's would, and answer the tally's answer. In a held round, the first operation waits inside the engine until
// it is let go. setLocalView may be given a body of its own instead.
class SlowEngine final : public VexoNativeEngine {
 public:
  explicit SlowEngine(EngineTally& tally) : tally_(tally) { tally_.made.fetch_add(1); }
  ~SlowEngine() override { tally_.deleted.fetch_add(1); }
  SlowEngine(const SlowEngine&) = delete;
  SlowEngine& operator=(const SlowEngine&) = delete;

  // Runs instead of setLocalView's work, with the handler registered when the call began.
  std::function<int32_t(VexoNativeEngineEventHandler*)> setLocalViewBody;
  // Runs when the session begins to stop (the handler is unregistered).
  std::function<void()> onUnregister;

  std::string getVersion() override {
    work();
    return "slow";
  }
  int32_t initialize(VexoSignalingChannelConfig&) override { return 0; }
  int32_t initMediaEngine() override { return work(); }
  void deInitMediaEngine() override { work(); }
  int32_t registerHandler(VexoNativeEngineEventHandler* handler) override {
    handler_.store(handler);
    return 0;
  }
  int32_t unRegisterHandler() override {
    handler_.store(nullptr);
    if (HeldRound* round = tally_.round.load()) {
      round->unregistered.notify();
    }
    if (onUnregister) {
      onUnregister();
    }
    return 0;
  }
  void changeUserId(const std::string&) override { work(); }
  void setCallTimeout(int) override { work(); }
  void setBroadcastRole(int) override { work(); }
  int32_t setChannelProfile(VexoChannelProfile, bool, bool) override { return work(); }
  int32_t setTransportProfile(VexoTransportProfile) override { return work(); }
  void setCaptureVideoOrientation(int) override { work(); }
  void setFrontCameraMirror(bool) override { work(); }
  int32_t setVideoMinMaxBitrate(int, int) override { return work(); }
  int32_t setVideoProfile(VexoVideoProfile, bool) override { return work(); }
  void setAudioOutputVolume(double) override { work(); }
  std::string createChannel(const std::string&) override {
    work();
    return "slow-channel";
  }
  int32_t joinChannel(const std::string&) override { return work(); }
  int32_t leaveChannel(const std::string&) override { return work(); }
  int32_t setLocalView(void*) override {
    if (setLocalViewBody) {
      return setLocalViewBody(handler_.load());
    }
    return work();
  }
  int32_t setRemoteView(void*, const std::string&) override { return work(); }
  int32_t setDisplayPixel(int, int) override { return work(); }
  int32_t setBackgroundView(void*) override { return work(); }
  int32_t startPreview() override { return work(); }
  int32_t stopPreview() override { return work(); }
  int32_t muteLocalAudioStream(bool) override { return work(); }
  int32_t muteRemoteAudioStream(bool) override { return work(); }
  int32_t muteLocalVideoStream(bool) override { return work(); }
  int32_t muteRemoteVideoStream(bool) override { return work(); }
  int32_t switchMedia(const std::string&, const std::string&, int, int) override { return work(); }
  int32_t switchCamera() override { return work(); }
  int32_t setTorch(bool) override { return work(); }
  int32_t swapScreen() override { return work(); }
  int32_t enableFaceBeauty(bool) override { return work(); }
  int32_t queryUserInChannel(bool) override { return work(); }
  int32_t setEnableSpeakerphone(bool) override { return work(); }
  bool isSpeakerphoneEnabled() override { return work() != 0; }
  void setAVCaptureCallbackSwitch(int, bool) override { work(); }
  int32_t sendVideoFrame(void*, int) override { return work(); }
  int32_t setBroadcastConfig(const VexoBroadcastConfig&) override { return work(); }
  int32_t setVideoLayout(const VexoVideoLayout&) override { return work(); }
  int32_t call(const std::string&, const std::string&, const std::string&) override { return work(); }
  int32_t callDevices(VexoCallDevicesInfo&) override { return work(); }
  int32_t callPstn(const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::string&) override {
    return work();
  }
  int32_t answer(const std::string&, const std::string&, const std::string&, int, const std::string&) override {
    return work();
  }
  int32_t kick(const std::string&, const std::string&, const std::string&) override { return work(); }
  int32_t cancelCall(const std::string&, const std::string&, const std::string&) override { return work(); }
  int32_t cancelCallDevices(VexoCallDevicesInfo&) override { return work(); }
  int32_t cancelCallPstn(const std::string&, const std::string&, const std::string&, const std::string&,
                         const std::string&) override {
    return work();
  }
  int32_t invite(const std::string&, const std::string&, const std::string&) override { return work(); }
  int32_t getChannelUserList(const std::string&) override { return work(); }
  void onRecvSignalingMessage(const std::string&) override { work(); }

 private:
  static constexpr int kWorkSteps = 64;

  // The moment an operation takes: its own fields are read and written throughout, as a real engine's would be.
  int32_t work() {
    // Kept on the stack: an engine deleted while its operation is held must not be what reports it.
    EngineTally& tally = tally_;
    HeldRound* const round = tally.round.load();
    if (round != nullptr && round->armed.exchange(false)) {
      round->inside.notify();
      EXPECT_TRUE(round->letGo.wait()) << "the held operation was never let go";
      // The engine's own field, once more after the wait: a use after free when the engine did not outlive the call.
      steps_.fetch_add(1, std::memory_order_relaxed);
      round->deletedWhenReturned.store(tally.deleted.load());
      return tally.answer.load();
    }
    for (int step = 0; step < kWorkSteps; ++step) {
      steps_.fetch_add(1, std::memory_order_relaxed);
      std::this_thread::yield();
    }
    return tally.answer.load();
  }

  EngineTally& tally_;
  std::atomic<VexoNativeEngineEventHandler*> handler_{nullptr};
  std::atomic<int64_t> steps_{0};
};

// Where a stop that begins while a call is inside the engine waits for that call.
enum class StopWaits {
  // Between unregistering the handler and deleting the engine: the call holds only the engine.
  kBeforeDeletion,
  // At the session lock, before it reaches the engine: the call holds the session lock around the engine's work.
  kAtSessionLock,
};

// One of the manager's operations that pass through to the engine, as a host calls it.
struct PassThroughCall {
  const char* name;
  StopWaits stopWaits;
  // The answer when the engine answered kRefused (or gave its text), and the answer without an engine.
  const char* fromEngine;
  const char* withoutEngine;
  // Brings the manager to where the call reaches the engine, with an engine that accepts every request; or null.
  void (*setup)(VexoManager&);
  // The call; its answer as text, empty for an operation without one.
  std::string (*call)(VexoManager&);
};

int viewStandIn = 0;
const uint8_t kReceivedMessage[] = {'{', '}'};

std::string answerText(bool answer) { return answer ? "true" : "false"; }

void previewOn(VexoManager& m) { (void)m.startPreview(); }
void previewOff(VexoManager& m) { (void)m.stopPreview(); }

VexoCallDevicesInfo devicesToCall() {
  VexoCallDevicesInfo devices;
  devices.channelId = "c1";
  devices.devices.push_back({"device-2", "appkey-1"});
  return devices;
}

constexpr StopWaits kBeforeDeletion = StopWaits::kBeforeDeletion;
constexpr StopWaits kAtSessionLock = StopWaits::kAtSessionLock;

// Every operation of the manager that calls into the engine (its answers from the engine are those to kRefused, -7).
// joinChannel's engine call runs on the manager's loop thread.
const PassThroughCall kPassThroughCalls[] = {
    {"initMediaEngine", kBeforeDeletion, "false", "false", nullptr,
     [](VexoManager& m) { return answerText(m.initMediaEngine()); }},
    {"deInitMediaEngine", kBeforeDeletion, "", "", nullptr,
     [](VexoManager& m) -> std::string {
       m.deInitMediaEngine();
       return {};
     }},
    {"getVersion", kBeforeDeletion, "slow", "", nullptr, [](VexoManager& m) { return m.getVersion(); }},
    {"createChannel", kBeforeDeletion, "slow-channel", "", nullptr,
     [](VexoManager& m) { return m.createChannel("biz"); }},
    {"setLocalView", kBeforeDeletion, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.setLocalView(&viewStandIn)); }},
    {"setRemoteView", kBeforeDeletion, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.setRemoteView(&viewStandIn, "bob")); }},
    {"changeUserId", kBeforeDeletion, "", "", nullptr,
     [](VexoManager& m) -> std::string {
       m.changeUserId("user-2");
       return {};
     }},
    {"setCallTimeout", kBeforeDeletion, "", "", nullptr,
     [](VexoManager& m) -> std::string {
       m.setCallTimeout(30);
       return {};
     }},
    {"setBroadcastRole", kBeforeDeletion, "", "", nullptr,
     [](VexoManager& m) -> std::string {
       m.setBroadcastRole(1);
       return {};
     }},
    {"setTransportProfile", kBeforeDeletion, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.setTransportProfile(VexoTransportProfile::kTransport2)); }},
    {"setChannelProfile", kBeforeDeletion, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.setChannelProfile(VexoChannelProfile::kChat, true, false)); }},
    {"setVideoProfile", kBeforeDeletion, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.setVideoProfile(VexoVideoProfile{}, false)); }},
    {"setAudioOutputVolume", kBeforeDeletion, "", "", nullptr,
     [](VexoManager& m) -> std::string {
       m.setAudioOutputVolume(0.5);
       return {};
     }},
    {"setAVCaptureCallbackSwitch", kBeforeDeletion, "", "", nullptr,
     [](VexoManager& m) -> std::string {
       m.setAVCaptureCallbackSwitch(1, false);
       return {};
     }},
    {"sendVideoFrame", kBeforeDeletion, "false", "false", nullptr,
     [](VexoManager& m) { return answerText(m.sendVideoFrame(&viewStandIn, 90)); }},
    {"setDisplayPixel", kBeforeDeletion, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.setDisplayPixel(640, 480)); }},
    {"setBackgroundView", kBeforeDeletion, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.setBackgroundView(&viewStandIn)); }},
    {"setBroadcastConfig", kBeforeDeletion, "false", "true", nullptr,
     [](VexoManager& m) {
       return answerText(m.setBroadcastConfig({"rtmp://127.0.0.1/live", 800}));
     }},
    {"setFrontCameraMirror", kBeforeDeletion, "", "", nullptr,
     [](VexoManager& m) -> std::string {
       m.setFrontCameraMirror(true);
       return {};
     }},
    {"setVideoMinMaxBitrate", kBeforeDeletion, "-7", "-1", nullptr,
     [](VexoManager& m) { return std::to_string(m.setVideoMinMaxBitrate(100, 800)); }},
    {"onRecvSignalingMessage", kBeforeDeletion, "", "", nullptr,
     [](VexoManager& m) -> std::string {
       m.onRecvSignalingMessage(std::span<const uint8_t>(kReceivedMessage));
       return {};
     }},
    {"swapScreen", kAtSessionLock, "false", "true", previewOn,
     [](VexoManager& m) { return answerText(m.swapScreen()); }},
    {"switchCamera", kAtSessionLock, "false", "true", previewOn,
     [](VexoManager& m) { return answerText(m.switchCamera()); }},
    {"setTorch", kAtSessionLock, "true", "false", nullptr, [](VexoManager& m) { return answerText(m.setTorch(true)); }},
    {"muteLocalAudioStream", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.muteLocalAudioStream(true)); }},
    {"muteLocalVideoStream", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.muteLocalVideoStream(true)); }},
    {"muteRemoteAudioStream", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.muteRemoteAudioStream(true)); }},
    {"muteRemoteVideoStream", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.muteRemoteVideoStream(false)); }},
    {"switchMedia", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.switchMedia("c1", "bob", 1, 1)); }},
    {"enableFaceBeauty", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.enableFaceBeauty(true)); }},
    {"queryUserInChannel", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.queryUserInChannel(true)); }},
    {"getChannelUserList", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.getChannelUserList("c1")); }},
    {"setVideoLayout", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.setVideoLayout({})); }},
    {"startPreview", kAtSessionLock, "false", "true", previewOff,
     [](VexoManager& m) { return answerText(m.startPreview()); }},
    {"stopPreview", kAtSessionLock, "false", "false", previewOn,
     [](VexoManager& m) { return answerText(m.stopPreview()); }},
    {"callTask", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.callTask("c1", "bob", "")); }},
    {"callDevicesTask", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) {
       VexoCallDevicesInfo devices = devicesToCall();
       return answerText(m.callDevicesTask(devices));
     }},
    {"callPstnTask", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.callPstnTask("c1", "10086", "mcu-1", "bob", "")); }},
    {"cancelCallDevicesTask", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) {
       VexoCallDevicesInfo devices = devicesToCall();
       return answerText(m.cancelCallDevicesTask(devices));
     }},
    {"cancelCallPstnTask", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.cancelCallPstnTask("c1", "10086", "mcu-1", "bob", "")); }},
    {"inviteTask", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.inviteTask("c1", "bob", "")); }},
    {"answerTask", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.answerTask("c1", "k1", "bob", 1, "")); }},
    {"kickTask", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.kickTask("c1", "bob", "")); }},
    {"cancelCallTask", kAtSessionLock, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.cancelCallTask("c1", "bob", "")); }},
    {"joinChannel", kAtSessionLock, "true", "true", nullptr,
     [](VexoManager& m) { return answerText(m.joinChannel("c1")); }},
    // The leave holds only the engine while the engine waits for the service's answer.
    {"leaveChannel", kBeforeDeletion, "false", "true", nullptr,
     [](VexoManager& m) { return answerText(m.leaveChannel("")); }},
};

// Waits for a thread that must end by itself; a thread that never does is a deadlock, which ends the run here
// instead of hanging it.
void joinOrAbort(std::thread& thread, Signal& ended, const char* what) {
  if (!ended.wait()) {
    std::fprintf(stderr, "deadlock: %s never returned\n", what);
    std::abort();
  }
  thread.join();
}

// The manager over slow engines, made on each session start and deleted at each stop.
class VexoManagerRaceTest : public testing::Test {
 protected:
  VexoManagerRaceTest() {
    VexoSetConsoleLogSwitch(false);
    VexoManager::setNativeEngineSource({[this]() -> VexoNativeEngine* {
                                          auto* engine = new SlowEngine(tally_);
                                          if (prepare_) {
                                            prepare_(*engine);
                                          }
                                          engine_.store(engine);
                                          return engine;
                                        },
                                        [this] { delete engine_.exchange(nullptr); }});
    manager_ = VexoManager_getInstance({"user-1", "appkey-1", "norvel", "device-1"}, kit_.protocol);
  }
  ~VexoManagerRaceTest() override {
    manager_->stopVexoSession();
    VexoManager_deleteInstance();
    VexoManager::setNativeEngineSource({});
  }

  // Starts the session, makes the call on a thread of its own and holds it inside the engine until a stop begun on
  // another thread waits for it (or, were it not to wait, is over); then lets the call go and checks that the engine
  // outlived it and that its answer came from the engine.
  void holdCallWhileTheSessionStops(const PassThroughCall& c) {
    const int deletedBefore = tally_.deleted.load();
    if (!manager_->startVexoSession()) {
      ADD_FAILURE() << "the session did not start";
      return;
    }
    if (c.setup != nullptr) {
      tally_.answer.store(0);
      c.setup(*manager_);
    }
    tally_.answer.store(kRefused);
    HeldRound round;
    tally_.round.store(&round);
    std::string answer;
    Signal callReturned;
    std::thread caller([&] {
      answer = c.call(*manager_);
      callReturned.notify();
    });
    const bool inside = round.inside.wait();
    EXPECT_TRUE(inside) << "the call never reached the engine";

    std::atomic<pid_t> stopperId{0};
    bool stopped = false;
    Signal stopReturned;
    std::thread stopper([&] {
      stopperId.store(gettid());
      stopped = manager_->stopVexoSession();
      stopReturned.notify();
    });
    if (inside) {
      if (c.stopWaits == kBeforeDeletion) {
        EXPECT_TRUE(round.unregistered.wait()) << "the stop did not reach the engine while the call was inside";
      }
      // Nothing announces that the stop waits: it is then asleep in the manager.
      EXPECT_TRUE(waitUntilHolds([&] { return stopReturned.isSet() || threadIsAsleep(stopperId.load()); }));
      if (c.stopWaits == kAtSessionLock) {
        EXPECT_FALSE(round.unregistered.isSet()) << "the stop reached the engine while the call held the session";
      }
    }
    round.letGo.notify();
    joinOrAbort(caller, callReturned, "the call");
    joinOrAbort(stopper, stopReturned, "the session stop");
    tally_.round.store(nullptr);

    EXPECT_TRUE(stopped);
    EXPECT_TRUE(round.unregistered.isSet());
    EXPECT_EQ(deletedBefore, round.deletedWhenReturned.load()) << "the engine was deleted while the call was inside";
    EXPECT_EQ(deletedBefore + 1, tally_.deleted.load());
    EXPECT_EQ(tally_.made.load(), tally_.deleted.load());
    EXPECT_EQ(c.fromEngine, answer);
  }

  EngineTally tally_;
  // Set up each engine as it is made; set before the session starts.
  std::function<void(SlowEngine&)> prepare_;
  std::atomic<SlowEngine*> engine_{nullptr};
  RecordingKit kit_;
  VexoManager* manager_ = nullptr;
};

TEST_F(VexoManagerRaceTest, CallsRacingTheEndOfTheSessionNeverReachADeletedEngine) {
  for (const PassThroughCall& c : kPassThroughCalls) {
    SCOPED_TRACE(c.name);
    holdCallWhileTheSessionStops(c);
  }
}

// Callers on several threads all along many session starts and stops, which meet calls inside the engine as the
// machine's pace allows; how often is not counted (the test above meets the race every time). Each answer is one
// the operation gives with the engine or without one, and every engine made is deleted.
TEST_F(VexoManagerRaceTest, ManyCallersAcrossSessionStopsGetRightAnswers) {
  constexpr int kCallers = 4;
  constexpr int kRounds = 200;
  tally_.answer.store(kRefused);
  std::atomic<bool> done{false};
  std::atomic<int> wrongAnswers{0};
  std::vector<std::thread> callers;
  Signal callerCalled[kCallers];
  Signal callerEnded[kCallers];
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      for (size_t next = static_cast<size_t>(i); !done.load(); ++next) {
        const PassThroughCall& c = kPassThroughCalls[next % std::size(kPassThroughCalls)];
        const std::string answer = c.call(*manager_);
        if (answer != c.fromEngine && answer != c.withoutEngine && wrongAnswers.fetch_add(1) == 0) {
          ADD_FAILURE() << c.name << " answered \"" << answer << "\"";
        }
        callerCalled[i].notify();
      }
      callerEnded[i].notify();
    });
  }
  // The sessions start once every caller is under way, so that they all run along the stops.
  for (Signal& called : callerCalled) {
    EXPECT_TRUE(called.wait()) << "a caller never made a call";
  }
  int rounds = 0;
  for (; rounds < kRounds; ++rounds) {
    const bool started = manager_->startVexoSession();
    const bool stopped = manager_->stopVexoSession();
    if (!started || !stopped) {
      ADD_FAILURE() << "round " << rounds << " started " << started << " stopped " << stopped;
      break;
    }
  }
  done.store(true);
  for (int i = 0; i < kCallers; ++i) {
    joinOrAbort(callers[static_cast<size_t>(i)], callerEnded[i], "a caller");
  }
  EXPECT_EQ(0, wrongAnswers.load());
  EXPECT_EQ(rounds, tally_.made.load());
  EXPECT_EQ(tally_.made.load(), tally_.deleted.load());
}

TEST_F(VexoManagerRaceTest, ACallInProgressHoldsOffTheEngineDeletionEvenWhenItsCallbackComesBack) {
  Signal inside;
  Signal stopBegan;
  std::atomic<int> deletedDuringCall{-1};
  std::atomic<int> nestedAnswers{0};
  int view = 0;
  // The kit answers the engine's callback by calling the manager again, on the thread of the engine call.
  kit_.delegate->onCreateBackgroundView = [&] {
    if (manager_->setBackgroundView(&view)) {
      nestedAnswers.fetch_add(1);
    }
  };
  prepare_ = [&](SlowEngine& engine) {
    engine.onUnregister = [&] { stopBegan.notify(); };
    engine.setLocalViewBody = [&](VexoNativeEngineEventHandler* handler) {
      inside.notify();
      EXPECT_TRUE(stopBegan.wait());
      // The stop now waits to delete this engine; the callback comes back into the manager meanwhile.
      handler->onCreateBackgroundView();
      deletedDuringCall.store(tally_.deleted.load());
      return 0;
    };
  };
  ASSERT_TRUE(manager_->startVexoSession());

  Signal callReturned;
  std::thread caller([&] {
    EXPECT_TRUE(manager_->setLocalView(&view));
    callReturned.notify();
  });
  ASSERT_TRUE(inside.wait());
  Signal stopReturned;
  std::thread stopper([&] {
    EXPECT_TRUE(manager_->stopVexoSession());
    stopReturned.notify();
  });
  joinOrAbort(caller, callReturned, "the engine call");
  joinOrAbort(stopper, stopReturned, "the session stop");

  EXPECT_EQ(0, deletedDuringCall.load());
  EXPECT_EQ(1, nestedAnswers.load());
  EXPECT_EQ(1, tally_.deleted.load());
}

}  // namespace
}  // namespace doridoraz
