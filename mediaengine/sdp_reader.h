#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doridoraz {

// One ICE candidate as read from its text.
struct IceCandidate {
  std::string foundation;
  int component = 0;
  std::string transport;  // "udp", "tcp" (as written)
  uint32_t priority = 0;
  std::string address;
  uint16_t port = 0;
  std::string type;  // "host", "srflx", "prflx", "relay"
};

// Reads "candidate:<foundation> <component> <transport> <priority> <address> <port> typ <type> ..." (an "a="
// prefix is allowed); absent when a field is missing or out of range (component 1 to 256, port 1 to 65535).
std::optional<IceCandidate> readCandidate(std::string_view text);

// One media section of a remote session description.
struct RemoteMediaSection {
  std::string kind;  // "audio", "video", "application"
  uint16_t port = 0;
  std::string mid;
};

// An "a=candidate:" line of a remote session description, with the index of the media section that lists it (0 for
// a line before the first section).
struct RemoteSdpCandidate : IceCandidate {
  size_t mediaIndex = 0;
};

// What the stand-in needs of a remote session description.
struct RemoteSdpSummary {
  std::vector<RemoteMediaSection> media;
  std::string iceUfrag;  // of the session or of the first section that names one
  std::string icePwd;
  std::string fingerprint;                     // "<hash> <digest>"
  std::vector<RemoteSdpCandidate> candidates;  // its "a=candidate:" lines that read as candidates
};

// Reads SDP text (lines ending in CRLF or LF). Absent when it does not start with "v=0", lacks an "o=", "s=" or
// "t=" line before the first media section, has no media section, or has a line that is not "<letter>=...".
std::optional<RemoteSdpSummary> readRemoteSdp(std::string_view sdp);

}  // namespace doridoraz
