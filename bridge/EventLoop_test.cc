// The event loop's edge cases, one row each. Every row runs on a looper whose clock stands still (so that events
// posted one after another have equal due times) and which is held behind a first task while the row queues its
// work, so the loop sees all of it at once. After the expected entries, a last message "drain" must come next:
// anything still due (a timer that should have died, a stray event) would show up before it. AddressSanitizer
// checks that every payload string is freed exactly once, whether it is delivered, refused or dropped.

#include "bridge/EventLoop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/EventLoopManager.h"
#include "bridge/Looper.h"
#include "platform/clock.h"
#include "testing/bridge/EventLoop_test_support.h"

namespace doridoraz {
namespace {

using eventlooptest::kDeadline;
using eventlooptest::labelledEvent;
using eventlooptest::LogCapture;
using eventlooptest::RecordingHandler;
using eventlooptest::RecordingTask;
using eventlooptest::Signal;
using eventlooptest::Trace;

constexpr int64_t kOneHourUs = int64_t{3600} * 1'000'000;

// Runs a timer's callback: records "<name>#<run>" and then the probe's reaction. Loop thread only.
struct TimerProbe {
  Trace* trace = nullptr;
  std::string name;
  int32_t id = -1;
  int runs = 0;
  std::function<void(TimerProbe&)> onRun;

  static void fire(int32_t timerId, void* userData) {
    auto* probe = static_cast<TimerProbe*>(userData);
    ++probe->runs;
    probe->trace->add(probe->name + "#" + std::to_string(probe->runs) + (timerId == probe->id ? "" : " (wrong id)"));
    if (probe->onRun) {
      probe->onRun(*probe);
    }
  }
};

// One looper on a still clock, one registered handler, and what a row needs to queue work and watch it run.
class LoopHarness {
 public:
  explicit LoopHarness(LogCapture& logs) : logs(logs) {
    handler.onLabel("drain", [](const Event&) {});
    EXPECT_GT(looper.registerHandler(&handler), 0);
    EXPECT_EQ(0, looper.start());
    // Holds the loop until the row has queued everything.
    looper.post_task(new RecordingTask(nullptr, "gate", [this] { EXPECT_TRUE(gate_.wait()); }));
  }
  ~LoopHarness() {
    // A failing row must not leave the loop thread waiting for ever.
    gate_.notify();
    proceed.notify();
  }
  LoopHarness(const LoopHarness&) = delete;
  LoopHarness& operator=(const LoopHarness&) = delete;

  void openGate() { gate_.notify(); }
  // The index-th timer set by the row.
  TimerProbe& timer(size_t index) { return *timers_.at(index); }

  int32_t postEvent(const std::string& label, int64_t delayUs = 0, std::vector<std::string> texts = {}) {
    return labelledEvent(handler.handlerId(), label, std::move(texts)).post(delayUs);
  }
  void postTask(const std::string& name, std::function<void()> body = {}) {
    looper.post_task(new RecordingTask(&trace, name, std::move(body)));
  }
  TimerProbe& setTimer(const std::string& name, uint32_t intervalMs, std::function<void(TimerProbe&)> onRun = {}) {
    auto& probe = *timers_.emplace_back(std::make_unique<TimerProbe>());
    probe.trace = &trace;
    probe.name = name;
    probe.onRun = std::move(onRun);
    probe.id = looper.set_timer(intervalMs, &TimerProbe::fire, &probe);
    return probe;
  }

  LogCapture& logs;
  // Declared before the looper, so that they outlive its thread.
  ManualClock clock;
  Trace trace;
  RecordingHandler handler{trace};
  // For rows that meet the loop thread halfway: the loop reports reached, the test answers proceed.
  Signal reached;
  Signal proceed;

 private:
  Signal gate_;
  std::deque<std::unique_ptr<TimerProbe>> timers_;

