// DTMF sending: the admission checks and the queue that lets one character out per server answer or give-up.

#include <json/value.h>

#include "calls/Call.h"
#include "calls/ConversationHost.h"
#include "engine/log_redaction.h"
#include "monitor/PLXMonitor.h"
#include "platform/text_values.h"
#include "signaling/NVLogger.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

namespace {

constexpr int64_t kRecordDtmfSent = 3;
constexpr size_t kMaxDtmfLength = 32;

bool isDtmfCharacter(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

}  // namespace

bool Call::sendDtmfData(const std::string& digits) {
  const Fields fields = this->fields();
  const bool fromTelephone = fields.isReceived && fields.callState == kCallStateRouting && fields.callerParticipant &&
                             fields.callerParticipant->isPstn;
  const bool toTelephone = fields.callType == kCallTypePstn && fields.callState == kCallStateActive;
  // A stale call's digits would go out in the current call session.
  if (!(fromTelephone || toTelephone) || digits.empty() || isStale()) {
    return false;
  }
  // Counted as the platform counts a text: in UTF-16 units.
  const std::optional<size_t> length = utf16Length(digits);
  if (!length || *length > kMaxDtmfLength) {
    return false;
  }
  // Only their count: such digits are often a PIN, and the log is kept and uploaded.
  nvLog(kLogInfo, std::string(className()) + " sendDtmfData, " + dtmfDigitsForLog(digits));
  for (char c : digits) {
    if (!isDtmfCharacter(c)) {
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (char c : digits) {
      sendDtmfDatas_.emplace_back(1, c);
    }
  }
  handleSendDtmfDataByFIFO();
  return true;
}

void Call::handleSendDtmfDataByFIFO() {
  const std::shared_ptr<ConversationHost> conversations = host();
  const std::shared_ptr<NVToken> token = conversations ? conversations->paramter() : nullptr;
  RTCTool& tool = RTCTool::shareInstance();
  std::string dtmf;
  Fields fields;
  {
    std::lock_guard<std::mutex> sending(dtmfSendMu_);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (sendDtmfDatas_.empty()) {
        return;
      }
      dtmf = std::move(sendDtmfDatas_.front());
      sendDtmfDatas_.pop_front();
      fields = fields_;
    }
    Json::Value entries(Json::objectValue);
    entries["dtmf"] = dtmf;
    entries["uuid"] = fields.sid.value_or("");
    Json::Value request = tool.requestSendDtmfWithToken_withDic(token.get(), entries);
    tool.transportSendMsg_to(std::move(request), token && token->serverId() ? *token->serverId() : "");
  }

  auto userInfo = PLXMonitorUserInfo::buildWithSessionId(tool.callSessionId());
  userInfo->setDtmf(dtmf);
  userInfo->setTimestamp(RTCTool::getMillisecondTimeStamp());
  userInfo->setDoridoRazType(conversations ? conversations->doridoRazType() : "");
  userInfo->setUuid(fields.sid.value_or(""));
  userInfo->setChannelId(fields.channelId);
  putPeerInto(fields, *userInfo);
  (void)PLXMonitor::monitorWithType_userInfo_securityInfo(kRecordDtmfSent, userInfo.get(), nullptr);
}

}  // namespace doridoraz
