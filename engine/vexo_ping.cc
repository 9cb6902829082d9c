#include "engine/vexo_ping.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/i_ping_callback.h"
#include "engine/vexo_log.h"
#include "engine/vexo_ping_host.h"

namespace doridoraz {

VexoPing::VexoPing(int32_t tailLimit, std::chrono::milliseconds receiveWait)
    : tailLimit_(std::clamp(tailLimit, 0, kMaxTailLimit)), receiveWait_(receiveWait) {}

VexoPing::~VexoPing() {
  {
    std::lock_guard<std::mutex> lock(mu_);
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
  request_ = request;
  request_.interval = std::max(request_.interval, kMinInterval);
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
    if (request.reason != 0 || quit_) {
      threadEnded_ = true;
      return;
    }
  }
}

void VexoPing::runTest(const VexoTestSpeedResults& request) {
  VexoPingHostRun run;
  run.interval = request.interval;
  run.tailLimit = tailLimit_;
  run.receiveWait = receiveWait_;
  run.quitRequested = [this] { return quit_.load(); };
  run.pause = [this](std::chrono::milliseconds d) { return pause(d); };

  std::vector<VexoTestSpeedResultItem> results;
  for (const VexoTestSpeedResultItem& host : request.items) {
    if (quit_) {
      break;
    }
    if (auto result = measureVexoPingHost(host, run)) {
      results.push_back(std::move(*result));
    }
  }
  IPingCallback* callback = callback_;
  if (callback != nullptr && !quit_) {
    VexoTestSpeedResults report;
    report.items = std::move(results);
    report.reason = request.reason;
    report.interval = 0;
    callback->onPingResult(report);
  }
}

bool VexoPing::pause(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  return !wakeUp_.wait_for(lock, d, [this] { return quit_.load(); });
}

}  // namespace doridoraz
