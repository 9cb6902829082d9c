#pragma once

#include <json/value.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/task_queue.h"
#include "signaling/Participant.h"

namespace doridoraz {

class BackgroundFile;

// The ids of the latest service messages received, oldest first, at most kCapacity, kept across runs in
// "msgid.plist" (a property-list array) in the Caches folder: the filter that drops a message delivered twice.
// The list lives in memory. The file is read once (ahead of time after readAhead(), else at first use) and written
// on the file queue, the latest list at a time (BackgroundFile), so that receiving never waits for the disk. A
// missing, unparsable or oversized file counts as empty. A file that cannot be read now (no descriptor left, the data
// root not reached) is kept: it is read again at the next use, with the ids recorded meanwhile after the ones it
// holds, and nothing is written until a read has succeeded. A file taken away while the store is in use (a cleaner
// of the temporary folder) is written again with the list held, at a use that comes a second or more after the last
// look (BackgroundFile). Main queue only.
class ReceivedMessageIds {
 public:
  static constexpr size_t kCapacity = 101;
  static constexpr char kFileName[] = "msgid.plist";
  // Far above what this store writes (kCapacity ids of the longest an envelope may carry, every character
  // escaped): a longer file was not written by it.
  static constexpr size_t kMaxFileBytes = 256 * 1024;

  // The file is read and written on fileQueue.
  explicit ReceivedMessageIds(std::shared_ptr<TaskQueue> fileQueue);
  ~ReceivedMessageIds();
  ReceivedMessageIds(const ReceivedMessageIds&) = delete;
  ReceivedMessageIds& operator=(const ReceivedMessageIds&) = delete;

  // Starts reading the file on the file queue, so that the first message received finds the list in memory.
  void readAhead();
  // True when messageId was seen before. Otherwise records it (dropping the oldest when the list is full) and
  // answers false; a message without an id (none or empty) is answered false and not recorded.
  bool containsOrRecord(const std::optional<std::string>& messageId);
  // Forgets every id and deletes the file now, on the calling thread; no write asked for earlier brings it back.
  void deleteFile();

  // The list a stored text holds: its texts that can be message ids (not empty, no longer than an envelope's id
  // may be), the newest kCapacity of them, oldest first; empty for a text that is not a property-list array.
  static std::deque<std::string> idsFromText(std::string_view text);
  // The stored text of ids.
  static Expected<std::string> textOf(const std::deque<std::string>& ids);

 private:
  BackgroundFile& file();
  void load();
  void writeIds();

  const std::shared_ptr<TaskQueue> fileQueue_;
  // Made at first use.
  std::unique_ptr<BackgroundFile> file_;
  bool loaded_ = false;
  // A read that will be tried again was logged.
  bool readFailureTold_ = false;
  std::deque<std::string> ids_;
};

// The participant named in each participant-removal request, by the request's id, kept in "requestId.plist" (a
// property-list dictionary) in the Caches folder, so that a failed answer can name the participant. The dictionary
// lives in memory; the file is read once and written on the file queue, as above. A missing or unparsable file counts
// as empty; one that cannot be read now is kept and read again at the next use, as above, the participants kept
// meanwhile going over the ones it holds; one taken away is written again at a use, as above. Any thread, guarded by
// mu_.
class MessageRequestIds {
 public:
  static constexpr char kFileName[] = "requestId.plist";

  // The file is read and written on fileQueue.
  explicit MessageRequestIds(std::shared_ptr<TaskQueue> fileQueue);
  ~MessageRequestIds();
  MessageRequestIds(const MessageRequestIds&) = delete;
  MessageRequestIds& operator=(const MessageRequestIds&) = delete;

  // Starts reading the file on the file queue.
  void readAhead();
  // Keeps participant (a participant dictionary) under requestId.
  void store(const std::string& requestId, const Json::Value& participant);
  // The participant kept under requestId; none when there is none.
  std::optional<Participant> participantFor(const std::string& requestId);
  // Forgets every participant and deletes the file now, on the calling thread; no write asked for earlier brings it
  // back.
  void deleteFile();

  // The participant dictionaries a stored text holds, by request id (a JSON object); empty for a text that is not a
  // property-list dictionary.
  static Json::Value participantsFromText(std::string_view text);

 private:
  BackgroundFile& fileLocked();
  void loadLocked();
  void writeLocked();

  const std::shared_ptr<TaskQueue> fileQueue_;
  std::mutex mu_;
  // Guarded by mu_.
  std::unique_ptr<BackgroundFile> file_;
  bool loaded_ = false;
  bool readFailureTold_ = false;
  Json::Value participants_{Json::objectValue};
};

}  // namespace doridoraz
