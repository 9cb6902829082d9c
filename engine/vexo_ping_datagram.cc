/*
 * Packs the 24-byte speed-test datagram and unpacks a received one. encodeVexoPingDatagram writes
 * the magic, the big-endian version and sequence, and the raw process id and send time;
 * decodeVexoPingAnswer reads the same offsets back; VexoPingAnswer::isValidFor then decides
 * whether those fields answer one of this process's datagrams.
 */
#include "engine/vexo_ping_datagram.h"

#include <cstring>

namespace doridoraz {

namespace {

constexpr uint8_t kMagic0 = 'P';
constexpr uint8_t kMagic1 = 'I';

}  // namespace

VexoPingDatagram encodeVexoPingDatagram(uint16_t sequence, uint32_t processId, int64_t sendTimeMs) {
  // Value-initialised, so bytes 6-7 and 12-15, which nothing writes, stay zero.
  VexoPingDatagram datagram{};
  datagram[0] = kMagic0;
  datagram[1] = kMagic1;
  datagram[2] = static_cast<uint8_t>(kVexoPingVersion >> 8);
  datagram[3] = static_cast<uint8_t>(kVexoPingVersion & 0xff);
  datagram[4] = static_cast<uint8_t>(sequence >> 8);
  datagram[5] = static_cast<uint8_t>(sequence & 0xff);
  std::memcpy(&datagram[8], &processId, sizeof(processId));
  std::memcpy(&datagram[16], &sendTimeMs, sizeof(sendTimeMs));
  return datagram;
}

bool VexoPingAnswer::isValidFor(uint32_t ownProcessId) const {
  // Sent sequences are odd and the host adds 1, so an answer to sequence 3 carries 4; an odd
  // sequence cannot be an answer of ours.
  return magic[0] == kMagic0 && magic[1] == kMagic1 && version == kVexoPingVersion && sequence % 2 == 0 &&
         processId == ownProcessId;
}

std::string VexoPingAnswer::magicText() const {
  std::string text;
  for (uint8_t byte : magic) {
    text += (byte >= 0x20 && byte < 0x7f) ? static_cast<char>(byte) : '?';
  }
  return text;
}

std::optional<VexoPingAnswer> decodeVexoPingAnswer(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < kVexoPingDatagramSize) {
    return std::nullopt;
  }
  VexoPingAnswer answer;
  answer.magic = {bytes[0], bytes[1]};
  answer.version = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
  answer.sequence = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  std::memcpy(&answer.processId, bytes + 8, sizeof(answer.processId));
  std::memcpy(&answer.sendTimeMs, bytes + 16, sizeof(answer.sendTimeMs));
  return answer;
}

}  // namespace doridoraz
