// The loop thread itself, on the real clock: its name, starting and stopping, real delays and intervals, and many
// posting threads at once.

#include "bridge/Looper.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/bridge/EventLoop_test_support.h"
#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using eventlooptest::kDeadline;
using eventlooptest::labelledEvent;
using eventlooptest::LogCapture;
using eventlooptest::RecordingHandler;
using eventlooptest::RecordingTask;
using eventlooptest::Signal;
using eventlooptest::Trace;
using SteadyTime = std::chrono::steady_clock::time_point;

std::string readLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// The system names of the process's threads.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    names.push_back(readLine(task.path().string() + "/comm"));
  }
  return names;
}

int countThreadsNamed(const std::string& name) {
  int count = 0;
  for (const std::string& each : threadNames()) {
    count += each == name ? 1 : 0;
  }
  return count;
}

// Runs body on the loop thread and waits until it has run.
void runOnLoop(Looper& looper, std::function<void()> body) {
  Signal done;
  looper.post_task(new RecordingTask(nullptr, "run", [&] {
    body();
    done.notify();
  }));
  ASSERT_TRUE(done.wait());
}

// Waits until thread tid of this process sleeps (state S in its stat line), so that a wake-up is really tested.
bool waitUntilSleeping(pid_t tid) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (threadIsAsleep(tid)) {
      return true;
    }
    std::this_thread::yield();
  }
  return false;
}

TEST(LooperTest, NamesItsThreadAndStartsOnlyOnce) {
  const std::string systemName = "com.marandel.ev";
  ASSERT_EQ(systemName, std::string(Looper::kThreadName.substr(0, 15)));
  auto looper = std::make_unique<Looper>();
  EXPECT_EQ(0, countThreadsNamed(systemName));
  EXPECT_EQ(0, looper->start());
  EXPECT_EQ(0, looper->start());

  std::string fullName;
  std::string seenBySystem;
  bool current = false;
  runOnLoop(*looper, [&] {
    fullName = std::string(Looper::currentThreadName());
    seenBySystem = readLine("/proc/thread-self/comm");
    current = looper->isCurrent();
  });
  EXPECT_EQ("com.marandel.eventloop", fullName);
  EXPECT_EQ(systemName, seenBySystem);
  EXPECT_TRUE(current);
  EXPECT_FALSE(looper->isCurrent());
  EXPECT_TRUE(Looper::currentThreadName().empty());
  EXPECT_EQ(1, countThreadsNamed(systemName));

  looper.reset();
  // The system lists a joined thread a moment longer: its join returns once the thread has let go of its stack, before
  // the system takes its task away.
  EXPECT_TRUE(waitUntilHolds([&] { return countThreadsNamed(systemName) == 0; })) << "the loop thread ended";
}

TEST(LooperTest, StopWakesAnIdleLoopAtOnce) {
  LogCapture logs;
  // The idle wait would outlast the test: only the wake-up from stop() can end the thread in time.
  auto looper = std::make_unique<Looper>(LooperOptions{nullptr, std::chrono::hours(1)});
  ASSERT_EQ(0, looper->start());
  pid_t loopThread = 0;
  runOnLoop(*looper, [&] { loopThread = gettid(); });
  ASSERT_TRUE(waitUntilSleeping(loopThread));

  auto destroyed = std::async(std::launch::async, [&] { looper.reset(); });
  ASSERT_EQ(std::future_status::ready, destroyed.wait_for(kDeadline));
  EXPECT_EQ(1, logs.count(vlogLevelName(kVlogInfo), "Now in Looper::stop .started_[1]"));
  EXPECT_EQ(1, logs.count(vlogLevelName(kVlogInfo), "Now Looper::~Looper()\n"));
}

TEST(LooperTest, StartsAgainAfterStop) {
  Trace trace;
  Looper looper;
  ASSERT_EQ(0, looper.start());
  runOnLoop(looper, [] {});
  EXPECT_EQ(0, looper.stop());
  // Queued while stopped: runs once started again, on a single new thread.
  looper.post_task(new RecordingTask(&trace, "after-restart"));
  ASSERT_EQ(0, looper.start());
  EXPECT_EQ(std::vector<std::string>{"task:after-restart"}, trace.waitFor(1));
  EXPECT_EQ(1, countThreadsNamed("com.marandel.ev"));

  // Stopped and started again from its own thread: the same thread carries on.
  looper.post_task(new RecordingTask(&trace, "restart-inside", [&] {
    looper.stop();
    looper.start();
  }));
  looper.post_task(new RecordingTask(&trace, "after-inside"));
  EXPECT_EQ((std::vector<std::string>{"task:after-restart", "task:restart-inside", "task:after-inside"}),
            trace.waitFor(3));
}

// Records when each labelled event arrives.
class ArrivalHandler final : public IHandler {
 public:
  void onEvent(const Event& event) override {
    Param payload = event.param;
    std::lock_guard<std::mutex> lock(mu_);
    arrivals_.emplace_back(payload.getCString(0), std::chrono::steady_clock::now());
    arrived_.notify_all();
  }
  std::vector<std::pair<std::string, SteadyTime>> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    arrived_.wait_for(lock, kDeadline, [&] { return arrivals_.size() >= count; });
    return arrivals_;
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::pair<std::string, SteadyTime>> arrivals_;
};

