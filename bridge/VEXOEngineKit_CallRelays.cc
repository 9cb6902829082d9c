// The engine kit's relays of call events and of the room media events: each logs, files its record, updates the
// kit's channel and call ids and calls the first variant that the delegate implements.

#include "bridge/VEXOEngineKit.h"
#include "bridge/VEXOEngineKitMappings.h"
#include "engine/vexo_log.h"

namespace doridoraz {

namespace {

}  // namespace

// Stores the call id before recording and relaying, even when no delegate is set; the channel id
// is not stored here. When both delegate forms exist, the five-argument form wins, so exten
// reaches the delegate only through the six-argument form.
void VEXOEngineKit::onCall_callID_userID_result_resultMsg_exten(const std::string& channelId, const std::string& callId,
                                                                const std::string& userId, int32_t result,
                                                                const std::string& resultMsg,
                                                                const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit onCall channelId:[%s] userID:[%s]", channelId.c_str(), userId.c_str());
  setCallID(callId);
  sendApiRecord("VEXOEngineKit onCall callID: " + callId + "remoteUserID: " + userId + "result:[" +
                std::to_string(result) + "] ");
  // The delegate is fetched once into a local, so the null check and the call use the same object.
  auto delegate = this->delegate();
  if (!delegate) {
    return;
  }
  if (delegate->onCall_callID_userID_result_resultMsg) {
    delegate->onCall_callID_userID_result_resultMsg(channelId, callId, userId, result, resultMsg);
  } else if (delegate->onCall_callID_userID_result_resultMsg_exten) {
    delegate->onCall_callID_userID_result_resultMsg_exten(channelId, callId, userId, result, resultMsg, exten);
  }
}

// The only relay in this file that stores the channel id as well as the call id. Both are set
// after the record is filed and before the delegate is called, so the delegate can read them back
// from the kit. result and role appear in the record as flag text.
void VEXOEngineKit::onCalled_callID_userID_result_role_exten(const std::string& channelId, const std::string& callId,
                                                             const std::string& userId, bool result, bool role,
                                                             const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit onCalled channelId:[%s] callId:[%s] userID:[%s]", channelId.c_str(),
          callId.c_str(), userId.c_str());
  sendApiRecordForChannel(channelId, "VEXOEngineKit onCalled callID:" + callId + ", remoteUserID: " + userId +
                                         ", result:[" + vexoKitFlagText(result) + "], role:[" + vexoKitFlagText(role) + "]");
  setChannelID(channelId);
  setCallID(callId);
  auto delegate = this->delegate();
  if (!delegate) {
    return;
  }
  // As in onCall, the form without exten is preferred, and each branch logs which variant it used.
  if (delegate->onCalled_callID_userID_result_role) {
    vexoLog(kVlogError, "VEXOEngineKit onCalled delegate");
    delegate->onCalled_callID_userID_result_role(channelId, callId, userId, result, role);
  } else if (delegate->onCalled_callID_userID_result_role_exten) {
    vexoLog(kVlogError, "VEXOEngineKit onCalled delegate ex");
    delegate->onCalled_callID_userID_result_role_exten(channelId, callId, userId, result, role, exten);
  }
}

// Updates the call id, then passes the single exten form to callIfImplemented. Unlike onCall,
// there is no second variant to fall back on.
void VEXOEngineKit::onInvite_callID_userID_result_resultMsg_exten(const std::string& channelId,
                                                                  const std::string& callId, const std::string& userId,
                                                                  int32_t result, const std::string& resultMsg,
                                                                  const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit onInvite channelId:[%s] userID:[%s]", channelId.c_str(), userId.c_str());
  setCallID(callId);
  sendApiRecord("VEXOEngineKit onInvite callID: " + callId + ", remoteUserID: " + userId + ", result:[" +
                std::to_string(result) + "] ");
  callIfImplemented(delegate(), &VexoEngineDelegate::onInvite_callID_userID_result_resultMsg_exten, channelId, callId,
                    userId, result, resultMsg, exten);
}

