#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "calls/Call.h"
#include "engine/safe_json.h"
#include "monitor/PLXMonitorSecurityInfo.h"
#include "monitor/PLXMonitorUserInfo.h"
#include "platform/text_values.h"
#include "signaling/NVLogger.h"
#include "signaling/NVToken.h"
#include "signaling/ServiceMonitor.h"
#include "signaling/answer_flag.h"

namespace doridoraz {

// Codes and small steps that several of the façade's files share.

inline constexpr int64_t kEngineErrorBase = 4000000;
// The queue of the engine's set-up, channel join, leave and teardown; destroy's tail runs there after any set-up
// queued before it.
inline constexpr char kEngineQueueLabel[] = "videridoz.udu.destoryQueue";
inline constexpr int64_t kResponseOk = 200;
inline constexpr int64_t kNotAvailableCode = 2000113;
inline constexpr size_t kMaxExtendLength = 128;
inline constexpr int64_t kExtendTooLongCode = 2000115;
inline constexpr char kExtendTooLong[] = "拓展字段超过128字节！";

// Whether an extension text is longer than kMaxExtendLength UTF-16 units; text that is not UTF-8 has no length that
// could pass.
inline bool extendTooLong(const std::string& extendString) {
  const std::optional<size_t> length = utf16Length(extendString);
  return !length || *length > kMaxExtendLength;
}

// A switch as the façade's log lines write it.
inline std::string flagText(bool value) { return value ? "1" : "0"; }

inline std::string serverIdOf(const std::shared_ptr<NVToken>& token) {
  return token ? token->serverId().value_or("") : std::string();
}

// Files a monitoring record when monitoring is installed.
inline void fileMonitorRecord(int64_t type, const std::shared_ptr<PLXMonitorUserInfo>& userInfo,
                              const std::shared_ptr<PLXMonitorSecurityInfo>& securityInfo = nullptr) {
  if (auto monitor = serviceMonitor()) {
    (void)monitor->monitorWithType_userInfo_securityInfo(type, userInfo, securityInfo);
  }
}

inline void putCallInfo(const std::shared_ptr<Call>& call, PLXMonitorUserInfo& userInfo) {
  if (call) {
    call->updateCallInfoWithMonitorInfo(userInfo);
  }
}

// Whether an engine event about channelId may act on the current call: it names the call's own channel, or there is
// no call (the event then changes nothing on a call, though its record is still filed). The engine's late events
// about an earlier call's channel (the answers to the cancels of a call that has ended, say) must not reach a call
// made since: they are logged and dropped.
inline bool reachesCurrentCall(const std::shared_ptr<Call>& call, const std::string& channelId, const char* event) {
  if (!call || call->channelId() == channelId) {
    return true;
  }
  nvLog(kLogInfo, std::string(event) + ": channelId = " + channelId + " is not the current call's, ignored");
  return false;
}

inline void endCall(const std::shared_ptr<Call>& call, int64_t code, const std::string& message) {
  if (call) {
    call->destroyCallWithErrorCode_errorMessage(code, message);
  }
}

}  // namespace doridoraz
