// Calls end to end: alice is the façade here, on mock time; bob (and carol and dave where a call needs them) are
// example hosts in processes of their own. All of them meet at the service emulator over the real broker with TLS,
// and their media engines are the stand-in engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/MFZLibUtils.h"
#include "calls/Call.h"
#include "calls/CallDelegate.h"
#include "engine/vexo_native_engine_impl.h"
#include "platform/app_bundle.h"
#include "platform/base64.h"
#include "platform/dispatch.h"
#include "platform/sqlite_database.h"
#include "platform/user_defaults.h"
#include "signaling/NVLogger.h"
#include "signaling/user_default_keys.h"
#include "testing/bridge/VEXOEngineKit_test_support.h"
#include "testing/service/DoridoRAZ_e2e_test_fixture.h"
#include "testing/service_emulator/emulator_commands.h"

namespace doridoraz {
namespace {

// Alice's call delegate: each callback as "<name> <state when it ran>" or "onCallStopped <code> <message>", marked
// "[off main] " when it did not come on the main queue.
class CallLines {
 public:
  CallLines() {
    auto state = [this](const char* name) {
      return [this, name](const std::shared_ptr<Call>& call) {
        add(std::string(name) + " " + std::to_string(call->callState()));
      };
    };
    delegate->onReceivingAudioCall = state("onReceivingAudioCall");
    delegate->onCallConnected = state("onCallConnected");
    delegate->onCallRinging = state("onCallRinging");
    delegate->onCallAnswered = state("onCallAnswered");
    delegate->onCallStopped_withCode_andMsg = [this](const std::shared_ptr<Call>&, int64_t code,
                                                     const std::string& message) {
      add("onCallStopped " + std::to_string(code) + " " + message);
    };
    delegate->onDtmfData_withDtmf_withTimestamp = [this](const std::shared_ptr<Call>&, const std::string& dtmf,
                                                         int64_t) { add("onDtmfData " + dtmf); };
  }
  std::vector<std::string> lines() const { return lines_.entries(); }
  bool has(const std::string& prefix, size_t count = 1) const { return lines_.startingWith(prefix).size() >= count; }

  const std::shared_ptr<CallDelegate> delegate = std::make_shared<CallDelegate>();

 private:
  void add(std::string line) { lines_.add((isMainThread() ? "" : "[off main] ") + std::move(line)); }

  kittest::Trace lines_;
};

class CallEndToEndTest : public DoridoRAZEndToEndTest {
 protected:
  explicit CallEndToEndTest(bool engineBesideMain = false) : DoridoRAZEndToEndTest(engineBesideMain) {}

  void SetUp() override {
    ASSERT_TRUE(emulator_);
    // The application folder holds the media engine's bundle.
    const std::string bundle = app_.file("Frameworks/VexoMediaEngine.framework");
    std::filesystem::create_directories(bundle);
    std::filesystem::create_symlink(DORIDORAZ_MEDIA_ENGINE_MODULE, bundle + "/VexoMediaEngine.so");
    ASSERT_TRUE(setAppBundleDirectory(app_.path()).ok());
    settingsFile_ = dir_.file("emulator.settings");
    ASSERT_TRUE(writeFileAtomically(settingsFile_, emulator_->settings().fileText()).ok());
    facade_->setCallDelegate(calls_.delegate);
    becomeAvailable("alice");
  }

  std::unique_ptr<ChildProgram> startHost(const std::string& user) {
    auto host = std::make_unique<ChildProgram>(
        buildProgramPath("examples/doridoraz-example-host"),
        std::vector<std::string>{"--user", user, "--settings-file", settingsFile_, "--data-root", dir_.file(user)});
    EXPECT_TRUE(awaitLine(*host, "onServiceAvailable"));
    return host;
  }
  // The next line of host that starts with prefix, while alice's main queue goes on running.
  std::optional<std::string> awaitLine(ChildProgram& host, const std::string& prefix,
                                       std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto line = host.lineStartingWith(prefix, 5ms)) {
        return line;
      }
      runFor(env_, 5ms);
    }
    return std::nullopt;
  }
  bool awaitAlice(const std::string& prefix, size_t count = 1) {
    return runUntil(env_, [&] { return calls_.has(prefix, count); });
  }
  std::shared_ptr<Call> call(const std::vector<std::string>& callees, int64_t cancelFlag = 0) {
    auto made = facade_->createVoipCall_cancleFlag_withExtendString(callees, cancelFlag, "");
    EXPECT_NE(nullptr, made);
    if (made) {
      made->start();
    }
    return made;
  }
  std::string emulator(const std::string& command) { return runEmulatorCommand(*emulator_, command); }
  // Alice's service is available again and the conversation's id is forgotten.
  void expectAliceBackToAvailable() {
    EXPECT_TRUE(runUntil(env_, [&] { return facade_->rtcState() == 2; }));
    const std::optional<Json::Value> stored = UserDefaults::standard().objectForKey(kSessionIdKey);
    EXPECT_TRUE(!stored || stored->isNull()) << stored->toStyledString();
  }
  void expectBackToAvailable(ChildProgram& host) {
    host.write("state");
    EXPECT_EQ("state 2 (none)", awaitLine(host, "state ").value_or("none"));
  }

