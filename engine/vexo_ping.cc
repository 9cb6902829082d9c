/*
 * Runs VexoPing's worker. SetConfig claims it under mu_ by setting busy_ and hands the request
 * over through request_ and wake_. It then either wakes the lasting thread, or joins the ended one
 * and starts a new thread. pingThread waits on wakeUp_, copies the request, runs runTest outside
 * the lock and then clears busy_. runTest measures the hosts one at a time against one deadline,
 * and pause and stopping let quitping, cancelTest or that deadline cut it short.
 */
#include "engine/vexo_ping.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/i_ping_callback.h"
#include "engine/vexo_log.h"
#include "engine/vexo_ping_host.h"

namespace doridoraz {

VexoPing::VexoPing(int32_t tailLimit, std::chrono::milliseconds receiveWait, bool allowLoopback,
                   std::chrono::milliseconds runLimit)
    : tailLimit_(std::clamp(tailLimit, 0, kMaxTailLimit)),
      receiveWait_(receiveWait),
      allowLoopback_(allowLoopback),
      runLimit_(runLimit) {}

VexoPing::~VexoPing() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // quit_ is set under mu_ so that a thread between its wait check and its wait cannot miss it.
    quit_ = true;
  }
  wakeUp_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
  // Each host's socket is closed when its measurement ends, so none is left open here.
  vexoLog(kVlogInfo, "CloseSocket failed!");
}

void VexoPing::SetCallback(IPingCallback* callback) { callback_ = callback; }

bool VexoPing::SetConfig(const VexoTestSpeedResults& request) {
  if (request.items.empty()) {
    return false;
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (quit_ || busy_) {
    return false;
  }
  busy_ = true;
  cancelled_ = false;
  request_ = request;
  wake_ = true;
  if (thread_.joinable() && !threadEnded_) {
    // The lasting worker waits for this request.
    lock.unlock();
    wakeUp_.notify_all();
    return true;
  }
  std::thread ended = std::move(thread_);
  threadEnded_ = false;
  lock.unlock();
  if (ended.joinable()) {
    ended.join();  // it has returned or is about to: it ended its test before busy_ was cleared
  }
  // Only this caller (busy_ is set) and the destructor touch thread_.
  thread_ = std::thread(&VexoPing::pingThread, this);
  return true;
}

void VexoPing::quitping() {
  vexoLog(kVlogWarn, "VexoPing::quitping");
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  wakeUp_.notify_all();
}

void VexoPing::cancelTest() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!busy_) {
      return;
    }
    cancelled_ = true;
  }
  wakeUp_.notify_all();
}

bool VexoPing::isBusy() const {
  std::lock_guard<std::mutex> lock(mu_);
  return busy_;
}

void VexoPing::pingThread() {
  for (;;) {
    VexoTestSpeedResults request;
    {
      std::unique_lock<std::mutex> lock(mu_);
      wakeUp_.wait(lock, [this] { return wake_ || quit_; });
      if (quit_) {
        busy_ = false;
        threadEnded_ = true;
        return;
      }
      wake_ = false;
      request = request_;
    }
    runTest(request);
    std::lock_guard<std::mutex> lock(mu_);
    busy_ = false;
    // A reason-0 thread loops for the next request. Any other reason, or quit, ends it and sets
    // threadEnded_, so the next SetConfig joins it and starts another.
    if (request.reason != 0 || quit_) {
      threadEnded_ = true;
      return;
    }
  }
}

void VexoPing::runTest(const VexoTestSpeedResults& request) {
  const auto deadline = std::chrono::steady_clock::now() + runLimit_;
  VexoPingHostRun run;
  run.interval = request.interval;
  run.tailLimit = tailLimit_;
  run.receiveWait = receiveWait_;
  run.allowLoopback = allowLoopback_;
  // Both callbacks share this test's deadline, so a host's exchange and its pauses also stop at
  // the run limit.
  run.quitRequested = [this, deadline] { return stopping(deadline); };
  run.pause = [this, deadline](std::chrono::milliseconds d) { return pause(d, deadline); };

  std::vector<VexoTestSpeedResultItem> results;
  for (const VexoTestSpeedResultItem& host : request.items) {
    if (stopping(deadline)) {
      break;
    }
    // A host for which measureVexoPingHost answers nothing is left out of the report, so the
    // report may hold fewer items than the request.
    if (auto result = measureVexoPingHost(host, run)) {
      results.push_back(std::move(*result));
    }
  }
  if (quit_ || cancelled_) {
    vexoLog(kVlogWarn, "VexoPing test of reason %d stopped, no report", request.reason);
    return;
  }
  // A test past its deadline still reports the hosts it measured; only quit or cancel suppress the
  // report.
  if (std::chrono::steady_clock::now() >= deadline) {
    vexoLog(kVlogWarn, "VexoPing test of reason %d ran out of time: %d of %d hosts measured", request.reason,
            static_cast<int>(results.size()), static_cast<int>(request.items.size()));
  }
  if (IPingCallback* callback = callback_) {
    VexoTestSpeedResults report;
    report.items = std::move(results);
    report.reason = request.reason;
    // The report carries the request's reason but an interval of 0.
    report.interval = 0;
    callback->onPingResult(report);
  }
}

bool VexoPing::pause(std::chrono::milliseconds d, std::chrono::steady_clock::time_point deadline) {
  // Waits at most until the deadline and wakes early on quit or cancel, e.g. d of 500 ms with 200
  // ms left waits 200 ms and then answers false.
  const auto until = std::min(std::chrono::steady_clock::now() + d, deadline);
  std::unique_lock<std::mutex> lock(mu_);
  wakeUp_.wait_until(lock, until, [this] { return quit_ || cancelled_; });
  return !stopping(deadline);
}

bool VexoPing::stopping(std::chrono::steady_clock::time_point deadline) const {
  return quit_ || cancelled_ || std::chrono::steady_clock::now() >= deadline;
}

}  // namespace doridoraz
