#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace doridoraz {

// The 24-byte datagram of the relay speed test, sent to a host and echoed back by it:
//   0  "PI"                                  2  version 0x00 0x01
//   4  sequence number, big-endian 16 bits   6  zero
//   8  process id, 32 bits, sender's order  12  zero
//  16  send time, milliseconds since 1970, signed 64 bits, sender's order
// The host answers with the same magic, version and process id, the sequence number plus 1 and the send time
// unchanged. Stateless; any thread.
inline constexpr size_t kVexoPingDatagramSize = 24;
inline constexpr uint16_t kVexoPingVersion = 1;

using VexoPingDatagram = std::array<uint8_t, kVexoPingDatagramSize>;

VexoPingDatagram encodeVexoPingDatagram(uint16_t sequence, uint32_t processId, int64_t sendTimeMs);

// The fields of a received datagram.
struct VexoPingAnswer {
  std::array<uint8_t, 2> magic{};
  uint16_t version = 0;
  uint16_t sequence = 0;
  uint32_t processId = 0;
  int64_t sendTimeMs = 0;

  // The answer to one of our datagrams: magic "PI", version 1, an even sequence number and our process id.
  bool isValidFor(uint32_t ownProcessId) const;
  // The magic as printable text for a log line (bytes outside printable ASCII become '?').
  std::string magicText() const;
};

// Reads the fields of a received datagram; absent when it is shorter than 24 bytes, so a short reply is never read
// past its end. Longer datagrams are read by their first 24 bytes.
std::optional<VexoPingAnswer> decodeVexoPingAnswer(const uint8_t* bytes, size_t length);

}  // namespace doridoraz