// Same steps as onInvite, but the result is a bool and is rendered with vexoKitFlagText in the
// record.
void VEXOEngineKit::onInvited_callID_userID_result_exten(const std::string& channelId, const std::string& callId,
                                                         const std::string& userId, bool result,
                                                         const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit onInvited channelId:[%s] userID:[%s]", channelId.c_str(), userId.c_str());
  setCallID(callId);
  sendApiRecord("VEXOEngineKit onInvited callID: " + callId + ", remoteUserID: " + userId + ", result:[" +
                vexoKitFlagText(result) + "] ");
  callIfImplemented(delegate(), &VexoEngineDelegate::onInvited_callID_userID_result_exten, channelId, callId, userId,
                    result, exten);
}

// Changes no ids. The record names only the remote user, while the delegate also receives the
// channel.
void VEXOEngineKit::onCallTimeout_userID(const std::string& channelId, const std::string& userId) {
  vexoLog(kVlogError, "VEXOEngineKit onCallTimeout channelId:[%s] userID:[%s]", channelId.c_str(), userId.c_str());
  sendApiRecord("VEXOEngineKit onCallTimeout remoteUserID: " + userId);
  callIfImplemented(delegate(), &VexoEngineDelegate::onCallTimeout_userID, channelId, userId);
}

// Stores neither the call id nor the channel id. The record goes through the channel-specific
// sender, and the delegate form without exten is preferred.
void VEXOEngineKit::onAnswer_callID_result_resultMsg_exten(const std::string& channelId, const std::string& callId,
                                                           int32_t result, const std::string& resultMsg,
                                                           const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit onAnswer channelId:[%s] callId:[%s] result:[%d]", channelId.c_str(),
          callId.c_str(), result);
  sendApiRecordForChannel(channelId, "VEXOEngineKit onAnswer callID: " + callId +
                                         ", errorCode:" + std::to_string(result) + ", resultMsg" + resultMsg);
  auto delegate = this->delegate();
  if (!delegate) {
    return;
  }
  if (delegate->onAnswer_callID_result_resultMsg) {
    delegate->onAnswer_callID_result_resultMsg(channelId, callId, result, resultMsg);
  } else if (delegate->onAnswer_callID_result_resultMsg_exten) {
    delegate->onAnswer_callID_result_resultMsg_exten(channelId, callId, result, resultMsg, exten);
  }
}

// Records through sendApiRecord rather than the channel form and stores no ids. result is written
// as a number and role as flag text.
void VEXOEngineKit::onAnswered_callID_userID_result_role_exten(const std::string& channelId, const std::string& callId,
                                                               const std::string& userId, int32_t result, bool role,
                                                               const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit onAnswered channelId:[%s] userID:[%s] result:[%d]", channelId.c_str(),
          userId.c_str(), result);
  sendApiRecord("VEXOEngineKit onAnswered callID: " + callId + ", remoteUserID: " + userId + ", result:[" +
                std::to_string(result) + "], role:[" + vexoKitFlagText(role) + "]");
  auto delegate = this->delegate();
  if (!delegate) {
    return;
  }
  if (delegate->onAnswered_callID_userID_result_role) {
    delegate->onAnswered_callID_userID_result_role(channelId, callId, userId, result, role);
  } else if (delegate->onAnswered_callID_userID_result_role_exten) {
    delegate->onAnswered_callID_userID_result_role_exten(channelId, callId, userId, result, role, exten);
  }
}

// The event carries no call id, so the record uses the kit's current one, as last stored through
// setCallID. There is a single delegate form.
void VEXOEngineKit::onKick_remoteUserID_errCode_errMsg_exten(const std::string& channelId, const std::string& userId,
                                                             int32_t errCode, const std::string& errMsg,
                                                             const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit onKick channelId:[%s] userID:[%s] errCode:[%d]", channelId.c_str(), userId.c_str(),
          errCode);
  sendApiRecordForChannel(channelId, "VEXOEngineKit onKick callID: " + callID() + ", remoteUserID:" + userId);
  callIfImplemented(delegate(), &VexoEngineDelegate::onKick_remoteUserID_errCode_errMsg_exten, channelId, userId,
                    errCode, errMsg, exten);
}

