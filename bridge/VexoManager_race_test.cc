// The manager's operations racing the end of the session: a call into the engine that is in progress when the
// session stops on another thread finishes before the engine is deleted. Run under AddressSanitizer, which reports
// any use of a deleted engine.

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bridge/VexoManager.h"
#include "testing/bridge/VexoManager_test_support.h"

namespace doridoraz {
namespace {

using managertest::RecordingKit;
using managertest::Signal;

// What the engines of one test saw, kept by the test so that it outlives every engine.
struct EngineTally {
  std::atomic<int> made{0};
  std::atomic<int> deleted{0};
  // Calls inside an engine now, and calls that ran to their end.
  std::atomic<int> inside{0};
  std::atomic<int> finished{0};
  // Session stops that began while another call was inside the engine.
  std::atomic<int> stopsDuringCalls{0};
};

// An engine whose operations each take a moment: they work on the engine's own fields for a while, so that a
// session stopping on another thread meets calls in progress. An operation may be given a body of its own instead.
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
    if (tally_.inside.load() > 0) {
      tally_.stopsDuringCalls.fetch_add(1);
    }
    handler_.store(nullptr);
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
    tally_.inside.fetch_add(1);
    for (int step = 0; step < kWorkSteps; ++step) {
      steps_.fetch_add(1, std::memory_order_relaxed);
      std::this_thread::yield();
    }
    tally_.inside.fetch_sub(1);
    tally_.finished.fetch_add(1);
    return 0;
  }

  EngineTally& tally_;
  std::atomic<VexoNativeEngineEventHandler*> handler_{nullptr};
  std::atomic<int64_t> steps_{0};
};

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

  EngineTally tally_;
  // Set up each engine as it is made; set before the session starts.
  std::function<void(SlowEngine&)> prepare_;
  std::atomic<SlowEngine*> engine_{nullptr};
  RecordingKit kit_;
  VexoManager* manager_ = nullptr;
};

// A spread of operations, each with and without the session mutex, as a host calls them: true when the answer is
// one that the operation may give (with the slow engine's answers, or without an engine).
std::vector<std::function<bool(VexoManager&)>> passThroughCalls() {
  static int view = 0;
  static const uint8_t message[] = {'{', '}'};
  return {
      [](VexoManager& m) {
        // True with the slow engine, false without one: either answer is right here.
        (void)m.initMediaEngine();
        m.deInitMediaEngine();
        return true;
      },
      [](VexoManager& m) {
        const std::string version = m.getVersion();
        return version.empty() || version == "slow";
      },
      [](VexoManager& m) {
        const std::string channel = m.createChannel("biz");
        return channel.empty() || channel == "slow-channel";
      },
      [](VexoManager& m) { return m.setLocalView(&view); },
      [](VexoManager& m) { return m.setRemoteView(&view, "bob"); },
      [](VexoManager& m) {
        m.changeUserId("user-2");
        m.setCallTimeout(30);
        m.setBroadcastRole(1);
        m.setAudioOutputVolume(0.5);
        m.setAVCaptureCallbackSwitch(1, false);
        m.setFrontCameraMirror(true);
        return true;
      },
      [](VexoManager& m) { return m.setTransportProfile(VexoTransportProfile::kTransport2); },
      [](VexoManager& m) { return m.setChannelProfile(VexoChannelProfile::kChat, true, false); },
      [](VexoManager& m) { return m.setVideoProfile(VexoVideoProfile{}, false); },
      [](VexoManager& m) {
        (void)m.sendVideoFrame(&view, 90);  // true with the slow engine, false without one
        return true;
      },
      [](VexoManager& m) { return m.setDisplayPixel(640, 480); },
      [](VexoManager& m) { return m.setBackgroundView(&view); },
      [](VexoManager& m) {
        const int32_t answer = m.setVideoMinMaxBitrate(100, 800);
        return answer == 0 || answer == -1;
      },
      [](VexoManager& m) { return m.muteLocalAudioStream(true) && m.muteRemoteVideoStream(false); },
      [](VexoManager& m) { return m.switchMedia("c1", "bob", 1, 1); },
      [](VexoManager& m) { return m.enableFaceBeauty(true); },
      [](VexoManager& m) { return !m.setTorch(true); },
      [](VexoManager& m) { return m.queryUserInChannel(true) && m.getChannelUserList("c1"); },
      [](VexoManager& m) { return m.setVideoLayout({}); },
      [](VexoManager& m) {
        m.startPreview();
        const bool switched = m.switchCamera() && m.swapScreen();
        m.stopPreview();
        return switched;
      },
      [](VexoManager& m) { return m.callTask("c1", "bob", "") && m.answerTask("c1", "k1", "bob", 1, ""); },
      [](VexoManager& m) { return m.joinChannel("c1") && m.leaveChannel(""); },
      [](VexoManager& m) {
        m.onRecvSignalingMessage(std::span<const uint8_t>(message));
        return true;
      },
  };
}

// Waits for a thread that must end by itself; a thread that never does is a deadlock, which ends the run here
// instead of hanging it.
void joinOrAbort(std::thread& thread, Signal& ended, const char* what) {
  if (!ended.wait()) {
    std::fprintf(stderr, "deadlock: %s never returned\n", what);
    std::abort();
  }
  thread.join();
}

// The processors this process may run on (its affinity, not the machine's count).
int availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

TEST_F(VexoManagerRaceTest, CallsRacingTheEndOfTheSessionNeverReachADeletedEngine) {
  constexpr int kCallers = 4;
  constexpr int kMinRounds = 200;
  // With a single processor the threads rarely overlap, so the race is met too seldom to demand it; the run still
  // fails under the sanitizers whenever it is met and the engine is used after its deletion.
  const int minStopsDuringCalls = availableProcessors() >= 2 ? 20 : 0;
  // The race is met at whatever pace the machine allows; only a hang runs into this.
  const auto hangDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(200);
  const auto calls = passThroughCalls();
  std::atomic<bool> done{false};
  std::atomic<int> wrongAnswers{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      for (size_t next = static_cast<size_t>(i); !done.load(); ++next) {
        if (!calls[next % calls.size()](*manager_)) {
          wrongAnswers.fetch_add(1);
        }
      }
    });
  }
  // Starts and stops the session until it has stopped often enough under calls in progress.
  int rounds = 0;
  while ((rounds < kMinRounds || tally_.stopsDuringCalls.load() < minStopsDuringCalls) &&
         std::chrono::steady_clock::now() < hangDeadline) {
    const bool started = manager_->startVexoSession();
    // Stops while a call is inside the engine as often as the callers allow: one usually gets in at once, but on a
    // loaded machine the callers may not run for a while, so the stop waits a moment for one.
    const auto callInsideBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (tally_.inside.load() == 0 && std::chrono::steady_clock::now() < callInsideBy) {
      std::this_thread::yield();
    }
    const bool stopped = manager_->stopVexoSession();
    if (!started || !stopped) {
      ADD_FAILURE() << "round " << rounds << " started " << started << " stopped " << stopped;
      break;
    }
    ++rounds;
  }
  done.store(true);
  for (std::thread& caller : callers) {
    caller.join();
  }
  EXPECT_GE(tally_.stopsDuringCalls.load(), minStopsDuringCalls) << "the race was not met in " << rounds << " rounds";
  EXPECT_EQ(tally_.made.load(), tally_.deleted.load());
  EXPECT_GT(tally_.finished.load(), 0);
  EXPECT_EQ(0, wrongAnswers.load());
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
