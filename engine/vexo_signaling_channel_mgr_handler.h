#pragma once

#include <json/value.h>

namespace doridoraz {

// Receives every engine message that the signaling channel accepts, on the thread that delivers received messages.
// The channel parses each message once and hands every handler the same parsed message: a JSON object with an
// "api" text, valid only during the call. The channel, call and media message managers implement it; the channel
// does not own its handlers. Not deleted through this interface.
class VexoSignalingChannelMgrHandler {
 public:
  virtual void onReceiveMessage(const Json::Value& message) = 0;

 protected:
  ~VexoSignalingChannelMgrHandler() = default;
};

}  // namespace doridoraz