 public:
  Looper looper{LooperOptions{&clock}};
};

struct LoopCase {
  const char* name;
  // Runs while the loop is held, so all that it queues is there before the loop looks.
  std::function<void(LoopHarness&)> arrange;
  // What the loop runs, in order ("event:<label>", "task:<name>", "<timer>#<run>"), before "event:drain".
  std::vector<std::string> expected;
  // Runs once the loop is let go, before the trace is read.
  std::function<void(LoopHarness&)> act = {};
  // The row stops the loop, so "drain" cannot run.
  bool stopsLoop = false;
};

// Names the row in test output.
void PrintTo(const LoopCase& row, std::ostream* out) { *out << row.name; }

const std::string kError = vlogLevelName(kVlogError);
const std::string kInfo = vlogLevelName(kVlogInfo);

const LoopCase kCases[] = {
    {"EqualDueTimesKeepPostingOrder",
     [](LoopHarness& h) {
       for (const char* label : {"e1", "e2", "e3"}) {
         EXPECT_EQ(0, h.postEvent(label));
       }
     },
     {"event:e1", "event:e2", "event:e3"}},

    {"NegativeDelayIsDueAtOnceNotEarlier",
     [](LoopHarness& h) {
       h.postEvent("later", kOneHourUs);
       h.postEvent("zero", 0);
       // Counted as 0: due with "zero", so behind it.
       h.postEvent("negative", -5);
     },
     {"event:zero", "event:negative"}},

    {"TasksRunBeforeDueEventsInPostingOrder",
     [](LoopHarness& h) {
       h.postEvent("e1");
       h.postTask("t1");
       h.postEvent("e2");
       h.looper.post_task(nullptr);  // ignored
       h.postTask("t2");
     },
     {"task:t1", "task:t2", "event:e1", "event:e2"}},

    {"TaskPostedDuringDeliveryRunsBeforeTheNextEvent",
     [](LoopHarness& h) {
       h.handler.onLabel("e1", [&h](const Event&) { h.postTask("from-e1"); });
       h.postEvent("e1");
       h.postEvent("e2");
     },
     {"event:e1", "task:from-e1", "event:e2"}},

    {"EventPostedDuringDeliveryComesAfterThoseAlreadyDue",
     [](LoopHarness& h) {
       h.handler.onLabel("e1", [&h](const Event&) { EXPECT_EQ(0, h.postEvent("from-e1")); });
       h.postEvent("e1");
       h.postEvent("e2");
     },
     {"event:e1", "event:e2", "event:from-e1"}},

    {"ZeroIntervalTimerFiresEachTurnUntilKilledFromItsCallback",
     [](LoopHarness& h) {
       h.setTimer("tick", 0, [&h](TimerProbe& probe) {
         if (probe.runs == 3) {
           h.looper.kill_timer(probe.id);
         }
       });
       // Each run is armed again behind what is already due, so events are not starved.
       h.postEvent("e1");
     },
     {"tick#1", "event:e1", "tick#2", "tick#3"}},

    {"TimerKilledWhileItsCallbackRunsIsNotArmedAgain",
     [](LoopHarness& h) {
       h.setTimer("tick", 0, [&h](TimerProbe&) {
         h.reached.notify();
         EXPECT_TRUE(h.proceed.wait());
       });
     },
     {"tick#1"},
     [](LoopHarness& h) {
       ASSERT_TRUE(h.reached.wait());
       // Nothing of the timer is queued now: only the running callback knows it.
       h.looper.kill_timer(h.timer(0).id);
       h.proceed.notify();
     }},

    {"KillingOneTimerLeavesOthersAndMessages",
     [](LoopHarness& h) {
       h.setTimer("a", 0, [&h](TimerProbe& probe) {
         if (probe.runs == 2) {
           h.looper.kill_timer(probe.id);
         }
       });
       h.setTimer("b", 0, [&h](TimerProbe& probe) {
         if (probe.runs == 3) {
           h.looper.kill_timer(probe.id);
         }
       });
       // Still queued: removed before it ever runs.
       h.looper.kill_timer(h.setTimer("never", 0).id);
       h.postEvent("e1");
       h.looper.kill_timer(-1);  // the id of every message: removes nothing
     },
     {"a#1", "b#1", "event:e1", "a#2", "b#2", "b#3"}},

    {"DueTimesFollowTheMonotonicClock",
     [](LoopHarness& h) {
       h.postEvent("in-an-hour", kOneHourUs);
       // The user sets the device time two hours ahead: nothing becomes due.
       h.clock.setNowMs(h.clock.nowMs() + 2 * 3600 * 1000);
     },
     // On the wall clock "in-an-hour" would have been due before "now".
     {"event:now", "event:in-an-hour"},
     [](LoopHarness& h) {
       h.postEvent("now");
       h.trace.waitFor(1);
       h.clock.advance(std::chrono::hours(1));
       // A task wakes the loop to read the clock again; it records nothing, as it may run before or after.
       h.looper.post_task(new RecordingTask(nullptr, "wake"));
     }},

    {"SecondRegistrationIsRefusedAndFirstIdStays",
     [](LoopHarness& h) {
       const int32_t first = h.handler.handlerId();
       EXPECT_EQ(-1, h.looper.registerHandler(&h.handler));
       Looper other;
       EXPECT_EQ(-1, other.registerHandler(&h.handler));
       EXPECT_EQ(first, h.handler.handlerId());
       EXPECT_EQ(2, h.logs.count(kError, "A handler must only be registered once.\n"));
       EXPECT_EQ(0, h.postEvent("still-mine"));
     },
     {"event:still-mine"}},

    {"PostToAnIdNeverRegisteredIsRefused",
     [](LoopHarness& h) {
       const Event stranger = labelledEvent(h.handler.handlerId() + 1000, "stranger", {"owned text"});
       EXPECT_EQ(-2, stranger.post(0));
       EXPECT_EQ(1, h.logs.count(kError, "failed to post message .Target handler not registered.\n"));
     },
     {}},

    {"MessageQueuedForAnIdNeverRegisteredIsDroppedAtDelivery",
     [](LoopHarness& h) { h.looper.post(labelledEvent(h.handler.handlerId() + 1000, "stranger", {"text"}), 0); },
     {"event:after"},
     [](LoopHarness& h) {
       h.postEvent("after");
       h.trace.waitFor(1);
       EXPECT_EQ(1, h.logs.count(kError, "failed to deliver message. Target handler not registered.\n"));
     }},

    {"PostToADestroyedHandlerReportsObjectGoneOnceThenNotRegistered",
     [](LoopHarness& h) {
       auto gone = std::make_unique<RecordingHandler>(h.trace);
       const int32_t id = h.looper.registerHandler(gone.get());
       gone.reset();
       EXPECT_EQ(-2, labelledEvent(id, "late").post(0));
       EXPECT_EQ(1, h.logs.count(kError, "failed to post message. Target handler " + std::to_string(id) +
                                             " still registered, but object gone.\n"));
       EXPECT_EQ(-2, labelledEvent(id, "later").post(0));
       EXPECT_EQ(1, h.logs.count(kError, "failed to post message .Target handler not registered.\n"));
     },
     {}},

    {"PostToAHandlerWhoseLooperIsGoneReportsObjectGone",
     [](LoopHarness& h) {
       RecordingHandler orphan(h.trace);
       auto looper = std::make_unique<Looper>();
       const int32_t id = looper->registerHandler(&orphan);
       looper.reset();
       EXPECT_EQ(-2, labelledEvent(id, "late", {"text"}).post(0));
       EXPECT_EQ(1, h.logs.count(kError, "failed to post message. Target handler " + std::to_string(id) +
                                             " still registered, but object gone.\n"));
     },
     {}},

    {"MessageForAHandlerDestroyedAfterPostingIsDropped",
     [](LoopHarness& h) {
       auto gone = std::make_unique<RecordingHandler>(h.trace);
       const int32_t id = h.looper.registerHandler(gone.get());
       h.handler.onLabel("after", [&h, id](const Event&) {
         EXPECT_EQ(1, h.logs.count(kError, "failed to deliver message. Target handler " + std::to_string(id) +
                                               " registered, but object gone."));
         // Forgotten once reported.
         EXPECT_EQ(-2, labelledEvent(id, "again").post(0));
         EXPECT_EQ(1, h.logs.count(kError, "failed to post message .Target handler not registered.\n"));
       });
       EXPECT_EQ(0, labelledEvent(id, "queued", {"text"}).post(0));
       gone.reset();
       h.postEvent("after");
     },
     {"event:after"}},

    {"StringsStayIntactUntilDeliveryAfterThePosterFreedItsOwn",
     [](LoopHarness& h) {
       h.handler.onLabel("strings", [&h](const Event& event) {
         Param payload = event.param;
         std::string read;
         for (int i = 0; i < payload.getParamCount(); ++i) {
           const char* text = payload.getCString(i);
           if (i > 0) {
             read += '|';
           }
           read += text != nullptr ? text : "null";
         }
         h.trace.add("read:" + read);
       });
       {
         std::string label = "strings";
         std::string channel = "channel-1";
         std::string user = "user-2";
         Event event;
         event.targetId = h.handler.handlerId();
         event.param.putCString(label.data());
         event.param.putCString(channel.data());
         event.param.putCString(nullptr);
         event.param.putCString(user.data());
         event.param.dupString();
         EXPECT_EQ(0, event.post(0));
         std::memset(label.data(), 'x', label.size());
         std::memset(channel.data(), 'x', channel.size());
         std::memset(user.data(), 'x', user.size());
       }
     },
     {"event:strings", "read:strings|channel-1|null|user-2"}},

    {"StopKeepsPendingWorkWhichDestructionReleasesUnrun",
     [](LoopHarness& h) {
       h.postTask("stopper", [&h] {
         EXPECT_EQ(0, h.looper.stop());
         EXPECT_EQ(1, h.logs.count(kInfo, "Now in Looper::stop .started_[1]"));
         EXPECT_EQ(0, h.looper.stop());  // only logs
         EXPECT_EQ(1, h.logs.count(kInfo, "Now in Looper::stop .started_[0]"));
         h.trace.add("stopped");  // only now may the test destroy the looper, which stops it once more
       });
       h.postTask("never-run");
       h.postEvent("never-delivered", 0, {"owned text"});
       h.postEvent("never-due", kOneHourUs, {"owned text"});
       h.setTimer("never-fired", 0);
     },
     {"task:stopper", "stopped"},
     {},
     true},
};

TEST(EventTest, DupKeepsOnlyCodeAndTarget) {
  Event timer;
  timer.code = 11;
  timer.targetId = 7;
  timer.param.putUInt32(1);
  timer.timerId = 3;
  timer.periodic = true;
  timer.timerCallback = &TimerProbe::fire;
  timer.userData = &timer;
  const Event copy = timer.dup();
  EXPECT_EQ(11u, copy.code);
  EXPECT_EQ(7, copy.targetId);
  EXPECT_EQ(0, copy.param.getParamCount());
  EXPECT_EQ(-1, copy.timerId);
  EXPECT_FALSE(copy.periodic);
  EXPECT_EQ(nullptr, copy.timerCallback);
  EXPECT_EQ(nullptr, copy.userData);
}

// A handler is registered with a new looper and both go again, as at each sign-in and sign-out, in either order and
// with or without a post that finds the first one gone: no registration is left behind, and no id comes back.
TEST(EventLoopManagerTest, HandlersAndLoopersThatAreGoneLeaveNoRegistration) {
  struct Order {
    const char* name;
    bool handlerGoesFirst;
    bool postFindsItGone;
  };
  const Order kOrders[] = {{"handler, then looper", true, false},
                           {"looper, then handler", false, false},
                           {"handler, a post, then looper", true, true},
                           {"looper, a post, then handler", false, true}};
  LogCapture logs;
  Trace trace;
  EventLoopManager& registry = EventLoopManager::get();
  const size_t kept = registry.registrationCount();
  int32_t lastId = 0;
  for (const Order& order : kOrders) {
    SCOPED_TRACE(order.name);
    for (int cycle = 0; cycle < 50; ++cycle) {
      auto looper = std::make_unique<Looper>();
      auto handler = std::make_unique<RecordingHandler>(trace);
      const int32_t id = looper->registerHandler(handler.get());
      ASSERT_GT(id, lastId);
      lastId = id;
      EXPECT_EQ(kept + 1, registry.registrationCount());
      if (order.handlerGoesFirst) {
        handler.reset();
      } else {
        looper.reset();
      }
      if (order.postFindsItGone) {
        EXPECT_EQ(-2, labelledEvent(id, "late").post(0));
        EXPECT_EQ(1, logs.count(kError, "failed to post message. Target handler " + std::to_string(id) +
                                            " still registered, but object gone.\n"));
      }
      handler.reset();
      looper.reset();
      EXPECT_EQ(kept, registry.registrationCount());
    }
  }
}

class EventLoopTest : public testing::TestWithParam<LoopCase> {};

TEST_P(EventLoopTest, Holds) {
  const LoopCase& row = GetParam();
  LogCapture logs;
  {
    LoopHarness h(logs);
    row.arrange(h);
    h.openGate();
    if (row.act) {
      row.act(h);
    }
    std::vector<std::string> expected = row.expected;
    if (!row.stopsLoop) {
      // Nothing may be left due ahead of a message posted now.
      h.trace.waitFor(expected.size());
      EXPECT_EQ(0, h.postEvent("drain"));
      expected.push_back("event:drain");
    }
    EXPECT_EQ(expected, h.trace.waitFor(expected.size()));
  }
  // Every task was released exactly once, run or not.
  EXPECT_EQ(0, RecordingTask::live());
  EXPECT_GE(logs.count(kInfo, "Now Looper::~Looper()\n"), 1);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, EventLoopTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LoopCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace doridoraz
