// The call requests this user sends: call (a user, a telephone number, devices), answer, kick, cancel, invite.

#include <utility>

#include "engine/outgoing_message.h"
#include "engine/vexo_call_mgr.h"
#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"

namespace doridoraz {

namespace {

// Names a callee or kicked user by id alone, as call, invite, kick and cancelCall send it.
Json::Value userOnly(const std::string& userId) {
  Json::Value user(Json::objectValue);
  user["userId"] = userId;
  return user;
}

// The telephone callee for callPstn and cancelCallPstn: the number, the mcuNumber under
// "mcuPhone", and the user id.
Json::Value pstnCallee(const std::string& phoneNumber, const std::string& mcuNumber, const std::string& userId) {
  Json::Value callee(Json::objectValue);
  callee["phone"] = phoneNumber;
  callee["mcuPhone"] = mcuNumber;
  callee["userId"] = userId;
  return callee;
}

// {"deviceList": [{"deviceId", "appkey"}, ...]}, the list null when there are no devices.
Json::Value deviceCallee(const VexoCallDevicesInfo& info) {
  // Starts as a JSON null, and the first append turns it into an array; that is why an empty
  // device list leaves the member null rather than an empty list.
  Json::Value deviceList;
  for (const VexoCallDeviceInfo& device : info.devices) {
    Json::Value entry(Json::objectValue);
    entry["deviceId"] = device.deviceId;
    entry["appkey"] = device.appkey;
    deviceList.append(std::move(entry));
  }
  Json::Value callee(Json::objectValue);
  callee["deviceList"] = std::move(deviceList);
  return callee;
}

// Shared by call, callDevices and invite; allowVideo goes out exactly as given.
Json::Value channelConfig(int32_t allowVideo, const std::string& callType, const std::string& outerBizId) {
  Json::Value config(Json::objectValue);
  config["allowVideo"] = allowVideo;
  config["callType"] = callType;
  config["outerBizId"] = outerBizId;
  return config;
}

// The identity of the caller being answered, as its "called" carried it (its network type included); the os texts
// were not carried.
Json::Value storedCaller(const VexoSignalingChannelConfig& caller) {
  return identityObject(caller, caller.networkType);
}

// What the answer names as caller when no "called" was kept for the call.
Json::Value shortCaller(const std::string& remoteUserId) {
  Json::Value identity(Json::objectValue);
  identity["userId"] = remoteUserId;
  identity["deviceId"] = remoteUserId;
  identity["platform"] = "";
  return identity;
}

}  // namespace

// The caller identity includes the role, as in answer and invite but unlike the PSTN, device, kick
// and cancel requests.
int32_t VexoCallMgr::call(const std::string& channelId, const std::string& remoteUserId, const std::string& exten,
                          int32_t allowVideo, const std::string& callType, const std::string& outerBizId) {
  vexoLog(kVlogError, "VexoCallMgr::call channelId %s, userId %s, allowVideo %d, callType %s", channelId.c_str(),
          remoteUserId.c_str(), allowVideo, callType.c_str());
  // The guard starts before anything is built. A nonzero result, such as kGuardStartFailed when
  // its thread cannot start, is returned with nothing sent.
  if (const int32_t started = startGuard(channelId, remoteUserId); started != 0) {
    return started;
  }
  Json::Value data(Json::objectValue);
  data["channelId"] = channelId;
  data["callerUserInfo"] = ownIdentity(true);
  data["calleeUserInfo"] = userOnly(remoteUserId);
  data["channelConfig"] = channelConfig(allowVideo, callType, outerBizId);
  data["ext"] = exten;
  return send("call", std::move(data));
}

// Starts no guard, so it never returns kGuardStartFailed; the caller identity leaves out the role.
int32_t VexoCallMgr::callPstn(const std::string& channelId, const std::string& phoneNumber,
                              const std::string& mcuNumber, const std::string& userId, const std::string& exten) {
  vexoLog(kVlogError, "VexoCallMgr::callPstn channelId %s, mcuPhone %s, userId %s", channelId.c_str(),
          mcuNumber.c_str(), userId.c_str());
  Json::Value data(Json::objectValue);
  data["channelId"] = channelId;
  data["callerUserInfo"] = ownIdentity(false);
  data["calleePstnInfo"] = pstnCallee(phoneNumber, mcuNumber, userId);
  data["ext"] = exten;
  return send("call", std::move(data));
}

int32_t VexoCallMgr::callDevices(const VexoCallDevicesInfo& info) {
  vexoLog(kVlogError, "VexoCallMgr::callDevices channelId %s, devices %zu", info.channelId.c_str(),
          info.devices.size());
  // A device call names no user, so a time-out names none either.
  if (const int32_t started = startGuard(info.channelId, std::string()); started != 0) {
    return started;
  }
  Json::Value data(Json::objectValue);
  data["channelId"] = info.channelId;
  data["callerUserInfo"] = ownIdentity(false);
  data["calleeDeviceInfo"] = deviceCallee(info);
  data["channelConfig"] = channelConfig(info.allowVideo, info.callType, info.outerBizId);
  data["ext"] = info.ext;
  return send("call", std::move(data));
}

// A caller stored from the matching "called" is taken out when present, so it goes into one answer
// only. A second answer for the same callId, or one for a callId never stored or already dropped,
// names the caller by the short form built from remoteUserId. The analytics record is filed before
// the send, whether or not the message is handed out.
int32_t VexoCallMgr::answer(const std::string& channelId, const std::string& callId, const std::string& remoteUserId,
                            int32_t answer, const std::string& exten) {
  vexoLog(kVlogError, "VexoCallMgr::answer channelId %s, callId %s, userId %s, answer %d", channelId.c_str(),
          callId.c_str(), remoteUserId.c_str(), answer);
  Json::Value data(Json::objectValue);
  data["channelId"] = channelId;
  data["callId"] = callId;
  data["callResult"] = answer;
  data["calleeUserInfo"] = ownIdentity(true);
  VexoSignalingChannelConfig caller;
  data["callerUserInfo"] = takeCallerInfo(callId, caller) ? storedCaller(caller) : shortCaller(remoteUserId);
  data["ext"] = exten;

  const VexoSignalingChannelConfig own = config();
  VexoPlatform::sendVexoAPIQEData(own.userId, own.deviceId, channelId, "VexoCallMgr answer callID:" + callId);
  return send("answer", std::move(data));
}

// Clears the recorded time-out callee only when it is the user being kicked. Kicking someone else
// leaves the record alone, and an empty remoteUserId never matches. The check and the clear happen
// together under mu_.
int32_t VexoCallMgr::kick(const std::string& channelId, const std::string& remoteUserId, const std::string& exten) {
  vexoLog(kVlogError, "VexoCallMgr::kick channelId %s, userId %s", channelId.c_str(), remoteUserId.c_str());
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!m_timeoutCalleeId.empty() && m_timeoutCalleeId == remoteUserId) {
      m_timeoutCalleeId.clear();
    }
  }
  Json::Value data(Json::objectValue);
  data["channelId"] = channelId;
  data["callerUserInfo"] = ownIdentity(false);
  data["kickUserInfo"] = userOnly(remoteUserId);
  data["ext"] = exten;
  return send("kick", std::move(data));
}

