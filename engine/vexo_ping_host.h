#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/vexo_test_speed_result_item.h"

namespace doridoraz {

// The most datagrams sent to one host, whatever the request asks: the engine's own relay tests send 10.
inline constexpr int32_t kVexoPingMaxPackets = 100;
// The shortest and the longest pause between two datagrams to one host, in milliseconds, whatever the request asks:
// with the most datagrams, one host is measured within about a minute.
inline constexpr int32_t kVexoPingMinInterval = 10;
inline constexpr int32_t kVexoPingMaxInterval = 500;

// How one host measurement paces itself and when it stops; the worker that runs it fills this in.
struct VexoPingHostRun {
  int32_t interval = 10;    // milliseconds between two datagrams (held between kVexoPingMinInterval and the max)
  int32_t tailLimit = 100;  // receive passes at most after the last datagram, while answers are pending
  std::chrono::milliseconds receiveWait{10};  // how long one receive pass waits for a datagram
  // Lets the measurement reach 127.0.0.0/8, which vexoProbeAddressRefusal refuses otherwise (tests set it).
  bool allowLoopback = false;
  // True once the test is to stop (the worker quits, the test is cancelled or its time is up); the measurement then
  // stops at its next check.
  std::function<bool()> quitRequested;
  // Pauses for the given time (on a monotonic clock); false when the test is to stop meanwhile.
  std::function<bool(std::chrono::milliseconds)> pause;
};

// Measures round-trip time and loss towards one host on the calling thread: sends host.packetsCount datagrams (at
// most kVexoPingMaxPackets) of sequence 1, 3, 5, ... from a new non-blocking UDP socket connected to the host (opened
// through VexoPlatform), one receive pass and a pause after each but the last, then receive passes until no answer
// is pending (at most run.tailLimit), and closes the socket. Only answers from the host's address and port, at least
// 24 bytes long, to a datagram still pending are looked at; those with a wrong magic, version, process id or an odd
// sequence number are dropped with a "throw away" log line. The round trip is measured on the monotonic clock from
// the moment the answered datagram was sent. Logs the figures.
// Answers the result item (ip, port and set of the host, packetsCount 0, average, maximum and minimum round trip,
// -1 without answers, and loss in percent), or nothing when no socket could be opened for the host (an address or
// port that does not parse counts as such), which is logged as "CreateSocket failed!!!", or when the host's address
// may not be reached (vexoProbeAddressRefusal), which is logged as such.
std::optional<VexoTestSpeedResultItem> measureVexoPingHost(const VexoTestSpeedResultItem& host,
                                                           const VexoPingHostRun& run);

}  // namespace doridoraz
