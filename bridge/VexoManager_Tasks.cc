// The manager's deferred tasks on its event-loop thread, and the session retry that follows an engine restart
// request.

#include <utility>

#include "bridge/Looper.h"
#include "bridge/VexoManager.h"
#include "engine/vexo_log.h"

namespace doridoraz {

namespace {

// The error event the manager raises itself when the engine asks for a restart in call mode.
constexpr int32_t kServiceErrorEvent = 16;
constexpr const char* kServiceErrorText = "service error";
constexpr const char* kRestartExten = "restart";

}  // namespace

void CLoopTask::Execute() {
  if (name_ == "joinChannelTask") {
    manager_->queuedJoinTask(info_.channelId, info_.joinNumber);
  } else if (name_ == "retryVexoSessionTask") {
    manager_->retryVexoSessionTask();
  } else if (name_ == "onSendingSignalingMessageTask") {
    manager_->onSendingSignalingMessageTask(info_.cmd, info_.seqId, info_.param);
  } else if (name_ == "restartInCallModeTask") {
    manager_->restartInCallModeTask();
  }
}

void VexoManager::postTask(std::string name, taskInfo info) {
  if (!running_.load()) {
    return;
  }
  auto* task = new CLoopTask(std::move(name), this, std::move(info));
  if (!withLooper([task](Looper& looper) { looper.post_task(task); })) {
    task->Release();
  }
}

void VexoManager::onRestart() {
  if (m_mode.load() == kCallMode) {
    // The request comes on the thread that delivers received messages, and the leave waits up to 3 s for its
    // answer on that same thread: run the steps on the loop thread, behind the tasks already queued.
    postTask("restartInCallModeTask", {});
    return;
  }
  retryVexoSession(0);
}

void VexoManager::restartInCallModeTask() {
  clearLoopTask();
  leaveChannel(kServiceErrorText);
  stopPreview();
  onError(static_cast<VexoErrorEvent>(kServiceErrorEvent), -1, kServiceErrorText, "");
}

bool VexoManager::retryVexoSession(uint32_t delayMs) {
  const uint32_t previous = m_vexoRetryCount.fetch_add(1);
  const uint32_t count = previous + 1;
  const int32_t limit = kMaxRetryConnectTimes.load();
  if (static_cast<int64_t>(previous) >= limit) {
    vexoLog(kVlogError, "retryVexoSession: m_vexoRetryCount[%d] is large than MaxVexoRetryCount[%d]\n",
            static_cast<int>(count), limit);
    return false;
  }
  vexoLog(kVlogError, "retryVexoSession: m_vexoRetryCount=%d", static_cast<int>(count));
  const int32_t last = m_retryTimerId.exchange(-1);
  if (last != -1) {
    vexoLog(kVlogError, "retryVexoSession: last timer id [%d] is not init value\n", last);
  }
  // The new id is stored under the loop's lock, which the timer's callback takes first: a timer due at once
  // always finds its own id.
  return withLooper([this, delayMs, last](Looper& looper) {
    if (last != -1) {
      looper.kill_timer(last);
    }
    m_retryTimerId.store(looper.set_timer(delayMs, retry_timer_cb, this));
  });
}

void VexoManager::retry_timer_cb(int32_t timerId, void* userData) {
  if (userData == nullptr) {
    vexoLog(kVlogError, "VexoManager::retry_timer_cb:input is error;\n");
    return;
  }
  static_cast<VexoManager*>(userData)->retryTimerOutFun(timerId);
}

void VexoManager::retryTimerOutFun(int32_t timerId) {
  // Every timer repeats; this one runs once.
  withLooper([timerId](Looper& looper) { looper.kill_timer(timerId); });
  int32_t expected = timerId;
  if (m_retryTimerId.compare_exchange_strong(expected, -1)) {
    postTask("retryVexoSessionTask", {});
    vexoLog(kVlogError, "VexoManager::retryTimerOutFun\n");
    return;
  }
  vexoLog(kVlogError, "VexoManager::retryTimerOutFun : callback timerid[%d] is not my id[%d]\n", timerId, expected);
}

void VexoManager::retryVexoSessionTask() {
  vexoLog(kVlogError, "VexoManager::retryVexoSessionTask\n");
  clearLoopTask();
  leaveChannel(kRestartExten);
  stopPreview();
  const std::string channel = createChannel(bizId());
  setChannelId(channel);
  sendToKit(&VexoEngineDelegate::onChannelIdUpdated, channel);
  if (void* view = m_localView.load()) {
    setLocalView(view);
  }
  if (void* view = m_remoteView.load()) {
    setRemoteView(view, "");
  }
  startPreview();
  joinChannel(channel);
}

}  // namespace doridoraz
