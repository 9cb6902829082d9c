#pragma once

#include <json/value.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "service/Participant.h"

namespace doridoraz {

// The ids of the latest service messages received, oldest first, at most kCapacity, kept across runs in
// "msgid.plist" (a property-list array) in the Caches folder: the filter that drops a message delivered twice.
// The list is read from the file at first use, kept in memory and written through, whole and atomically, at each
// change. A missing or unreadable file counts as empty. Main queue only.
class ReceivedMessageIds {
 public:
  static constexpr size_t kCapacity = 101;
  static constexpr char kFileName[] = "msgid.plist";

  ReceivedMessageIds() = default;
  ReceivedMessageIds(const ReceivedMessageIds&) = delete;
  ReceivedMessageIds& operator=(const ReceivedMessageIds&) = delete;

  // True when messageId was seen before. Otherwise records it (dropping the oldest when the list is full) and
  // answers false; a message without an id (none or empty) is answered false and not recorded.
  bool containsOrRecord(const std::optional<std::string>& messageId);
  // Forgets every id and deletes the file.
  void deleteFile();

 private:
  void load();
  void save() const;

  bool loaded_ = false;
  std::deque<std::string> ids_;
};

// The participant named in each participant-removal request, by the request's id, kept in "requestId.plist" (a
// property-list dictionary) in the Caches folder, so that a failed answer can name the participant. Written
// through, whole and atomically. A missing or unreadable file counts as empty. Any thread, guarded by mu_.
class MessageRequestIds {
 public:
  static constexpr char kFileName[] = "requestId.plist";

  MessageRequestIds() = default;
  MessageRequestIds(const MessageRequestIds&) = delete;
  MessageRequestIds& operator=(const MessageRequestIds&) = delete;

  // Keeps participant (a participant dictionary) under requestId.
  void store(const std::string& requestId, const Json::Value& participant);
  // The participant kept under requestId; none when there is none.
  std::optional<Participant> participantFor(const std::string& requestId) const;
  void deleteFile();

 private:
  mutable std::mutex mu_;
};

}  // namespace doridoraz
