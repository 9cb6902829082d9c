// The façade as the engine kit's delegate. Callbacks arrive on the engine's threads (onInitializeSuccess on the
// engine queue, inside the set-up) and only ever post to the main queue, never wait for it.

#include <string>
#include <utility>
#include <vector>

#include "bridge/VexoEngineDelegate.h"
#include "platform/dispatch.h"
#include "service/DoridoRAZ.h"
#include "signaling/NVLogger.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

std::shared_ptr<VexoEngineDelegate> DoridoRAZ::makeEngineDelegate() {
  auto delegate = std::make_shared<VexoEngineDelegate>();
  std::weak_ptr<DoridoRAZ> weak = weak_from_this();
  delegate->onInitializeSuccess = [weak] {
    if (auto self = weak.lock()) {
      self->onInitializeSuccess();
    }
  };
  // The channel, connection, statistics and call events: each handler runs on the main queue, where the façade's
  // and the conversation's state lives, in the order the engine raised them.
  auto onMain = [weak](auto handler) {
    return [weak, handler](auto... args) {
      mainQueue().async([weak, handler, ... args = std::move(args)] {
        if (auto self = weak.lock()) {
          ((*self).*handler)(args...);
        }
      });
    };
  };
  delegate->onCreateChannelSuccess = [](const std::string&) {};
  delegate->onRejoinChannelSuccess = [](const std::string&) {};
  delegate->onChannelIdUpdated = [](const std::string&) {};
  delegate->onFirstRemoteVideoFrame_height_time = [](int32_t, int32_t, int32_t) {};
  delegate->onJoinChannelSuccess_time = onMain(&DoridoRAZ::onJoinChannelSuccess);
  delegate->onError_code_errorMsg_channelId = [weak](int32_t /*errorEvent*/, int32_t code, const std::string& errorMsg,
                                                     const std::string& channelId) {
    mainQueue().async([weak, code, errorMsg, channelId] {
      if (auto self = weak.lock()) {
        self->onError(code, errorMsg, channelId);
      }
    });
  };
  delegate->onConnectionInterrupted = onMain(&DoridoRAZ::onConnectionInterrupted);
  delegate->onConnectionLost = onMain(&DoridoRAZ::onConnectionLost);
  delegate->onUserInChannel = [](const std::vector<std::string>& userIds) {
    std::string list;
    for (const std::string& userId : userIds) {
      list += (list.empty() ? "" : ", ") + userId;
    }
    nvLog(kLogInfo, "onUserInChannel,user list = (" + list + ")");
  };
  delegate->onUserJoinedChannel = onMain(&DoridoRAZ::onUserJoinedChannel);
  delegate->onUserLeftChannel_leftReason_exten = onMain(&DoridoRAZ::onUserLeftChannel);
  delegate->onChannelClosed_reason_reasonId_exten = onMain(&DoridoRAZ::onChannelClosed);
  delegate->onVexoStats = onMain(&DoridoRAZ::onVexoStats);
  delegate->onLastmileQuality = onMain(&DoridoRAZ::onLastmileQuality);
  delegate->onVexoAppMonitorcommit_monitorPoint_arg = onMain(&DoridoRAZ::onVexoAppMonitorcommit);
  delegate->onVexoLog_logInfo = [](int32_t level, const std::string& logInfo) {
    int64_t sdkLevel = -1;
    switch (level) {
      case 10000:
        sdkLevel = kLogDebug;
        break;
      case 20000:
        sdkLevel = kLogInfo;
        break;
      case 30000:
        sdkLevel = kLogWarn;
        break;
      case 40000:
        sdkLevel = kLogError;
        break;
      default:
        return;
    }
    NVLogger::shareInstance().logLevel_withString(sdkLevel, logInfo);
  };

  delegate->onCall_callID_userID_result_resultMsg_exten = onMain(&DoridoRAZ::onCall);
  delegate->onCalled_callID_userID_result_role_exten = onMain(&DoridoRAZ::onCalled);
  delegate->onAnswer_callID_result_resultMsg_exten = onMain(&DoridoRAZ::onAnswer);
  delegate->onAnswered_callID_userID_result_role_exten = onMain(&DoridoRAZ::onAnswered);
  delegate->onCancelCall_remoteUserID_errCode_errMsg_exten = onMain(&DoridoRAZ::onCancelCall);
  delegate->onCanceledCall_remoteUserID_exten = onMain(&DoridoRAZ::onCanceledCall);
  delegate->onCallTimeout_userID = onMain(&DoridoRAZ::onCallTimeout);
  delegate->onRinging_callId_userId_deviceId_extension = onMain(&DoridoRAZ::onRinging);

  delegate->onSendingSignalingMessage_param_onSuccess_onError =
      [weak](const std::string& command, std::shared_ptr<const VexoSignalingHandOff> param,
             VexoSignalingSuccessBlock onSuccess, VexoSignalingErrorBlock /*onError*/) {
        // Without a success block the engine expects nothing to go out. The façade never calls either block:
        // resending is the signaling tool's.
        if (!onSuccess || !param) {
          return;
        }
        if (auto self = weak.lock()) {
          self->onSendingSignalingMessage(command, *param);
        }
      };
  bindRoomEngineEvents(*delegate);
  return delegate;
}

void DoridoRAZ::onInitializeSuccess() {
  nvLog(kLogInfo, "onInitializeSuccess");
  // The one place where a sign-in's broker connection is opened: for the sign-in whose set-up this is, unless it
  // has ended since.
  mainQueue().async([weak = weak_from_this(), generation = settingUpGeneration_.load()] {
    auto self = weak.lock();
    if (!self || generation != self->signInGeneration_ || self->isDestroy_) {
      return;
    }
    std::shared_ptr<NVToken> token = self->paramter();
    if (std::optional<Json::Value> param = RTCTool::transportConnectParameter(token.get())) {
      RTCTool::shareInstance().initTransportWithParam_sessionId(*param, self->sessionId_);
    }
  });
}

}  // namespace doridoraz