int32_t VexoCallMgr::cancelCall(const std::string& channelId, const std::string& remoteUserId,
                                const std::string& exten) {
  vexoLog(kVlogError, "VexoCallMgr::cancelCall channelId %s, userId %s", channelId.c_str(), remoteUserId.c_str());
  // Stops the guard started by call or callDevices before the cancel is sent; cancelCallPstn stops
  // none, just as callPstn starts none.
  stopGuard();
  Json::Value data(Json::objectValue);
  data["channelId"] = channelId;
  data["callerUserInfo"] = ownIdentity(false);
  data["calleeUserInfo"] = userOnly(remoteUserId);
  data["ext"] = exten;
  return send("cancelCall", std::move(data));
}

int32_t VexoCallMgr::cancelCallPstn(const std::string& channelId, const std::string& phoneNumber,
                                    const std::string& mcuNumber, const std::string& userId, const std::string& exten) {
  vexoLog(kVlogError, "VexoCallMgr::cancelCallPstn channelId %s, mcuPhone %s, userId %s", channelId.c_str(),
          mcuNumber.c_str(), userId.c_str());
  Json::Value data(Json::objectValue);
  data["channelId"] = channelId;
  data["callerUserInfo"] = ownIdentity(false);
  data["calleePstnInfo"] = pstnCallee(phoneNumber, mcuNumber, userId);
  data["ext"] = exten;
  return send("cancelCall", std::move(data));
}

int32_t VexoCallMgr::cancelCallDevices(const VexoCallDevicesInfo& info) {
  vexoLog(kVlogError, "VexoCallMgr::cancelCallDevices channelId %s, devices %zu", info.channelId.c_str(),
          info.devices.size());
  // Stops the guard as cancelCall does, then names the same device list form as callDevices, which
  // is null when there are no devices.
  stopGuard();
  Json::Value data(Json::objectValue);
  data["channelId"] = info.channelId;
  data["callerUserInfo"] = ownIdentity(false);
  data["calleeDeviceInfo"] = deviceCallee(info);
  data["ext"] = info.ext;
  return send("cancelCall", std::move(data));
}

// Carries the caller role like call but starts no guard, so a failed guard thread never blocks an
// invitation.
int32_t VexoCallMgr::invite(const std::string& channelId, const std::string& remoteUserId, const std::string& exten,
                            int32_t allowVideo, const std::string& outerBizId) {
  vexoLog(kVlogError, "VexoCallMgr::invite channelId %s, userId %s, allowVideo %d", channelId.c_str(),
          remoteUserId.c_str(), allowVideo);
  Json::Value data(Json::objectValue);
  data["channelId"] = channelId;
  data["callerUserInfo"] = ownIdentity(true);
  data["calleeUserInfo"] = userOnly(remoteUserId);
  // An invitation always brings the user into a conference, whatever this side's own profile.
  data["channelConfig"] = channelConfig(allowVideo, "conference", outerBizId);
  data["ext"] = exten;
  return send("invite", std::move(data));
}

}  // namespace doridoraz
