/*
 * Holds the emulator's media end on a loopback UDP port, and answers each client's offer with a
 * local description that names that port.
 */
#include "testing/service_emulator/media_endpoint.h"

#include <utility>

#include "engine/safe_json.h"
#include "mediaengine/local_identity.h"
#include "mediaengine/sdp_reader.h"
#include "mediaengine/sdp_writer.h"

namespace doridoraz {

Expected<std::unique_ptr<MediaEndpoint>> MediaEndpoint::open() {
  // A bind failure is returned to the caller as the error, and no endpoint is made.
  auto socket = UdpSocket::bindLoopback();
  if (!socket.ok()) {
    return socket.result();
  }
  return std::unique_ptr<MediaEndpoint>(new MediaEndpoint(std::move(socket.value())));
}

Json::Value MediaEndpoint::answerData(const std::string& api, const std::string& channelId,
                                      const Json::Value& offerData) const {
  bool withVideo = false;
  // The answer has video when any offered section is video. An unreadable offer is answered with
  // audio only.
  if (auto offer = readRemoteSdp(jsonMemberText(jsonObjectMember(offerData, "sdpInfo"), "sdp"))) {
    for (const RemoteMediaSection& section : offer->media) {
      withVideo = withVideo || section.kind == "video";
    }
  }
  LocalSdpParams params;
  params.identity = makeLocalIdentity();
  params.isOffer = false;
  params.withVideo = withVideo;
  // The description and its one host candidate both name the socket's bound port.
  params.port = socket_.port();
  params.candidates.push_back(hostCandidate(socket_.port(), params.identity.iceUfrag));

  Json::Value data(Json::objectValue);
  data["channelId"] = channelId;
  data["sdpInfo"]["sdp"] = writeLocalSdp(params);
  data["sdpInfo"]["type"] = "answer";
  // Only sdpCandidate answers carry a candidate list; sdp answers have the description alone.
  if (api == "sdpCandidate") {
    Json::Value candidate(Json::objectValue);
    candidate["candidate"] = params.candidates.front();
    candidate["id"] = kAudioMediaId;
    candidate["label"] = 0;
    data["candidateList"].append(std::move(candidate));
  }
  return data;
}

}  // namespace doridoraz
