// Event loop figures, printed as a small report:
// - messages per second through the handler registry from 1, 2 and 4 posting threads, each message carrying the
//   payload of a call event (five owned strings and a number), delivered to a handler that reads it back;
// - the time from post to delivery (median and 99th percentile): with the posters flat out (where it is mostly the
//   wait behind the backlog), and with 1, 2 and 4 posters that each post one message every 200 us, which shows
//   the loop's own hand-over and wake-up latency;
// - the CPU time and wake-ups of an idle loop over 10 s (the loop looks again at least every 10 ms).
// Usage: event_loop_bench [idle seconds, default 10]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/EventLoop.h"
#include "bridge/Looper.h"
#include "engine/vexo_log.h"

namespace {

using doridoraz::Event;
using doridoraz::IHandler;
using doridoraz::ILoopTask;
using doridoraz::Looper;
using doridoraz::Param;
using Clock = std::chrono::steady_clock;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Reads each message back as the manager does and keeps its post-to-delivery time.
class LatencyHandler final : public IHandler {
 public:
  void reset(size_t expected) {
    std::lock_guard<std::mutex> lock(mu_);
    expected_ = expected;
    latenciesNs_.clear();
    latenciesNs_.reserve(expected);
  }
  void onEvent(const Event& event) override {
    Param payload = event.param;
    const auto postedNs = static_cast<int64_t>(payload.getUInt64());
    size_t length = 0;
    for (int i = 0; i < 5; ++i) {
      const char* text = payload.getCString();
      length += text != nullptr ? std::char_traits<char>::length(text) : 0;
    }
    payload.getUInt32();
    const int64_t latency = nowNs() - postedNs;
    std::lock_guard<std::mutex> lock(mu_);
    checksum_ += length;
    latenciesNs_.push_back(latency);
    if (latenciesNs_.size() == expected_) {
      done_.notify_all();
    }
  }
  // Waits for every expected message and returns the latencies, sorted.
  std::vector<int64_t> waitAll() {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [&] { return latenciesNs_.size() >= expected_; });
    std::vector<int64_t> sorted = latenciesNs_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  size_t expected_ = 0;
  size_t checksum_ = 0;
  std::vector<int64_t> latenciesNs_;
};

// Posts count messages of a call event's shape, one every pause (none when zero).
void postMessages(int32_t target, int count, std::chrono::microseconds pause) {
  std::string channel = "4d1c6a1b9f0e4c2a8e7d3b5a6c9f0e1d";
  std::string call = "call-20231114-000123";
  std::string user = "user-0042";
  std::string message = "ok";
  std::string exten = "{\"reason\":\"bench\"}";
  auto next = Clock::now();
  for (int n = 0; n < count; ++n) {
    if (pause.count() > 0) {
      next += pause;
      while (Clock::now() < next) {
        std::this_thread::yield();
      }
    }
    Event event;
    event.code = 11;
    event.targetId = target;
    event.param.putUInt64(static_cast<uint64_t>(nowNs()));
    for (std::string* text : {&channel, &call, &user, &message, &exten}) {
      event.param.putCString(text->data());
    }
    event.param.putUInt32(200);
    event.param.dupString();
    if (event.post(0) != 0) {
      std::fprintf(stderr, "post refused\n");
      std::exit(1);
    }
  }
}

struct RunResult {
  double messagesPerSecond = 0.0;
  double medianUs = 0.0;
  double p99Us = 0.0;
};

RunResult run(LatencyHandler& handler, int threads, int total, std::chrono::microseconds pause) {
  handler.reset(static_cast<size_t>(total));
  const auto start = Clock::now();
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back(postMessages, handler.handlerId(), total / threads, pause);
  }
  for (auto& poster : posters) {
    poster.join();
  }
  const std::vector<int64_t> latencies = handler.waitAll();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  RunResult result;
  result.messagesPerSecond = total / seconds;
  result.medianUs = static_cast<double>(latencies[latencies.size() / 2]) / 1000.0;
  result.p99Us = static_cast<double>(latencies[latencies.size() * 99 / 100]) / 1000.0;
  return result;
}

// The CPU time of the whole process, in seconds.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// How often thread tid has been put on a CPU (third field of its schedstat), or -1 when unknown.
long long timesScheduled(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  long long onCpuNs = 0, waitNs = 0, slices = -1;
  file >> onCpuNs >> waitNs >> slices;
  return file ? slices : -1;
}

// Finds the loop thread's id: a task that reports it and deletes itself.
class ThreadIdTask final : public ILoopTask {
 public:
  explicit ThreadIdTask(std::promise<pid_t> reply) : reply_(std::move(reply)) {}
  void Execute() override { reply_.set_value(gettid()); }
  void Release() override { delete this; }

 private:
  std::promise<pid_t> reply_;
};

void measureIdle(int idleSeconds) {
  Looper looper;
  looper.start();
  std::promise<pid_t> reply;
  std::future<pid_t> loopThreadId = reply.get_future();
  looper.post_task(new ThreadIdTask(std::move(reply)));
  const pid_t loopThread = loopThreadId.get();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the start settle

  const double cpuBefore = processCpuSeconds();
  const long long slicesBefore = timesScheduled(loopThread);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = processCpuSeconds() - cpuBefore;
  const long long slices = timesScheduled(loopThread) - slicesBefore;

  std::printf("idle loop over %.1f s: CPU %.1f ms (%.3f %% of one core)", wall, cpu * 1000.0, 100.0 * cpu / wall);
  if (slicesBefore >= 0) {
    std::printf(", %lld wake-ups (%.1f per second)", slices, static_cast<double>(slices) / wall);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  VexoSetConsoleLogSwitch(false);
  // Every owning payload prints "freeString" when it goes: keep that out of the report.
  std::fflush(stdout);
  const int report = dup(STDOUT_FILENO);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, STDOUT_FILENO);

  std::vector<std::string> lines;
  {
    LatencyHandler handler;
    Looper looper;
    looper.registerHandler(&handler);
    looper.start();
    run(handler, 1, 20'000, std::chrono::microseconds(0));  // warm-up
    char line[256];
    for (int threads : {1, 2, 4}) {
      const RunResult r = run(handler, threads, 400'000, std::chrono::microseconds(0));
      std::snprintf(line, sizeof(line),
                    "flat out, %d posting thread(s): %.0f messages/s (post to delivery, mostly queueing behind "
                    "the backlog: median %.0f us, p99 %.0f us)",
                    threads, r.messagesPerSecond, r.medianUs, r.p99Us);
      lines.emplace_back(line);
    }
    for (int threads : {1, 2, 4}) {
      const RunResult r = run(handler, threads, 20'000, std::chrono::microseconds(200));
      std::snprintf(line, sizeof(line),
                    "paced (one message per 200 us per thread), %d thread(s): post to delivery median %.1f us, "
                    "p99 %.1f us",
                    threads, r.medianUs, r.p99Us);
      lines.emplace_back(line);
    }
  }

  std::fflush(stdout);
  dup2(report, STDOUT_FILENO);
  close(devNull);
  close(report);
  for (const std::string& line : lines) {
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  measureIdle(idleSeconds);
  return 0;
}
