// The engine kit's call operations: each runs the engine's request at once, on the caller's thread.

#include "bridge/VEXOEngineKit.h"
#include "bridge/VexoManager.h"
#include "engine/vexo_log.h"

namespace doridoraz {

namespace {

// The record text of a telephone call and of its cancel: its parts joined with nothing between them.
std::string pstnRecordText(const char* operation, const std::string& channelId, const std::string& phoneNumber,
                           const std::string& mcuNumber, const std::string& userId) {
  // Shared by callPstn and cancelCallPstn so both records have the same layout; exten is left out
  // of the text.
  return std::string(" -VEXOEngineKit ") + operation + " channelId: " + channelId + "phoneNumber " + phoneNumber +
         "mcuNumber " + mcuNumber + "userID " + userId;
}

}  // namespace

// Copies each device's id and appkey in order, and an empty list gives an empty device list.
// callDevices and cancelCallDevices both use it, so a call and its cancel send the same shape.
VexoCallDevicesInfo VEXOEngineKit::callDevicesRecord(const std::string& channelId,
                                                     const std::vector<VexoEngineKitCallDeviceInfo>& devices,
                                                     const std::string& exten) {
  VexoCallDevicesInfo info;
  info.channelId = channelId;
  for (const auto& device : devices) {
    info.devices.push_back({device.deviceId, device.appkey});
  }
  info.ext = exten;
  return info;
}

// Logs and records before looking up the manager, so a call made without one still leaves a
// record. Without a manager it returns false; otherwise it returns the manager's result. No ids
// are stored here.
bool VEXOEngineKit::call_remoteUserID_exten(const std::string& channelId, const std::string& remoteUserId,
                                            const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit call %s %s", channelId.c_str(), remoteUserId.c_str());
  sendApiRecord("VEXOEngineKit call remoteUserID " + remoteUserId);
  auto manager = this->manager();
  return manager && manager->callTask(channelId, remoteUserId, exten);
}

// The device record is built only once a manager exists.
bool VEXOEngineKit::callDevices_devices_exten(const std::string& channelId,
                                              const std::vector<VexoEngineKitCallDeviceInfo>& devices,
                                              const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit callDevices %s", channelId.c_str());
  sendApiRecord(" -VEXOEngineKit callDevices channelId: " + channelId);
  auto manager = this->manager();
  if (!manager) {
    return false;
  }
  VexoCallDevicesInfo info = callDevicesRecord(channelId, devices, exten);
  return manager->callDevicesTask(info);
}

// exten goes to the manager but is left out of both the log and the record.
bool VEXOEngineKit::callPstn_phoneNumber_mcuNumber_userID_exten(const std::string& channelId,
                                                                const std::string& phoneNumber,
                                                                const std::string& mcuNumber, const std::string& userId,
                                                                const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit callPstn:[%s] [%s] [%s] [%s]", channelId.c_str(), phoneNumber.c_str(),
          mcuNumber.c_str(), userId.c_str());
  sendApiRecord(pstnRecordText("callPstn", channelId, phoneNumber, mcuNumber, userId));
  auto manager = this->manager();
  return manager && manager->callPstnTask(channelId, phoneNumber, mcuNumber, userId, exten);
}

// Follows the same pattern as call: the record first, then the manager's result, or false when
// there is no manager.
bool VEXOEngineKit::invite_remoteUserID_exten(const std::string& channelId, const std::string& remoteUserId,
                                              const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit invite %s %s", channelId.c_str(), remoteUserId.c_str());
  sendApiRecord("VEXOEngineKit invite remoteUserID " + remoteUserId);
  auto manager = this->manager();
  return manager && manager->inviteTask(channelId, remoteUserId, exten);
}

bool VEXOEngineKit::answer_callId_remoteUserID_answer_exten(const std::string& channelId, const std::string& callId,
                                                            const std::string& remoteUserId, int32_t answer,
                                                            const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit answer %s %s %d", channelId.c_str(), callId.c_str(), answer);
  // Filed through the channel form with the call id and the answer value.
  sendApiRecordForChannel(channelId,
                          "VEXOEngineKit answer callID: " + callId + ", answer:[" + std::to_string(answer) + "]");
  auto manager = this->manager();
  return manager && manager->answerTask(channelId, callId, remoteUserId, answer, exten);
}

