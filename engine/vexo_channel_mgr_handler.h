#pragma once

#include <string>
#include <vector>

#include "engine/vexo_native_engine_user_info.h"

namespace doridoraz {

struct VexoChannelConfig;

// What the channel manager tells the engine about its channel, on the thread that delivers received messages
// (or the manager's join and leave guards). Implemented by the engine; not deleted through this interface.
// The declaration order is part of the interface.
class VexoChannelMgrHandler {
 public:
  virtual void onJoinChannel(const std::string& channelId, int result, const VexoChannelConfig& config) = 0;
  virtual void onLeaveChannel(const std::string& channelId, int result, const std::string& exten) = 0;
  virtual void onUserJoinedChannel(const std::string& channelId, const std::string& userId) = 0;
  virtual void onUserLeftChannel(const std::string& channelId, const std::string& userId, int userStatus,
                                 const std::string& exten) = 0;
  virtual void onChannelClosed(const std::string& channelId, const std::string& reason, int status,
                               const std::string& exten) = 0;
  virtual void onChannelUserList(const std::vector<VexoNativeEngineUserInfo>& users) = 0;
  virtual void onConfigUpdate(const VexoChannelConfig& config) = 0;
  virtual void onUserMutedLocal(const std::string& channelId, const std::string& userId, int muteType, bool mute,
                                const std::string& exten) = 0;
  virtual void onUserSwitchedMedia(const std::string& channelId, const std::string& userId, int type, bool enable,
                                   const std::string& exten) = 0;
  virtual void onUserDisconnected(const std::string& channelId, const std::string& userId,
                                  const std::string& exten) = 0;

 protected:
  ~VexoChannelMgrHandler() = default;
};

}  // namespace doridoraz