  // What host said that starts with prefix, up to now.
  static Lines seenStartingWith(ChildProgram& host, const std::string& prefix) {
    Lines found;
    for (const std::string& line : host.seen()) {
      if (line.rfind(prefix, 0) == 0) {
        found.push_back(line);
      }
    }
    return found;
  }
  // What alice heard that starts with prefix.
  Lines aliceHeard(const std::string& prefix) const {
    Lines found;
    for (const std::string& line : calls_.lines()) {
      if (line.rfind(prefix, 0) == 0) {
        found.push_back(line);
      }
    }
    return found;
  }
  // Waits, without running alice's main queue, until the service has seen count engine messages of api going in
  // direction for user: alice takes nothing in meanwhile, and what she does now crosses what is on its way to her.
  bool serviceSaw(SeenDirection direction, const std::string& api, const std::string& user, size_t count = 1) {
    SeenFilter filter;
    filter.direction = direction;
    filter.messageType = api;
    filter.rtcId = user;
    filter.response = false;
    return emulator_->journal().waitFor(filter, count, 30s);
  }

  void TearDown() override { resetAppBundleDirectory(); }

  ScopedTempDir app_;
  CallLines calls_;
  std::string settingsFile_;
};

TEST_F(CallEndToEndTest, AnInternetCallGoesThroughItsStatesInOrderAndTheCallerHangsUp) {
  auto bob = startHost("bob");
  auto placed = call({"bob"});
  EXPECT_EQ("onReceivingCall alice 1", awaitLine(*bob, "onReceivingCall").value_or(""));
  ASSERT_TRUE(awaitAlice("onCallRinging"));
  bob->write("answer");
  EXPECT_EQ("onCallConnected 3", awaitLine(*bob, "onCallConnected").value_or(""));
  ASSERT_TRUE(awaitAlice("onCallAnswered"));
  EXPECT_EQ(3, facade_->rtcState());

  placed->stop();
  ASSERT_TRUE(awaitAlice("onCallStopped"));
  EXPECT_EQ("onCallStopped 2000099 您已被挂断！", awaitLine(*bob, "onCallStopped").value_or(""));
  // Every callback once, on the main queue, in the order of the states.
  EXPECT_EQ((Lines{"onCallConnected 3", "onCallRinging 4", "onCallAnswered 5", "onCallStopped 2000000 您已主动挂断！"}),
            calls_.lines());
  expectAliceBackToAvailable();
  expectBackToAvailable(*bob);
  bob->write("quit");
  EXPECT_EQ(0, bob->stop(0));
}

TEST_F(CallEndToEndTest, TheCalleeHangsUp) {
  auto bob = startHost("bob");
  call({"bob"});
  ASSERT_TRUE(awaitLine(*bob, "onReceivingCall alice"));
  bob->write("answer");
  ASSERT_TRUE(awaitAlice("onCallAnswered"));
  ASSERT_TRUE(awaitLine(*bob, "onCallConnected"));
  bob->write("hangup");
  EXPECT_EQ("onCallStopped 2000000 您已主动挂断！", awaitLine(*bob, "onCallStopped").value_or(""));
  ASSERT_TRUE(awaitAlice("onCallStopped"));
  EXPECT_EQ("onCallStopped 2000099 您已被挂断！", calls_.lines().back());
  expectAliceBackToAvailable();
  expectBackToAvailable(*bob);
}

TEST_F(CallEndToEndTest, CancelledBeforeTheAnswerBothSidesHear2000107) {
  auto bob = startHost("bob");
  auto placed = call({"bob"});
  ASSERT_TRUE(awaitLine(*bob, "onReceivingCall alice"));
  ASSERT_TRUE(awaitAlice("onCallRinging"));
  placed->stop();
  ASSERT_TRUE(awaitAlice("onCallStopped"));
  EXPECT_EQ("onCallStopped 2000107 您已取消呼叫!", calls_.lines().back());
  EXPECT_EQ("onCallStopped 2000107 对方已取消呼叫!", awaitLine(*bob, "onCallStopped").value_or(""));
  expectAliceBackToAvailable();
  expectBackToAvailable(*bob);
}

