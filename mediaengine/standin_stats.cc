#include "mediaengine/standin_stats.h"

#include <algorithm>

#include "mediaengine/sdp_writer.h"

namespace doridoraz {

namespace {

constexpr uint32_t kAudioKbps = 32;
constexpr uint32_t kDefaultVideoKbps = 500;
constexpr uint32_t kLoopbackRttMs = 1;

// Bytes per second times the period in seconds: 532 kbit/s over 2000 ms gives 532000 / 8 = 66500
// bytes/s, then 66500 * 2000 / 1000 = 133000 bytes. A negative period counts as 0.
uint64_t bytesOver(uint32_t kbps, int periodMs) {
  return static_cast<uint64_t>(kbps) * 1000 / 8 * static_cast<uint64_t>(std::max(periodMs, 0)) / 1000;
}

}  // namespace

void fillStandinStats(const StandinStatsInput& input, StandinStatsTotals& totals, VexoStats& stats,
                      VexoStatistics& statistics) {
  // A zero or negative start bitrate falls back to 500 kbit/s.
  const uint32_t videoKbps =
      input.videoBitrateKbps > 0 ? static_cast<uint32_t>(input.videoBitrateKbps) : kDefaultVideoKbps;
  // Capturing does not depend on the connection, so the local frame rate and size are reported
  // before ICE connects even though videoSent is still 0.
  const bool capturing = input.video && !input.localVideoMuted;
  const uint32_t audioSent = input.connected && !input.localAudioMuted ? kAudioKbps : 0;
  const uint32_t audioReceived = input.connected && !input.remoteAudioMuted ? kAudioKbps : 0;
  const uint32_t videoSent = input.connected && capturing ? videoKbps : 0;
  const uint32_t videoReceived = input.connected && input.video && !input.remoteVideoMuted ? videoKbps : 0;
  const uint32_t fps = capturing ? static_cast<uint32_t>(std::max(input.fps, 0)) : 0;
  // The level after processing drops to 0 when muted, while levelBeforeProcess below keeps what
  // the microphone picks up.
  const uint32_t level = input.localAudioMuted ? 0 : static_cast<uint32_t>(std::max(input.localAudioLevel, 0));

  totals.txBytes += bytesOver(audioSent + videoSent, input.periodMs);
  totals.rxBytes += bytesOver(audioReceived + videoReceived, input.periodMs);

  // Both records are reset first, so a field that this report does not set goes back to its
  // default instead of keeping the last report's value.
  stats = VexoStats();
  // Whole seconds, truncated: 2999 ms gives 1.
  stats.duration = input.connectedMs / 1000;
  stats.txBytes = totals.txBytes;
  stats.rxBytes = totals.rxBytes;
  stats.txKBitRate = static_cast<uint16_t>(audioSent + videoSent);
  stats.rxKBitRate = static_cast<uint16_t>(audioReceived + videoReceived);
  stats.localVideo.sentBitrate = videoSent;
  stats.localVideo.sentFrameRate = static_cast<uint16_t>(videoSent > 0 ? fps : 0);
  stats.localVideo.width = capturing ? input.width : 0;
  stats.localVideo.height = capturing ? input.height : 0;
  stats.remoteVideo.width = videoReceived > 0 ? input.width : 0;
  stats.remoteVideo.height = videoReceived > 0 ? input.height : 0;
  stats.remoteVideo.receivedBitrate = videoReceived;
  stats.remoteVideo.receivedFrameRate = videoReceived > 0 ? input.fps : 0;
  stats.audioLevel.levelBeforeProcess = static_cast<uint32_t>(std::max(input.localAudioLevel, 0));
  stats.audioLevel.levelAfterProcess = level;
  stats.audioLevel.levelOutput = 0;  // nothing is received to play
  // While not connected the round trips stay at their reset defaults.
  if (input.connected) {
    stats.network.audioRtt = kLoopbackRttMs;
    stats.network.videoRtt = input.video ? kLoopbackRttMs : 0;
  }

  statistics = VexoStatistics();
  statistics.caFps = fps;
  statistics.preFps = fps;
  statistics.vfri = fps;
  // Frames out are counted only when video is actually sent, so they are 0 while connecting even
  // though the camera captures.
  statistics.vfro = videoSent > 0 ? fps : 0;
  statistics.vfrr = videoReceived > 0 ? static_cast<uint32_t>(std::max(input.fps, 0)) : 0;
  statistics.width = capturing ? static_cast<uint32_t>(input.width) : 0;
  statistics.hight = capturing ? static_cast<uint32_t>(input.height) : 0;
  statistics.vrtt = stats.network.videoRtt;
  statistics.artt = stats.network.audioRtt;
  statistics.acsbr = audioSent;
  statistics.acrbr = audioReceived;
  statistics.albp = stats.audioLevel.levelBeforeProcess;
  statistics.alap = level;
  statistics.clca = kLocalAddress;
  statistics.clcp = input.localPort;
  statistics.clnt = "udp";
  statistics.cltt = "host";
  statistics.crca = input.remoteAddress;
  statistics.crcp = input.remotePort;
  // The 64-bit totals are cast to 32 bits here, so only their low 32 bits are reported.
  statistics.ccsb = static_cast<uint32_t>(totals.txBytes);
  statistics.ccrb = static_cast<uint32_t>(totals.rxBytes);
  statistics.basb = videoSent;
  statistics.baeb = videoSent;
  statistics.barb = videoReceived;
  statistics.btb = audioSent + videoSent;
}

}  // namespace doridoraz
