#pragma once

#include <json/value.h>

#include <memory>
#include <string>

#include "mediaengine/udp_socket.h"
#include "platform/result.h"

namespace doridoraz {

// The service's own end of every peer connection, as the provider's media server is: it answers each client's offer
// with a session description of its own, whose one host candidate names a UDP port that it holds open on
// 127.0.0.1. It carries no media. Emulator queue only.
class MediaEndpoint {
 public:
  static Expected<std::unique_ptr<MediaEndpoint>> open();

  // The "data" of the engine message that answers an offer (an "sdpCandidate" or "sdp" message's data): the
  // channel id, "sdpInfo" {"sdp", "type": "answer"} with a video section when the offer has one, and for
  // "sdpCandidate" the "candidateList" with the one candidate.
  Json::Value answerData(const std::string& api, const std::string& channelId, const Json::Value& offerData) const;

 private:
  explicit MediaEndpoint(UdpSocket socket) : socket_(std::move(socket)) {}

  UdpSocket socket_;
};

}  // namespace doridoraz