// Alice hangs up while bob's answer is on its way: in either order at the service, her hang-up ends the call on both
// sides, each of which hears one stop.
TEST_F(CallEndToEndTest, AHangUpThatCrossesTheCalleesAnswerEndsTheCallOnBothSides) {
  struct Case {
    const char* name;
    // Bob answers and alice hangs up, their messages crossing; the service takes ...
    bool answerFirst;  // ... bob's answer first (else alice's cancel first)
    std::string bobHears;
  };
  const Case cases[] = {
      // Her engine has the answer, but she has not taken it in yet when she hangs up; the service tells bob of her
      // cancel, which his acceptance crossed.
      {"the answer first", true, "onCallStopped 2000107 对方已取消呼叫!"},
      // The cancel reaches bob only after he has sent his answer, which then comes too late.
      {"the cancel first", false, "onCallStopped 2000107 对方已取消呼叫!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bob = startHost("bob");
    const size_t heard = calls_.lines().size();
    const size_t stops = aliceHeard("onCallStopped").size();
    const size_t rings = aliceHeard("onCallRinging").size();
    auto placed = call({"bob"});
    ASSERT_TRUE(awaitLine(*bob, "onReceivingCall alice"));
    ASSERT_TRUE(awaitAlice("onCallRinging", rings + 1));
    if (c.answerFirst) {
      bob->write("answer");
      ASSERT_TRUE(serviceSaw(SeenDirection::kSent, "answered", "alice"));
      placed->stop();
    } else {
      EXPECT_EQ("ok", emulator("hold canceledCall once"));
      placed->stop();
      ASSERT_TRUE(runUntil(env_, [&] { return !received("cancelCall").empty(); }));
      bob->write("answer");
    }
    ASSERT_TRUE(awaitAlice("onCallStopped", stops + 1));
    EXPECT_EQ(c.bobHears, awaitLine(*bob, "onCallStopped").value_or(""));
    expectAliceBackToAvailable();
    expectBackToAvailable(*bob);
    const Lines all = calls_.lines();
    const Lines own(all.begin() + static_cast<std::ptrdiff_t>(heard), all.end());
    EXPECT_EQ((Lines{"onCallConnected 3", "onCallRinging 4", "onCallStopped 2000107 您已取消呼叫!"}), own);
    EXPECT_EQ(Lines{c.bobHears}, seenStartingWith(*bob, "onCallStopped"));
    bob->write("quit");
    EXPECT_EQ(0, bob->stop(0));
    emulator("clear");
  }
}

// Bob and carol both accept alice's call before she has taken in either answer: bob's, first, connects; carol hears
// that the call was answered elsewhere and is out of it, although she had joined its channel; alice hears one answer.
TEST_F(CallEndToEndTest, OfTwoCalleesWhoBothAcceptOnlyTheFirstConnects) {
  auto bob = startHost("bob");
  auto carol = startHost("carol");
  auto placed = call({"bob", "carol"});
  ASSERT_TRUE(awaitLine(*bob, "onReceivingCall alice"));
  ASSERT_TRUE(awaitLine(*carol, "onReceivingCall alice"));
  ASSERT_TRUE(awaitAlice("onCallRinging", 2));
  bob->write("answer");
  ASSERT_TRUE(serviceSaw(SeenDirection::kReceived, "answer", "bob"));
  carol->write("answer");
  ASSERT_TRUE(serviceSaw(SeenDirection::kSent, "answered", "alice", 2));
  // Both join the channel meanwhile.
  ASSERT_TRUE(serviceSaw(SeenDirection::kReceived, "joinChannel", "bob"));
  ASSERT_TRUE(serviceSaw(SeenDirection::kReceived, "joinChannel", "carol"));

  EXPECT_EQ("onCallStopped 2000132 其他端已接听", awaitLine(*carol, "onCallStopped").value_or(""));
  EXPECT_EQ("onCallConnected 3", awaitLine(*bob, "onCallConnected").value_or(""));
  // Carol's leave of the channel reaches alice and bob, and ends neither's call.
  ASSERT_TRUE(serviceSaw(SeenDirection::kSent, "peerLeftChannel", "bob"));
  ASSERT_TRUE(runUntil(env_, [&] { return !monitor_->recordsOfType(28).empty(); }));
  expectBackToAvailable(*carol);
  bob->write("state");
  const std::optional<std::string> state = awaitLine(*bob, "state ");
  ASSERT_TRUE(state);
  EXPECT_EQ(0u, state->rfind("state 3 ", 0)) << *state;
  EXPECT_EQ(Lines{"onCallAnswered 5"}, aliceHeard("onCallAnswered"));
  EXPECT_EQ(Lines{}, aliceHeard("onCallStopped"));
  EXPECT_EQ(kCallStateActive, placed->callState());
  EXPECT_EQ(Lines{}, seenStartingWith(*bob, "onCallStopped"));
  EXPECT_EQ(Lines{"onCallStopped 2000132 其他端已接听"}, seenStartingWith(*carol, "onCallStopped"));

  placed->stop();
  EXPECT_EQ("onCallStopped 2000099 您已被挂断！", awaitLine(*bob, "onCallStopped").value_or(""));
  ASSERT_TRUE(awaitAlice("onCallStopped"));
  EXPECT_EQ(Lines{"onCallStopped 2000000 您已主动挂断！"}, aliceHeard("onCallStopped"));
  expectAliceBackToAvailable();
  expectBackToAvailable(*bob);
}

TEST_F(CallEndToEndTest, ABusyCalleeEndsTheCallWith2000109AndKeepsItsOwnCall) {
  auto bob = startHost("bob");
  auto carol = startHost("carol");
  carol->write("call bob");
  ASSERT_TRUE(awaitLine(*bob, "onReceivingCall carol"));
  bob->write("answer");
  ASSERT_TRUE(awaitLine(*carol, "onCallAnswered"));
  call({"bob"});
  ASSERT_TRUE(awaitAlice("onCallStopped"));
  EXPECT_EQ("onCallStopped 2000109 对方占线在忙！", calls_.lines().back());
  expectAliceBackToAvailable();
  // Bob's call with carol goes on: he heard nothing of alice's.
  bob->write("state");
  const std::optional<std::string> state = awaitLine(*bob, "state ");
  ASSERT_TRUE(state);
  EXPECT_EQ(0u, state->rfind("state 3 ", 0)) << *state;
  for (const std::string& line : bob->seen()) {
    EXPECT_EQ(std::string::npos, line.find("alice")) << line;
  }
}

TEST_F(CallEndToEndTest, OneRefusalAmongThreeCalleesCancelsTheOthersUnderCancelFlag0) {
  auto bob = startHost("bob");
  auto carol = startHost("carol");
  auto dave = startHost("dave");
  call({"bob", "carol", "dave"}, 0);
  ASSERT_TRUE(awaitLine(*bob, "onReceivingCall alice"));
  ASSERT_TRUE(awaitLine(*carol, "onReceivingCall alice"));
  ASSERT_TRUE(awaitLine(*dave, "onReceivingCall alice"));
  bob->write("hangup");
  ASSERT_TRUE(awaitAlice("onCallStopped"));
  EXPECT_EQ("onCallStopped 2000106 对方拒接电话！", calls_.lines().back());
  EXPECT_EQ("onCallStopped 2000106 您已拒接通话！", awaitLine(*bob, "onCallStopped").value_or(""));
  // The others hear why their call ended: it was refused elsewhere.
  EXPECT_EQ("onCallStopped 2000133 其他端已拒接", awaitLine(*carol, "onCallStopped").value_or(""));
  EXPECT_EQ("onCallStopped 2000133 其他端已拒接", awaitLine(*dave, "onCallStopped").value_or(""));
  expectAliceBackToAvailable();
}

TEST_F(CallEndToEndTest, AnUnansweredCallEndsWith2000108WhenItsRingingTimeRunsOut) {
  auto bob = startHost("bob");
  auto placed = facade_->createVoipCall_cancleFlag_withExtendString({"bob"}, 0, "");
  ASSERT_NE(nullptr, placed);
  placed->setCallTimeout(30);  // rings for 33 s
  placed->start();
  ASSERT_TRUE(awaitLine(*bob, "onReceivingCall alice"));
  ASSERT_TRUE(awaitAlice("onCallRinging"));
  // The engine gives up calling after 30 s, the call itself 3 s later: whichever comes first, the call ends then.
  advance(29s);
  EXPECT_FALSE(calls_.has("onCallStopped"));
  advance(5s);
  ASSERT_TRUE(awaitAlice("onCallStopped"));
  EXPECT_EQ("onCallStopped 2000108 呼叫超时，请稍后重拨!", calls_.lines().back());
  ASSERT_TRUE(awaitLine(*bob, "onCallStopped"));
  expectAliceBackToAvailable();
}

// Digits reach alice's telephone call while it runs; those that the service sends after her hang-up, naming the call
// that has ended or no call at all, reach no one.
TEST_F(CallEndToEndTest, DigitsAfterTheHangUpReachNoOne) {
  EXPECT_EQ("ok", emulator("phone ring accept 0"));
  auto placed = facade_->createPstnCall_andCalleeShowNumber_customLine_andServerRecordEnabled_withExtendString(
      "13800000000", "075500000000", "", false, "");
  ASSERT_NE(nullptr, placed);
  placed->start();
  ASSERT_TRUE(awaitAlice("onCallAnswered"));
  EXPECT_EQ("ok", emulator("dtmf alice 41"));
  ASSERT_TRUE(awaitAlice("onDtmfData"));
  // Her engine has not left the channel yet when the service sends the next digits: they name her call.
  placed->stop();
  EXPECT_EQ("ok", emulator("dtmf alice 42"));
  ASSERT_TRUE(awaitAlice("onCallStopped"));
  expectAliceBackToAvailable();
  ASSERT_TRUE(runUntil(env_, [&] { return emulator_->channelCount() == 0; }));
  EXPECT_EQ("ok", emulator("dtmf alice 43"));
  // Alice has taken both in once she has acknowledged them.
  ASSERT_TRUE(runUntil(env_, [&] { return received("cs_dtmf", "alice", true).size() == 3; }));
  SeenFilter dtmf;
  dtmf.direction = SeenDirection::kSent;
  dtmf.messageType = "cs_dtmf";
  dtmf.rtcId = "alice";
  Lines named;
  for (const SeenMessage& message : emulator_->journal().messages(dtmf)) {
    named.push_back(message.body()["dtmf"].asString() + (message.body()["uuid"].asString() == placed->sid() ? " ours" : " none"));
  }
  EXPECT_EQ((Lines{"41 ours", "42 ours", "43 none"}), named);
  EXPECT_EQ((Lines{"onCallConnected 3", "onCallRinging 4", "onCallAnswered 5", "onDtmfData 41",
                   "onCallStopped 2000000 您已主动挂断！"}),
            calls_.lines());
}

// Calls whose engine waits longer for the answer to its channel join than the set-up watchdog's 30 s. With the
// engine's own 15 s, a join that is never answered ends the call first, with 3999999 "joinChannel timeout".
class CallSetUpWatchdogEndToEndTest : public CallEndToEndTest {
 protected:
  void SetUp() override {
    VexoNativeEngineOptions options;
    options.channelMgr.joinTimeout = 60s;
    setVexoNativeEngineInstanceOptions(options);
    CallEndToEndTest::SetUp();
  }
  void TearDown() override {
    CallEndToEndTest::TearDown();
    setVexoNativeEngineInstanceOptions({});
  }
};

TEST_F(CallSetUpWatchdogEndToEndTest, ACallWhoseChannelIsNeverJoinedEndsWith3110001After30Seconds) {
  EXPECT_EQ("ok", emulator("engine_reply joinChannel silent"));
  call({"bob"});
  advance(29s);
  EXPECT_FALSE(calls_.has("onCallStopped")) << testing::PrintToString(calls_.lines());
  advance(2s);
  ASSERT_TRUE(awaitAlice("onCallStopped"));
  EXPECT_EQ("onCallStopped 3110001 通话建立连接超时，请稍后重试！", calls_.lines().back());
  expectAliceBackToAvailable();
}

// Alice ends a call and at once takes the next one, from carol, while her engine is still leaving the first call's
// channel. Her engine and global queues run on threads of their own, as outside tests, so that her main queue
// delivers what the service sends while her engine waits for its leave's answer. Her engine's leave guard runs on
// mock time.
class CallAfterCallEndToEndTest : public CallEndToEndTest {
 protected:
  CallAfterCallEndToEndTest() : CallEndToEndTest(true) {}
  ~CallAfterCallEndToEndTest() override {
    // The engine queue's last task, destroy's teardown, reports back to the main queue: mock time must still run
    // when it does.
    if (facade_ != nullptr) {
      facade_->destroy();
      EXPECT_TRUE(runUntil(env_, [&] { return facade_->vexoEngineKit() == nullptr; }));
      facade_ = nullptr;
    }
  }
  void SetUp() override {
    setVexoNativeEngineInstanceOptions(engineOptions());
    CallEndToEndTest::SetUp();
  }
  void TearDown() override {
    CallEndToEndTest::TearDown();
    setVexoNativeEngineInstanceOptions({});
  }
  virtual VexoNativeEngineOptions engineOptions() const = 0;

  // Bob calls alice, she answers and both are connected; returns her call.
  std::shared_ptr<Call> answeredCallFrom(ChildProgram& caller, const std::string& name, size_t nth) {
    caller.write("call alice");
    EXPECT_TRUE(awaitAlice("onReceivingAudioCall", nth)) << name;
    std::shared_ptr<Call> taken = facade_->call();
    EXPECT_NE(nullptr, taken);
    if (taken) {
      taken->start();
    }
    EXPECT_TRUE(awaitAlice("onCallConnected", nth)) << testing::PrintToString(calls_.lines());
    EXPECT_TRUE(awaitLine(caller, "onCallAnswered")) << name;
    return taken;
  }
};

// The leave's answer never comes: alice's engine gives up waiting for it, and her second call connects.
class CallAfterCallSilentLeaveEndToEndTest : public CallAfterCallEndToEndTest {
 protected:
  VexoNativeEngineOptions engineOptions() const override {
    VexoNativeEngineOptions options;
    options.leaveAnswerWait = 200ms;
    return options;
  }
};

// The engine waits for its leave's answer longer than any step of the test: only that answer ends its leave.
class CallAfterCallCrossingEndToEndTest : public CallAfterCallEndToEndTest {
 protected:
  VexoNativeEngineOptions engineOptions() const override {
    VexoNativeEngineOptions options;
    options.leaveAnswerWait = 60s;
    return options;
  }
};

// When the unanswered leave's guard runs out (15 s later) during the second call, its error names the first call's
// channel: it is recorded, and the second call stays up.
TEST_F(CallAfterCallSilentLeaveEndToEndTest, ACallTakenWhileTheLastLeaveGoesUnansweredStaysUp) {
  auto bob = startHost("bob");
  auto carol = startHost("carol");
  EXPECT_EQ("ok", emulator("engine_reply leaveChannel silent once"));
  auto first = answeredCallFrom(*bob, "bob", 1);
  ASSERT_NE(nullptr, first);
  const std::string firstChannel = first->channelId().value_or("");
  first->stop();
  auto second = answeredCallFrom(*carol, "carol", 2);
  ASSERT_NE(nullptr, second);
  ASSERT_NE(first, second);

  advance(16s);
  ASSERT_TRUE(runUntil(env_, [&] { return !monitor_->recordsOfType(40).empty(); }));
  const Json::Value record = monitor_->recordsOfType(40).back().userInfo;
  EXPECT_EQ(firstChannel, record["channelId"].asString()) << record.toStyledString();
  EXPECT_EQ("timeout", record["resultMsg"].asString());
  runFor(env_, 200ms);
  EXPECT_EQ((Lines{"onReceivingAudioCall 1", "onCallConnected 3", "onCallStopped 2000000 您已主动挂断！",
                   "onReceivingAudioCall 1", "onCallConnected 3"}),
            calls_.lines());
  EXPECT_EQ(3, facade_->rtcState());
  EXPECT_EQ(Lines{}, seenStartingWith(*carol, "onCallStopped"));

  second->stop();
  EXPECT_EQ("onCallStopped 2000099 您已被挂断！", awaitLine(*carol, "onCallStopped").value_or(""));
  expectAliceBackToAvailable();
}

// Carol's call reaches alice before the answer to her leave of bob's call's channel, which still names that call's
// session: it ends her engine's leave all the same, so her second call's join goes ahead, and no leave error comes
// later.
TEST_F(CallAfterCallCrossingEndToEndTest, ACallThatCrossesTheLastLeavesAnswerConnectsAndStaysUp) {
  auto bob = startHost("bob");
  auto carol = startHost("carol");
  EXPECT_EQ("ok", emulator("engine_reply leaveChannel held once"));
  auto first = answeredCallFrom(*bob, "bob", 1);
  ASSERT_NE(nullptr, first);
  const std::string firstSid = first->sid().value_or("");
  first->stop();
  auto second = answeredCallFrom(*carol, "carol", 2);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ("onCallStopped 2000099 您已被挂断！", awaitLine(*bob, "onCallStopped").value_or(""));
  // Bob's offer, carol's, then the leave's answer, which named bob's call's session; alice took it.
  SeenFilter sent;
  sent.direction = SeenDirection::kSent;
  sent.rtcId = "alice";
  sent.response = false;
  Lines order;
  for (const SeenMessage& message : emulator_->journal().messages(sent)) {
    if (message.messageType() == "called" || message.messageType() == "leaveChannel") {
      order.push_back(message.messageType() + " " + message.body()["uuid"].asString());
    }
  }
  EXPECT_EQ((Lines{"called ", "called ", "leaveChannel " + firstSid}), order);
  EXPECT_EQ(1u, received("leaveChannel", "alice", true).size());

  advance(16s);
  runFor(env_, 200ms);
  EXPECT_TRUE(monitor_->recordsOfType(40).empty());
  EXPECT_EQ((Lines{"onReceivingAudioCall 1", "onCallConnected 3", "onCallStopped 2000000 您已主动挂断！",
                   "onReceivingAudioCall 1", "onCallConnected 3"}),
            calls_.lines());
  EXPECT_EQ(Lines{}, seenStartingWith(*carol, "onCallStopped"));

  second->stop();
  EXPECT_EQ("onCallStopped 2000099 您已被挂断！", awaitLine(*carol, "onCallStopped").value_or(""));
  expectAliceBackToAvailable();
}

// A call with alice's log at its most verbose: every line of every level goes to her logger delegate and to her
// log store. Bob, the example host, keeps his lines in the monitoring cache, the SQLite database that
// "cs_upload_log" uploads.
class CallLogEndToEndTest : public CallEndToEndTest {
 protected:
  void SetUp() override {
    NVLogger::shareInstance().setLogLevel(-1);
    NVLogger::shareInstance().setDelegate(logger_);
    CallEndToEndTest::SetUp();
  }
  void TearDown() override {
    NVLogger::shareInstance().setDelegate(nullptr);
    NVLogger::shareInstance().setLogLevel(0);
    CallEndToEndTest::TearDown();
  }

  std::vector<std::string> delegateLines() {
    std::lock_guard<std::mutex> lock(loggedMu_);
    return logged_;
  }
  // The content of every log record in the monitoring cache of the Documents folder.
  static std::vector<std::string> storedLogLines(const std::string& documents) {
    std::vector<std::string> contents;
    auto database = SqliteDatabase::open(documents + "/DoridoRAZNMODatabase.sqlite");
    EXPECT_TRUE(database.ok()) << database.result().message();
    if (database.ok()) {
      EXPECT_TRUE((*database)
                      ->query("SELECT content FROM logger_record_table", {},
                              [&](const SqliteRow& row) { contents.push_back(row.text("content")); })
                      .ok());
    }
    return contents;
  }
  // What crossed the broker in the clear inside the service's envelopes and the engine messages they carry:
  // tokens, passwords, application keys and the ICE passwords of every SDP.
  std::set<std::string> secretsOnTheWire() const {
    SeenFilter everything;
    everything.includeRefused = true;
    std::set<std::string> secrets;
    for (const SeenMessage& seen : emulator_->journal().messages(everything)) {
      collectSecrets(seen.envelope, secrets);
      collectSecrets(seen.engine, secrets);
    }
    return secrets;
  }
  static void collectSecrets(const Json::Value& value, std::set<std::string>& secrets) {
    static const std::set<std::string> kSecretNames = {"token", "tokenData", "password", "pwd", "appkey"};
    if (value.isObject()) {
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (kSecretNames.count(member.name()) != 0 && member->isString() && member->asString().size() >= 6) {
          secrets.insert(member->asString());
        }
        collectSecrets(*member, secrets);
      }
    } else if (value.isArray()) {
      for (const Json::Value& element : value) {
        collectSecrets(element, secrets);
      }
    } else if (value.isString()) {
      const std::string text = value.asString();
      for (size_t at = text.find("a=ice-pwd:"); at != std::string::npos; at = text.find("a=ice-pwd:", at + 1)) {
        const size_t start = at + std::strlen("a=ice-pwd:");
        secrets.insert(text.substr(start, text.find_first_of("\r\n", start) - start));
      }
    }
  }
  // A log line and what every Base64 text in it inflates to: an engine message written as it travels would give its
  // secrets away as well.
  static std::string revealedBy(const std::string& line) {
    static constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    std::string revealed = line;
    for (size_t start = line.find_first_of(kBase64); start != std::string::npos;
         start = line.find_first_of(kBase64, start)) {
      const size_t end = std::min(line.find_first_not_of(kBase64, start), line.size());
      if (auto bytes = base64Decode(line.substr(start, end - start)); bytes.ok() && end - start >= 24) {
        std::string text;
        dataUseZLibDecompressWithDataCpp(reinterpret_cast<const uint8_t*>(bytes->data()),
                                         static_cast<int32_t>(bytes->size()), text);
        revealed += "\n" + text;
      }
      start = end;
    }
    return revealed;
  }

  std::mutex loggedMu_;
  std::vector<std::string> logged_;  // Guarded by loggedMu_.
  std::shared_ptr<LoggerDelegate> logger_ =
      std::make_shared<LoggerDelegate>(LoggerDelegate{[this](const std::string& line) {
        std::lock_guard<std::mutex> lock(loggedMu_);
        logged_.push_back(line);
      }});
};

