// The façade's timers, all on the main queue: the 30 s heartbeat, the 3 s broker reconnection that gives up after
// six attempts, and the 30 s call set-up watchdog.

#include <cassert>
#include <chrono>
#include <utility>

#include "monitor/PLXMonitorUserInfo.h"
#include "platform/dispatch.h"
#include "platform/timer.h"
#include "service/DoridoRAZ.h"
#include "signaling/NVLogger.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"
#include "signaling/VEXOTransport.h"

namespace doridoraz {

namespace {

using namespace std::chrono_literals;

constexpr auto kHeartbeatInterval = 30s;
constexpr auto kReconnectInterval = 3s;
constexpr int64_t kMaxReconnectAttempts = 6;
constexpr auto kSturnInterval = 30s;
constexpr auto kSturnArmDelay = 800ms;
constexpr int64_t kSturnTimeoutCode = 3110001;

// A repeating main-queue timer whose first fire is at once; later fires follow every interval from now.
std::shared_ptr<Timer> startRepeating(Duration interval, Task fire) {
  return Timer::schedule(mainQueue(), processClock().monotonicNow(), interval, std::move(fire));
}

template <void (DoridoRAZ::*Action)()>
Task weakAction(std::weak_ptr<DoridoRAZ> weak) {
  return [weak = std::move(weak)] {
    if (auto self = weak.lock()) {
      ((*self).*Action)();
    }
  };
}

void stopTimer(std::shared_ptr<Timer>& timer) {
  timer->invalidate();
  timer.reset();
}

}  // namespace

// --- Heartbeat.

void DoridoRAZ::startHeartBeatTimer() {
  assert(isMainThread());
  if (heartbeatTimer_) {
    return;
  }
  nvLog(kLogDebug, "心跳计时器（间隔30s），创建");
  heartbeatTimer_ = startRepeating(kHeartbeatInterval, weakAction<&DoridoRAZ::heartBeatAction>(weak_from_this()));
}

void DoridoRAZ::heartBeatAction() {
  updateLocation();
  isFirstUploadLocation_.store(false);
  auto userInfo = std::make_shared<PLXMonitorUserInfo>();
  userInfo->setMessageType("cs_register");
  userInfo->setTimestamp(RTCTool::getMillisecondTimeStamp());
  userInfo->setChannelId(currentCallChannelId());
  fileRecord(14, std::move(userInfo));
}

void DoridoRAZ::cancelHeartBeatTimer() {
  assert(isMainThread());
  if (!heartbeatTimer_) {
    return;
  }
  nvLog(kLogDebug, "心跳计时器（间隔30s），释放");
  stopTimer(heartbeatTimer_);
}

// --- Broker reconnection.

void DoridoRAZ::startMqttReconnectTimer() {
  assert(isMainThread());
  // A reconnection under way keeps its count: a link that keeps failing while it runs still gives up in time.
  if (mqttReconnectTimer_) {
    return;
  }
  mqttContectFrequency_ = 0;
  nvLog(kLogDebug, "MQTT重连计时器（间隔3s），创建");
  mqttReconnectTimer_ =
      startRepeating(kReconnectInterval, weakAction<&DoridoRAZ::mqttRReconnectAction>(weak_from_this()));
}

void DoridoRAZ::mqttRReconnectAction() {
  RTCTool& tool = RTCTool::shareInstance();
  if (mqttContectFrequency_ < kMaxReconnectAttempts) {
    std::shared_ptr<NVToken> token = paramter();
    if (std::optional<Json::Value> param = RTCTool::transportConnectParameter(token.get())) {
      tool.initTransportWithParam_sessionId(*param, "");
    }
    ++mqttContectFrequency_;
    return;
  }
  if (rtcState() == 3) {
    endCurrentConversationWithCode_message(kReconnectGivenUpCode, "网络异常，通话中断了，请稍后重试！");
  }
  setRtcState(1);
  showOnServiceUnavailableWithCode_andMsg_sessionId(kReconnectGivenUpCode, "MQTT重连失败，服务不可用！", "");
  tool.disconnectTransport();
  tool.releaseTransport();
  cancelHeartBeatTimer();
  cancelMqttReconnectTimer();
}

void DoridoRAZ::cancelMqttReconnectTimer() {
  assert(isMainThread());
  mqttContectFrequency_ = 0;
  if (!mqttReconnectTimer_) {
    return;
  }
  stopTimer(mqttReconnectTimer_);
  nvLog(kLogDebug, "MQTT重连计时器（间隔3s），释放");
}

// --- Call set-up watchdog.

void DoridoRAZ::startSturnInfoTimer() {
  mainQueue().async(weakAction<&DoridoRAZ::startSturnOnMain>(weak_from_this()));
}

void DoridoRAZ::startSturnOnMain() {
  // A watchdog that runs already keeps its timing.
  if (sturnInfoTimer_) {
    return;
  }
  isSturnTimerReallyStart_ = false;
  sturnInfoTimer_ = startRepeating(kSturnInterval, weakAction<&DoridoRAZ::sturnInfoTimerAction>(weak_from_this()));
  // Armed after the immediate first fire; only the watchdog it was made for (one cancelled and started again within
  // the delay is armed by its own arming).
  mainQueue().asyncAfter(kSturnArmDelay, [weak = weak_from_this(), timer = std::weak_ptr<Timer>(sturnInfoTimer_)] {
    auto self = weak.lock();
    if (self && self->sturnInfoTimer_ && self->sturnInfoTimer_ == timer.lock()) {
      self->isSturnTimerReallyStart_ = true;
    }
  });
}

void DoridoRAZ::sturnInfoTimerAction() {
  if (!isSturnTimerReallyStart_ || rtcState() != 3) {
    return;
  }
  setRtcState(2);
  endCurrentConversationWithCode_message(kSturnTimeoutCode, "通话建立连接超时，请稍后重试！");
}

void DoridoRAZ::cancelSturnTimer() {
  if (!isMainThread()) {
    mainQueue().async(weakAction<&DoridoRAZ::cancelSturnTimer>(weak_from_this()));
    return;
  }
  if (!sturnInfoTimer_) {
    return;
  }
  stopTimer(sturnInfoTimer_);
  nvLog(kLogDebug, "sturn兜底计时器 释放");
}

// --- Together.

void DoridoRAZ::cancelAllTimer() {
  cancelHeartBeatTimer();
  cancelMqttReconnectTimer();
}

void DoridoRAZ::disconnectAndCancelAllTimer() {
  endBrokerSession();
  cancelAllTimerAndWaits();
}

void DoridoRAZ::cancelAllTimerAndWaits() {
  cancelAllTimer();
  // The requests in flight go with the transport: a credential request or a custom message waiting for the
  // service's answer gets none any more (a custom message that was accepted keeps its receipt wait).
  isGettingZELKToken_ = false;
  settleUnansweredCustomMessages();
}

void DoridoRAZ::endBrokerSession() {
  RTCTool& tool = RTCTool::shareInstance();
  tool.disconnectTransport();
  tool.releaseTransport();
  // The released transport tells nobody that its session closed.
  mqttState_.store(VEXOTransport::kStateClosed);
}

}  // namespace doridoraz
