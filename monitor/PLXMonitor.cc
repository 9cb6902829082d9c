/*
 * Turns a monitor type and call type into an action name, using a table of 42 names indexed by
 * type - 1. For the call steps 15 to 23, the "%@" in the name is replaced by the call type's
 * segment. The named record is built by PLXUploadInfoBuilder and handed to NMOMonitor. A manual
 * upload runs only once the remote configuration has arrived and the device id can be read.
 */
#include "monitor/PLXMonitor.h"

#include <array>

#include "monitor/MonitorServiceCore.h"
#include "monitor/NMOMonitor.h"
#include "monitor/PLXCommonUtils.h"
#include "monitor/PLXUploadInfoBuilder.h"

namespace doridoraz {

namespace {

// The action names of types 1 to 42, in order. In the call steps (15 to 23) "%@" stands for the call type's
// segment; 23 (create) follows 22 (destroy).
constexpr std::array<const char*, 42> kActions = {
    "sdk.update.token.failed",
    "sdk.dtmf.data.received",
    "sdk.dtmf.data.send",
    "sdk.rtc.init",
    "sdk.rtc.get.token",
    "sdk.service.unavailable",
    "sdk.service.available",
    "sdk.config",
    "sdk.mqtt.connection.broken",
    "sdk.signaling.delivery.failed",
    "mqtt.connect",
    "mqtt.disconnect",
    "mqtt.state.change",
    "mqtt.heartbeat",
    "sdk.%@.start",
    "sdk.%@.connecting",
    "sdk.%@.routing",
    "sdk.%@.ringing",
    "sdk.%@.alerting",
    "sdk.%@.active",
    "sdk.%@.stop",
    "sdk.%@.destroy",
    "sdk.%@.create",
    "sdk.vexo.info",
    "rtc.connect.server",
    "rtc.joinchannel",
    "rtc.joinchannel.other",
    "rtc.leaveChannel",
    "rtc.channel.closed",
    "rtc.connection.lost",
    "rtc.connection.interrupted",
    "rtc.call.ack",
    "rtc.cancel.call",
    "rtc.canceled.call",
    "rtc.onCalled",
    "rtc.onAnswer",
    "rtc.onAnswered",
    "rtc.onCallTimeout",
    "rtc.pstn.onRinging",
    "rtc.engine.error",
    "rtc.status.change",
    "rtc.internet.quality",
};

// Inclusive bounds of the types whose names hold "%@"; entries 15 to 23 of kActions each contain
// it once.
constexpr PLXMonitorType kFirstCallStep = 15;
constexpr PLXMonitorType kLastCallStep = 23;

}  // namespace

// For example, 2 gives "voip2voip", while 0 or any value outside 1 to 3 gives "unknown".
std::string PLXMonitor::buildActionMidfix(PLXCallType callType) {
  switch (callType) {
    case 1:
      return "voip2pstn";
    case 2:
      return "voip2voip";
    case 3:
      return "pstn2voip";
    default:
      return "unknown";
  }
}

std::optional<std::string> PLXMonitor::getActionWithMonitorType_callType(PLXMonitorType type, PLXCallType callType) {
  // Checked before indexing, so that 0, negatives and anything above 42 yield no name instead of
  // reading outside the table.
  if (type < 1 || type > static_cast<PLXMonitorType>(kActions.size())) {
    return std::nullopt;
  }
  // For example, type 15 with call type 1 takes "sdk.%@.start" and becomes "sdk.voip2pstn.start".
  std::string action = kActions[static_cast<size_t>(type - 1)];
  if (type >= kFirstCallStep && type <= kLastCallStep) {
    action.replace(action.find("%@"), 2, buildActionMidfix(callType));
  }
  return action;
}

bool PLXMonitor::monitorWithType_callType_userInfo_securityInfo_apiLevel(PLXMonitorType type, PLXCallType callType,
                                                                         PLXMonitorUserInfo* userInfo,
                                                                         const PLXMonitorSecurityInfo* securityInfo,
                                                                         const std::optional<PLXNumber>& apiLevel) {
  const std::optional<std::string> action = getActionWithMonitorType_callType(type, callType);
  // An unknown type returns false before any record is built or stored.
  if (!action) {
    return false;
  }
  return NMOMonitor::monitorDictionary(PLXUploadInfoBuilder::buildMonitorWithAction_uploadInfo_securityInfo_apiLevel(
      action, userInfo, securityInfo, apiLevel));
}

bool PLXMonitor::monitorWithType_userInfo_securityInfo(PLXMonitorType type, PLXMonitorUserInfo* userInfo,
                                                       const PLXMonitorSecurityInfo* securityInfo) {
  // Call type 0 gives the segment "unknown" when type is a call step.
  return monitorWithType_callType_userInfo_securityInfo_apiLevel(type, 0, userInfo, securityInfo, PLXNumber(1));
}

void PLXMonitor::uploadByManual() {
  // Records built while the id could not be read would fail to go and be marked, to wait for the road of failed
  // records: untouched, they go with the next upload.
  if (monitorServiceCore()->isGetConfig() && PLXCommonUtils::readUniqueID().ok()) {
    NMOMonitor::uploadMonitorByManual();
  }
}

// Passes config unchanged to NMOMonitor's limiter.
void PLXMonitor::setLimitConfig(const Json::Value& config) { NMOMonitor::setLimitConfig(config); }

}  // namespace doridoraz
