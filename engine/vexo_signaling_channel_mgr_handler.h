#pragma once

#include <string>

namespace doridoraz {

// Receives every engine message that the signaling channel accepts, as the text that arrived, on the thread
// that delivers received messages. The channel, call and media message managers implement it; the channel does
// not own its handlers. Not deleted through this interface.
class VexoSignalingChannelMgrHandler {
 public:
  virtual void onReceiveMessage(const std::string& message) = 0;

 protected:
  ~VexoSignalingChannelMgrHandler() = default;
};

}  // namespace doridoraz