TEST_F(CallLogEndToEndTest, NoSecretOfTheCallReachesTheLoggerDelegateOrTheLogStore) {
  auto bob = startHost("bob");
  auto placed = call({"bob"});
  ASSERT_TRUE(awaitLine(*bob, "onReceivingCall alice"));
  bob->write("answer");
  ASSERT_TRUE(awaitAlice("onCallAnswered"));
  ASSERT_TRUE(awaitLine(*bob, "onCallConnected"));
  placed->stop();
  ASSERT_TRUE(awaitAlice("onCallStopped"));
  expectAliceBackToAvailable();
  bob->write("quit");
  EXPECT_EQ(0, bob->stop(0));
  runFor(env_, 200ms);  // the last lines on their way to the store

  std::set<std::string> secrets = secretsOnTheWire();
  secrets.insert(facade_->paramter()->password().value_or(""));
  secrets.insert(DoridoRAZ::settings().appKey);
  // The call went through: both sides' SDP gave their ICE passwords, and both users' tokens went by.
  ASSERT_GE(secrets.size(), 6u) << testing::PrintToString(secrets);
  const std::vector<std::string> delegated = delegateLines();
  const std::vector<std::string> stored = [&] {
    std::vector<std::string> texts;
    for (const RecordingLogStore::Line& line : logs_->lines()) {
      texts.push_back(line.text);
    }
    return texts;
  }();
  const std::vector<std::string> bobStored = storedLogLines(dir_.file("bob") + "/Documents");
  ASSERT_FALSE(delegated.empty());
  ASSERT_FALSE(stored.empty());
  ASSERT_FALSE(bobStored.empty());
  for (const std::vector<std::string>* lines : {&delegated, &stored, &bobStored}) {
    for (const std::string& line : *lines) {
      const std::string revealed = revealedBy(line);
      for (const std::string& secret : secrets) {
        EXPECT_EQ(std::string::npos, revealed.find(secret)) << secret << " in: " << line.substr(0, 2000);
      }
    }
  }
}

