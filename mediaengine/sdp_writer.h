#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mediaengine/local_identity.h"

namespace doridoraz {

// What a local session description says.
struct LocalSdpParams {
  LocalIdentity identity;
  uint64_t sessionVersion = 2;
  bool isOffer = true;                  // an offer proposes "actpass"; an answer takes the "active" role
  bool withVideo = false;               // adds a video section after the audio one
  uint16_t port = 0;                    // the one bound UDP port that every section shares (bundled, RTCP multiplexed)
  std::vector<std::string> candidates;  // "candidate:..." texts, listed in the first media section
};

// The local address that every candidate and connection line names.
inline constexpr const char* kLocalAddress = "127.0.0.1";
// The id of the audio section: the first one, which lists the candidates (their media id, index 0).
inline constexpr const char* kAudioMediaId = "0";

// The session description as SDP text (lines end in CRLF): session lines, a bundle group of the media sections,
// then an audio section (Opus, PCMU, PCMA, telephone events) and, with video, a video section (VP8 with
// retransmission, H.264 constrained baseline).
std::string writeLocalSdp(const LocalSdpParams& params);

// A host candidate for the local address: "candidate:1 1 udp 2130706431 127.0.0.1 <port> typ host generation 0
// ufrag <ufrag>".
std::string hostCandidate(uint16_t port, const std::string& iceUfrag);

}  // namespace doridoraz
