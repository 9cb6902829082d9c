/*
 * Callbacks through which the call manager reports call results and notices to the engine. The
 * received-message dispatch maps each service api to one method, after reading every field with a
 * type check, so a malformed field arrives as empty text, 0 or false. No method is called while no
 * handler is registered. onCallTimeout alone comes from the guard thread, with no manager lock
 * held.
 */
#pragma once

#include <string>

namespace doridoraz {

// What the call manager tells the engine about calls, on the thread that delivers received messages (or the
// manager's call guard, for onCallTimeout). Implemented by the engine; not deleted through this interface.
// The declaration order is part of the interface.
class VexoCallMgrHandler {
 public:
  // When errorCode is non-zero the guard has already been stopped, since a refused call gets no
  // answer.
  virtual void onCall(const std::string& channelId, const std::string& callId, const std::string& calleeUserId,
                      int errorCode, const std::string& errorMessage, const std::string& exten) = 0;
  virtual void onCalled(const std::string& serviceName, const std::string& channelId, const std::string& callId,
                        const std::string& callerUserId, bool isVideoCall, int role, const std::string& callType,
                        const std::string& bizId, const std::string& exten) = 0;
  virtual void onAnswer(const std::string& channelId, const std::string& callId, int errorCode,
                        const std::string& errorMessage, const std::string& exten) = 0;
  // The guard has already stopped, and a calleeUserId equal to the guarded callee no longer stands
  // as the timed-out callee.
  virtual void onAnswered(const std::string& channelId, const std::string& callId, const std::string& calleeUserId,
                          int answer, int role, const std::string& exten) = 0;
  virtual void onInvite(const std::string& channelId, const std::string& callId, const std::string& calleeUserId,
                        int errorCode, const std::string& errorMessage, const std::string& exten) = 0;
  virtual void onInvited(const std::string& serviceName, const std::string& channelId, const std::string& callId,
                         const std::string& callerUserId, bool isVideoCall, const std::string& bizId,
                         const std::string& exten) = 0;
  // Reached only when the kicked user named in the notice is this user.
  virtual void onKicked(const std::string& channelId, const std::string& kickingUserId, const std::string& exten) = 0;
  virtual void onKick(const std::string& channelId, const std::string& kickedUserId, int errorCode,
                      const std::string& errorMessage, const std::string& exten) = 0;
  virtual void onCanceledCall(const std::string& channelId, const std::string& callerUserId, int reason,
                              const std::string& exten) = 0;
  virtual void onCancelCall(const std::string& channelId, const std::string& calleeUserId, int errorCode,
                            const std::string& errorMessage, const std::string& exten) = 0;
  // May start or cancel calls, or destroy the manager, from inside. calleeUserId is empty for a
  // device call.
  virtual void onCallTimeout(const std::string& channelId, const std::string& calleeUserId) = 0;
  virtual void onRinging(const std::string& channelId, const std::string& callId, const std::string& userId,
                         const std::string& deviceId, const std::string& exten) = 0;

 protected:
  // Protected and non-virtual, so code holding only this interface cannot delete through it.
  ~VexoCallMgrHandler() = default;
};

}  // namespace doridoraz