// Like onKick, this records the kit's current call id; the delegate choice follows the comment
// below.
void VEXOEngineKit::onKicked_remoteUserID_exten(const std::string& channelId, const std::string& userId,
                                                const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit onKicked channelId:[%s] userID:[%s]", channelId.c_str(), userId.c_str());
  sendApiRecordForChannel(channelId, "VEXOEngineKit onKicked callID: " + callID() + ", remoteUserID:" + userId);
  auto delegate = this->delegate();
  if (!delegate) {
    return;
  }
  // The three-argument form first; the older two-argument form only when it is missing.
  if (delegate->onKicked_remoteUserID_exten) {
    delegate->onKicked_remoteUserID_exten(channelId, userId, exten);
  } else if (delegate->onKick_remoteUserID) {
    delegate->onKick_remoteUserID(channelId, userId);
  }
}

// Same shape as onKick: the record holds the current call id, and there is one delegate form.
void VEXOEngineKit::onCancelCall_remoteUserID_errCode_errMsg_exten(const std::string& channelId,
                                                                   const std::string& userId, int32_t errCode,
                                                                   const std::string& errMsg,
                                                                   const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit onCancelCall channelId:[%s] userID:[%s] errCode:[%d]", channelId.c_str(),
          userId.c_str(), errCode);
  sendApiRecordForChannel(channelId, "VEXOEngineKit onCancelCall callID: " + callID() + ", remoteUserID:" + userId);
  callIfImplemented(delegate(), &VexoEngineDelegate::onCancelCall_remoteUserID_errCode_errMsg_exten, channelId, userId,
                    errCode, errMsg, exten);
}

// Files the same record as onCancelCall under its own name; the delegate choice is explained
// below.
void VEXOEngineKit::onCanceledCall_remoteUserID_exten(const std::string& channelId, const std::string& userId,
                                                      const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit onCanceledCall channelId:[%s] userID:[%s]", channelId.c_str(), userId.c_str());
  sendApiRecordForChannel(channelId, "VEXOEngineKit onCanceledCall callID: " + callID() + ", remoteUserID:" + userId);
  auto delegate = this->delegate();
  if (!delegate) {
    return;
  }
  // The three-argument form first; the older two-argument form only when it is missing.
  if (delegate->onCanceledCall_remoteUserID_exten) {
    delegate->onCanceledCall_remoteUserID_exten(channelId, userId, exten);
  } else if (delegate->onCancelCall_remoteUserID) {
    delegate->onCancelCall_remoteUserID(channelId, userId);
  }
}

// This variant has only one delegate form and no fallback.
void VEXOEngineKit::onCanceledCallEX_remoteUserID_exten(const std::string& channelId, const std::string& userId,
                                                        const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit onCanceledCallEX channelId:[%s] userID:[%s]", channelId.c_str(), userId.c_str());
  sendApiRecordForChannel(channelId, "VEXOEngineKit onCanceledCallEX callID: " + callID() + ", remoteUserID:" + userId);
  callIfImplemented(delegate(), &VexoEngineDelegate::onCanceledCallEX_remoteUserID_exten, channelId, userId, exten);
}

// Ringing is only logged and relayed, with no record and no change to the stored ids.
void VEXOEngineKit::onRinging_callId_userId_deviceId_extension(const std::string& channelId, const std::string& callId,
                                                               const std::string& userId, const std::string& deviceId,
                                                               const std::string& extension) {
  vexoLog(kVlogError, "VEXOEngineKit onRinging userId:[%s]", userId.c_str());
  callIfImplemented(delegate(), &VexoEngineDelegate::onRinging_callId_userId_deviceId_extension, channelId, callId,
                    userId, deviceId, extension);
}

// Logged and relayed only, and the extension is passed on unchanged.
void VEXOEngineKit::onUserDisconnected_remoteUserId_extension(const std::string& channelId,
                                                              const std::string& remoteUserId,
                                                              const std::string& extension) {
  vexoLog(kVlogError, "VEXOEngineKit onUserDisconnected channelId:[%s] remoteUserId:[%s] ", channelId.c_str(),
          remoteUserId.c_str());
  callIfImplemented(delegate(), &VexoEngineDelegate::onUserDisconnected_remoteUserId_extension, channelId, remoteUserId,
                    extension);
}

