#pragma once

#include <json/value.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace doridoraz {

// The received messages of the receive benchmark: the service's envelopes as payloads (each within the 1 MiB that
// a broker payload may hold, each with ids of its own so that no filter takes it for one seen before) and the
// configuration answer's data. Built before they are timed. Test thread only.
class ReceiveCostCases {
 public:
  ReceiveCostCases();

  // A custom message of bob's pushed by the service, 1 MiB on the wire.
  std::string customMessagePush();
  // An engine message whose "mediaSignal" of a few KB inflates to 4 MB of [0,0,...].
  std::string inflatingEngineMessage();
  // A "called" notice whose list under key holds as many empty objects as a payload takes.
  std::string emptyObjectsIn(const std::string& key);
  // The room's members at its join: "joinChannel" with 60k "peerInfos", each known by its uuid.
  std::string roomMembers();
  // The uuids of the last members of roomMembers, as the engine names active speakers.
  std::vector<std::string> lastMemberIds() const;
  // The "peerJoinedChannel" announcing peer number n (below 1000000) with 0.9 MB of fields. The same text each
  // time, but for its ids: the caller keeps no copies.
  const std::string& announcedPeer(int n);
  // A configuration answer's data: 0.8 MB of numbers in lists nested 600 deep, beside a model that files the record.
  const std::optional<Json::Value>& deepConfigData() const { return deepConfigData_; }

 private:
  static constexpr size_t kPayloadBytes = 1024 * 1024;
  static constexpr int kRoomMembers = 60000;

  // An envelope of the service of messageType on topic, with fresh ids.
  Json::Value envelope(const std::string& messageType, const std::string& topic, Json::Value body);

  int64_t sequence_ = 0;
  std::string announcedPeer_;
  // Where the announcement's message id and peer uuid hold their digits.
  size_t announcedIdAt_ = 0;
  size_t announcedUuidAt_ = 0;
  std::optional<Json::Value> deepConfigData_;
};

}  // namespace doridoraz
