#pragma once

#include <cstdint>
#include <string>

namespace doridoraz {

// One host of a relay speed test: what to test and, once tested, its result. A value.
struct VexoTestSpeedResultItem {
  std::string ip;            // the host's IPv4 address, dotted
  std::string port;          // the UDP port, decimal
  std::string set;           // the group of the host: "TURNSPEED" for the relay tests, the server's name for its own
  int32_t packetsCount = 0;  // datagrams to send; 0 in a result
  // Results, in milliseconds; -1 when no answer came.
  int32_t avgRtt = 0;
  int32_t maxRtt = 0;
  int32_t minRtt = 0;
  int32_t loss = 0;  // percent of the datagrams sent that were not answered

  bool operator==(const VexoTestSpeedResultItem&) const = default;
};

}  // namespace doridoraz
