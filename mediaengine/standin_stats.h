#pragma once

#include <cstdint>
#include <string>

#include "engine/vexo_statistics.h"
#include "engine/vexo_stats.h"

namespace doridoraz {

// What one statistics report of the stand-in is made from.
struct StandinStatsInput {
  int periodMs = 0;         // time since the last report
  int64_t connectedMs = 0;  // time since ICE connected; 0 before
  bool connected = false;
  bool video = false;  // the call has video
  bool localAudioMuted = false;
  bool localVideoMuted = false;
  bool remoteAudioMuted = false;
  bool remoteVideoMuted = false;
  int width = 0;
  int height = 0;
  int fps = 0;
  int videoBitrateKbps = 0;  // the start bitrate set by the engine; 0 for the default
  int localAudioLevel = 0;   // what the microphone picks up, before muting
  uint16_t localPort = 0;
  std::string remoteAddress;  // the remote candidate in use; empty before ICE connected
  uint16_t remotePort = 0;
};

// Byte counts that grow from report to report.
struct StandinStatsTotals {
  uint64_t txBytes = 0;
  uint64_t rxBytes = 0;
};

// Fills one report. The stand-in moves no media, so the figures are nominal: audio flows at 32 kbit/s and video at
// the start bitrate (500 kbit/s by default) each way while connected and not muted, the camera delivers the
// configured frame rate while video is on and not muted, and loopback round trips take 1 ms without loss. The byte
// totals grow by what the rates carry over the period.
void fillStandinStats(const StandinStatsInput& input, StandinStatsTotals& totals, VexoStats& stats,
                      VexoStatistics& statistics);

}  // namespace doridoraz
