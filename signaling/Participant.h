#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace doridoraz {

// The most members a room keeps: as many as the engine keeps users of a channel. Past it, members are dropped.
inline constexpr size_t kMaxRoomMembers = 4096;

// One party of a call or room: read from received messages, kept by calls and rooms, written back into outgoing
// messages. A plain value; empty texts stand for none.
struct Participant {
  Participant() = default;
  // Reads a participant dictionary ("isPstn", "isActiveSpeaking", "rtcId", "customId", "phoneNumber", "showNumber",
  // "streamId", "mute", "uuid"); a missing member, or one of the wrong type, leaves its field empty or false. "mute"
  // takes the integer reading (1, true and "1" are muted).
  explicit Participant(const Json::Value& dictionary);

  // The written form: exactly "isPstn", "rtcId", "customId", "phoneNumber", "showNumber", "uuid" and "mute" (a
  // boolean); never "isActiveSpeaking" or "streamId".
  Json::Value dictionaryWithObject() const;

  bool operator==(const Participant&) const = default;

  bool isPstn = false;
  bool isActiveSpeaking = false;
  std::string rtcId;
  std::string customId;
  std::string phoneNumber;
  std::string showNumber;
  std::string streamId;
  bool isMute = false;
  std::string uuid;
};

}  // namespace doridoraz
