#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace doridoraz {

// The kind of conversation a channel carries. Any value outside 0 to 2 is refused with -4.
enum class VexoChannelProfile : int32_t {
  kLive = 0,
  kChat = 1,
  kConference = 2,
};

// The media transport; 1 and 2 reach the media engine as they are, any other value as 3.
enum class VexoTransportProfile : int32_t {
  kTransport1 = 1,
  kTransport2 = 2,
  kTransport3 = 3,
};

// An index into the capture table (vexoVideoProfileSize); 7 and values from 12 up are refused with -4.
enum class VexoVideoProfile : int32_t {};

// The first argument of onError.
enum class VexoErrorEvent : int32_t {
  kJoinWhileInChannel = 3,
  kJoinRefused = 4,
  kLocalSdpTimeout = 5,
  kRemoteSdpTimeout = 6,
  kLeaveFailed = 9,
  kPeerConnectionFailed = 12,
  kKickFailed = 13,
  kCancelCallFailed = 15,
};

// The first argument of onWarning.
enum class VexoWarningEvent : int32_t {
  // The join answer carried code 2000; the join goes on.
  kJoinWarning = 2,
};

// Why a user left the channel, from the user status of the server's "peerLeftChannel".
enum class VexoUserLeftChannelReason : int32_t {
  kStatusLeft = 0,
  kOther = 1,
};

// The media engine's ICE connection state. The engine acts on connected, failed and disconnected.
enum class VEXO_ICE_CONNECTION_STATE : int32_t {
  kNew = 0,
  kChecking = 1,
  kConnected = 2,
  kCompleted = 3,
  kFailed = 4,
  kDisconnected = 5,
  kClosed = 6,
};

// Why a relay speed test runs; it also picks the engine's speed-test worker.
enum class VEXO_PINGTEST_TURN_REASON : int32_t {
  kServerRequest = 0,
  kAfterJoin = 1,
  kAfterConnectionFailure = 2,
};

// Codes and texts that go with the events above.
constexpr int32_t kVexoJoinWarningCode = 2000;
constexpr const char* kVexoLocalSdpTimeoutText = "Generate local sdp & candidate timeout";
constexpr const char* kVexoRemoteSdpTimeoutText = "Receive SDP & candidate timeout";
constexpr const char* kVexoPeerConnectionFailedText =
    "Creat PeerConnection Failed";  // The misspelling is what hosts see.
// The text of kJoinWhileInChannel, naming the channel that is current.
std::string vexoJoinWhileInChannelText(const std::string& currentChannelId);

// The callType text of a channel profile ("live", "chat", "conference"); absent outside the table.
std::optional<std::string> vexoChannelProfileCallType(VexoChannelProfile profile);
// The value the media engine takes for a channel profile (live 1, chat 0, conference 2); absent outside the table.
std::optional<int32_t> vexoChannelProfileMediaValue(VexoChannelProfile profile);
// The value the media engine takes for a transport profile.
int32_t vexoMediaTransportProfile(VexoTransportProfile profile);

// Capture size and rate.
struct VexoVideoSize {
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;

  bool operator==(const VexoVideoSize&) const = default;
};
// The size before any video profile is set.
constexpr VexoVideoSize kVexoDefaultVideoSize{360, 640, 20};
// The capture size of a video profile, width and height exchanged when swap is set; absent outside the table.
std::optional<VexoVideoSize> vexoVideoProfileSize(VexoVideoProfile profile, bool swap);

// The reason reported for a user who left with the given server status (3: left, anything else: other).
VexoUserLeftChannelReason vexoUserLeftChannelReason(int32_t userStatus);

}  // namespace doridoraz