TEST_F(CallEndToEndTest, ATelephoneCallSendsOneDtmfDigitPerServerAnswer) {
  EXPECT_EQ("ok", emulator("phone ring accept 0"));
  auto placed = facade_->createPstnCall_andCalleeShowNumber_customLine_andServerRecordEnabled_withExtendString(
      "13800000000", "075500000000", "", false, "");
  ASSERT_NE(nullptr, placed);
  placed->start();
  ASSERT_TRUE(awaitAlice("onCallAnswered"));
  // The first digit's answer never comes: the next leaves only when its request is given up.
  EXPECT_EQ("ok", emulator("reply cs_send_dtmf silent 3"));  // the first digit and its two resends
  EXPECT_TRUE(placed->sendDtmfData("12#"));
  SeenFilter dtmf;
  dtmf.direction = SeenDirection::kReceived;
  dtmf.messageType = "cs_send_dtmf";
  dtmf.rtcId = "alice";
  dtmf.response = false;
  auto digits = [&] {
    std::string sent;
    for (const SeenMessage& message : emulator_->journal().messages(dtmf)) {
      sent += message.body()["dtmf"].asString();
    }
    return sent;
  };
  ASSERT_TRUE(runUntil(env_, [&] { return !digits().empty(); }));
  runFor(env_, 200ms);
  EXPECT_EQ("1", digits().substr(0, 1));
  EXPECT_EQ(std::string::npos, digits().find('2'));
  advance(7s);  // the resends of "1" and its give-up
  ASSERT_TRUE(runUntil(env_, [&] { return digits().find('#') != std::string::npos; }));
  const std::string sent = digits();
  // "1" and its two resends, then one "2" and one "#".
  EXPECT_EQ("1112#", sent);
  placed->stop();
  ASSERT_TRUE(awaitAlice("onCallStopped"));
  expectAliceBackToAvailable();
}

}  // namespace
}  // namespace doridoraz