TEST(LooperTest, DelayedMessageWaitsItsDelayWhileLaterPostsOvertakeIt) {
  ArrivalHandler handler;
  Looper looper;
  ASSERT_GT(looper.registerHandler(&handler), 0);
  ASSERT_EQ(0, looper.start());
  const auto posted = std::chrono::steady_clock::now();
  ASSERT_EQ(0, labelledEvent(handler.handlerId(), "in-100ms").post(100'000));
  ASSERT_EQ(0, labelledEvent(handler.handlerId(), "now").post(0));
  const auto arrivals = handler.waitFor(2);
  ASSERT_EQ(2u, arrivals.size());
  EXPECT_EQ("now", arrivals[0].first);
  EXPECT_EQ("in-100ms", arrivals[1].first);
  EXPECT_GE(arrivals[1].second - posted, 100ms);
}

TEST(LooperTest, PeriodicTimerRunsOnceEveryIntervalAfterEachRun) {
  struct Runs {
    Looper* looper = nullptr;
    std::vector<std::pair<SteadyTime, SteadyTime>> startAndEnd;  // loop thread only until done
    Signal done;
  } runs;
  Looper looper;
  runs.looper = &looper;
  ASSERT_EQ(0, looper.start());
  looper.set_timer(
      5,
      [](int32_t id, void* data) {
        auto& r = *static_cast<Runs*>(data);
        const auto start = std::chrono::steady_clock::now();
        // A callback that takes 3 ms: the next interval counts from its end, not from its start.
        while (std::chrono::steady_clock::now() - start < 3ms) {
        }
        r.startAndEnd.emplace_back(start, std::chrono::steady_clock::now());
        if (r.startAndEnd.size() == 3) {
          r.looper->kill_timer(id);
          r.done.notify();
        }
      },
      &runs);
  ASSERT_TRUE(runs.done.wait());
  for (size_t i = 1; i < runs.startAndEnd.size(); ++i) {
    EXPECT_GE(runs.startAndEnd[i].first - runs.startAndEnd[i - 1].second, 5ms) << "run " << i;
  }
}

// Counts deliveries per posting thread and checks that each thread's messages arrive whole and in order.
class OrderCheckingHandler final : public IHandler {
 public:
  explicit OrderCheckingHandler(int threads) : next_(threads, 0) {}
  void onEvent(const Event& event) override {
    Param payload = event.param;
    const uint32_t thread = payload.getUInt32();
    const uint32_t sequence = payload.getUInt32();
    const char* text = payload.getCString();
    std::lock_guard<std::mutex> lock(mu_);
    const std::string expected = "thread " + std::to_string(thread) + " message " + std::to_string(sequence);
    if (sequence != next_.at(thread) || text == nullptr || expected != text) {
      ++faults_;
    }
    next_.at(thread) = sequence + 1;
    ++delivered_;
    changed_.notify_all();
  }
  int waitFor(int count) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, kDeadline, [&] { return delivered_ >= count; });
    return delivered_;
  }
  int faults() {
    std::lock_guard<std::mutex> lock(mu_);
    return faults_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<uint32_t> next_;
  int delivered_ = 0;
  int faults_ = 0;
};

TEST(LooperTest, ManyPostingThreadsLoseNothingWhileTheLoopKeepsWakingUp) {
  constexpr int kThreads = 4;
  constexpr int kMessagesPerThread = 2000;
  OrderCheckingHandler handler(kThreads);
  // Idle wake-ups far more often than usual, so that posts meet the loop in every state.
  Looper looper(LooperOptions{nullptr, std::chrono::microseconds(50)});
  ASSERT_GT(looper.registerHandler(&handler), 0);
  ASSERT_EQ(0, looper.start());
  std::atomic<int> tasksRun{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int n = 0; n < kMessagesPerThread; ++n) {
        Event event;
        event.targetId = handler.handlerId();
        std::string text = "thread " + std::to_string(t) + " message " + std::to_string(n);
        event.param.putUInt32(static_cast<uint32_t>(t));
        event.param.putUInt32(static_cast<uint32_t>(n));
        event.param.putCString(text.data());
        event.param.dupString();
        EXPECT_EQ(0, event.post(0));
        if (n % 100 == 0) {
          looper.post_task(new RecordingTask(nullptr, "count", [&] { ++tasksRun; }));
        }
      }
    });
  }
  for (auto& poster : posters) {
    poster.join();
  }
  EXPECT_EQ(kThreads * kMessagesPerThread, handler.waitFor(kThreads * kMessagesPerThread));
  EXPECT_EQ(0, handler.faults());
  runOnLoop(looper, [] {});  // every task posted before this one has run
  EXPECT_EQ(kThreads * kMessagesPerThread / 100, tasksRun.load());
}

}  // namespace
}  // namespace doridoraz