// --- Room media: switches, mutes, the mixed video's windows and background view.

void VEXOEngineKit::onUserMutedLocal_userId_muteType_mute_extension(const std::string& channelId,
                                                                    const std::string& userId, int32_t muteType,
                                                                    bool mute, const std::string& extension) {
  // This and the room media relays below only log and relay; none of them file an api record or
  // touch the stored ids.
  vexoLog(kVlogError, "VEXOEngineKit onUserMutedLocal userId:[%s] muteType:[%d] mute:[%d]", userId.c_str(), muteType,
          mute ? 1 : 0);
  callIfImplemented(delegate(), &VexoEngineDelegate::onUserMutedLocal_userId_muteType_mute_extension, channelId, userId,
                    muteType, mute, extension);
}

void VEXOEngineKit::onUserSwitchedMedia_userId_type_enable_extension(const std::string& channelId,
                                                                     const std::string& userId, int32_t type,
                                                                     bool enable, const std::string& extension) {
  vexoLog(kVlogError, "VEXOEngineKit onUserSwitchedMedia userId:[%s] type:[%d] enable:[%d]", userId.c_str(), type,
          enable ? 1 : 0);
  callIfImplemented(delegate(), &VexoEngineDelegate::onUserSwitchedMedia_userId_type_enable_extension, channelId,
                    userId, type, enable, extension);
}

// Unlike onUserSwitchedMedia, no extension is passed to the delegate.
void VEXOEngineKit::onSwitchMedia_userId_type_enable(const std::string& channelId, const std::string& userId,
                                                     int32_t type, bool enable) {
  vexoLog(kVlogError, "VEXOEngineKit onSwitchMedia userId:[%s] type:[%d] enable:[%d]", userId.c_str(), type,
          enable ? 1 : 0);
  callIfImplemented(delegate(), &VexoEngineDelegate::onSwitchMedia_userId_type_enable, channelId, userId, type, enable);
}

// Neither logged nor recorded. The delegate member is checked inline instead of through
// callIfImplemented, and the position and size values are passed on as given.
void VEXOEngineKit::onUserPublishVideo_positionX_positionY_positionZ_width_heigth_bgWidth_bgHeight_requestView(
    const std::string& userId, int32_t positionX, int32_t positionY, int32_t positionZ, int32_t width, int32_t heigth,
    int32_t bgWidth, int32_t bgHeight, bool requestView) {
  auto delegate = this->delegate();
  if (delegate &&
      delegate->onUserPublishVideo_positionX_positionY_positionZ_width_heigth_bgWidth_bgHeight_requestView) {
    delegate->onUserPublishVideo_positionX_positionY_positionZ_width_heigth_bgWidth_bgHeight_requestView(
        userId, positionX, positionY, positionZ, width, heigth, bgWidth, bgHeight, requestView);
  }
}

// Relays without logging.
void VEXOEngineKit::onUserUnpublishVideo(const std::string& userId) {
  callIfImplemented(delegate(), &VexoEngineDelegate::onUserUnpublishVideo, userId);
}

// The three background-view events only log and relay, with no arguments.
void VEXOEngineKit::onShowBackgroundView() {
  vexoLog(kVlogError, "VEXOEngineKit onShowBackgroundView");
  callIfImplemented(delegate(), &VexoEngineDelegate::onShowBackgroundView);
}

void VEXOEngineKit::onHideBackgroundView() {
  vexoLog(kVlogError, "VEXOEngineKit onHideBackgroundView");
  callIfImplemented(delegate(), &VexoEngineDelegate::onHideBackgroundView);
}

void VEXOEngineKit::onCreateBackgroundView() {
  vexoLog(kVlogError, "VEXOEngineKit onCreateBackgroundView");
  callIfImplemented(delegate(), &VexoEngineDelegate::onCreateBackgroundView);
}

}  // namespace doridoraz
