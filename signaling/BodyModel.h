#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signaling/Participant.h"

namespace doridoraz {

// One ICE server entry of a received body. A plain value.
struct IceModel {
  IceModel() = default;
  // Reads "uri", "username" and "credential"; each is none when missing or not a text.
  explicit IceModel(const Json::Value& dictionary);

  std::optional<std::string> uri;
  std::optional<std::string> username;
  std::optional<std::string> credential;
};

// The body of a received service message. Texts and numbers are taken as they come (none when the member is missing
// or of another type), flags by the boolean reading, integers by the integer reading (numbers, and texts of digits).
// Lists are read up to a bound that no real message reaches; the entries past it are dropped, and one log line per
// body names the lists cut. A plain value.
struct BodyModel {
  // The most entries kept of a list that nothing reads ("iceServer", "otherCalleeInfos").
  static constexpr size_t kMaxUnreadListEntries = 64;

  BodyModel() = default;
  explicit BodyModel(const Json::Value& dictionary);

  // "iceServer": one entry per element that is a dictionary, in order, the first kMaxUnreadListEntries; empty when
  // missing.
  std::vector<IceModel> iceModelArray;
  // "peerInfos" when it is a list: one participant per uuid (the first dictionary with it), in list order, the first
  // kMaxRoomMembers.
  std::optional<std::vector<Participant>> participantArray;
  std::optional<std::string> uuid;
  std::optional<std::string> serverId;
  std::optional<std::string> room;
  std::optional<std::string> customRoomId;
  std::optional<std::string> relativeSid;
  std::optional<int64_t> causeCode;
  std::optional<std::string> cause;
  std::optional<std::string> msg;
  std::optional<std::string> code;
  std::optional<std::string> callerNumber;
  std::optional<std::string> info_type;
  // "peerInfos" when it is a dictionary.
  std::optional<Participant> participant;
  std::optional<int64_t> version;
  bool muted = false;
  std::optional<std::string> doridoRazType;
  // The engine message, compressed and Base64-encoded.
  std::optional<std::string> mediaSignal;
  bool isCaller = false;
  std::optional<Participant> callerInfo;
  std::optional<Participant> calleeInfo;
  // "otherCalleeInfos": one participant per element that is a dictionary, in order, the first
  // kMaxUnreadListEntries; empty when missing.
  std::vector<Participant> otherCalleeInfos;
  std::optional<std::string> channelId;
  std::optional<Participant> peerInfo;
  std::optional<std::string> dtmf;
  // Milliseconds since 1970.
  int64_t timestamp = 0;
  std::optional<std::string> mode;
  int64_t logUploadType = 0;
  std::optional<std::string> endpoint;
  std::optional<std::string> bucket;
  std::optional<std::string> time;
  std::optional<std::string> accessKeyId;
  std::optional<std::string> accessKeySecret;
  std::optional<std::string> expiration;
  std::optional<std::string> securityToken;
  // Not read from the message: the acknowledgement of a log-upload command stores the device's vendor id here.
  std::optional<std::string> fileKey;
  std::optional<std::string> targetRtcId;
  std::optional<std::string> sourceRtcId;
  int64_t sequence = 0;
  std::optional<std::string> content;
  std::optional<std::string> project;
  std::optional<std::string> logLogStore;
  std::optional<std::string> statsLogStore;
  int64_t partnerId = 0;
};

}  // namespace doridoraz