bool VEXOEngineKit::answer_callId_remoteUserID_answer(const std::string& channelId, const std::string& callId,
                                                      const std::string& remoteUserId, int32_t answer) {
  // Forwards with an empty exten.
  return answer_callId_remoteUserID_answer_exten(channelId, callId, remoteUserId, answer, "");
}

bool VEXOEngineKit::kick_remoteUserID_exten(const std::string& channelId, const std::string& remoteUserId,
                                            const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit kick %s %s", channelId.c_str(), remoteUserId.c_str());
  // The record is filed before the empty-parameter check, so rejected kicks are still recorded.
  // The record uses the stored call id rather than an argument.
  sendApiRecord("VEXOEngineKit kick callID: " + callID() + ", remoteUserID: " + remoteUserId);
  // An empty user id or channel id returns false without reaching the manager. No other operation
  // in this file checks its arguments.
  if (remoteUserId.empty() || channelId.empty()) {
    vexoLog(kVlogError, "VEXOEngineKit kick param empty, return");
    return false;
  }
  auto manager = this->manager();
  return manager && manager->kickTask(channelId, remoteUserId, exten);
}

bool VEXOEngineKit::kick_remoteUserID(const std::string& channelId, const std::string& remoteUserId) {
  // Forwards with an empty exten.
  return kick_remoteUserID_exten(channelId, remoteUserId, "");
}

bool VEXOEngineKit::cancelCall_remoteUserID_exten(const std::string& channelId, const std::string& remoteUserId,
                                                  const std::string& exten) {
  // The only operation here that writes exten to the log.
  vexoLog(kVlogError, "VEXOEngineKit cancelCall %s %s ext(%s)", channelId.c_str(), remoteUserId.c_str(), exten.c_str());
  sendApiRecord("VEXOEngineKit cancelCall callID: " + callID() + ", remoteUserID: " + remoteUserId);
  auto manager = this->manager();
  return manager && manager->cancelCallTask(channelId, remoteUserId, exten);
}

bool VEXOEngineKit::cancelCall_remoteUserID(const std::string& channelId, const std::string& remoteUserId) {
  // Forwards with an empty exten.
  return cancelCall_remoteUserID_exten(channelId, remoteUserId, "");
}

bool VEXOEngineKit::cancelCallDevices_devices_exten(const std::string& channelId,
                                                    const std::vector<VexoEngineKitCallDeviceInfo>& devices,
                                                    const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit cancelCallDevices %s", channelId.c_str());
  sendApiRecord(" -VEXOEngineKit cancelCallDevices channelId: " + channelId);
  auto manager = this->manager();
  if (!manager) {
    return false;
  }
  // Builds the same device record as callDevices.
  VexoCallDevicesInfo info = callDevicesRecord(channelId, devices, exten);
  return manager->cancelCallDevicesTask(info);
}

bool VEXOEngineKit::cancelCallPstn_phoneNumber_mcuNumber_userID_exten(const std::string& channelId,
                                                                      const std::string& phoneNumber,
                                                                      const std::string& mcuNumber,
                                                                      const std::string& userId,
                                                                      const std::string& exten) {
  vexoLog(kVlogError, "VEXOEngineKit cancelCallPstn:[%s] [%s] [%s] [%s]", channelId.c_str(), phoneNumber.c_str(),
          mcuNumber.c_str(), userId.c_str());
  // The record text comes from the same helper as callPstn's.
  sendApiRecord(pstnRecordText("cancelCallPstn", channelId, phoneNumber, mcuNumber, userId));
  auto manager = this->manager();
  return manager && manager->cancelCallPstnTask(channelId, phoneNumber, mcuNumber, userId, exten);
}

}  // namespace doridoraz
