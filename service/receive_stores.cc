#include "service/receive_stores.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "platform/background_file.h"
#include "platform/data_root.h"
#include "platform/plist_json.h"
#include "platform/property_list.h"
#include "platform/write_failure_log.h"
#include "signaling/NVLogger.h"
#include "signaling/VEXOTransport.h"

namespace doridoraz {

namespace {

void logFailure(const char* what, const Result& result) {
  if (!result.ok()) {
    nvLog(kLogWarn, std::string(what) + ": " + result.message());
  }
}

// Failed writes are logged once a run of them (WriteFailureLog), so that a full disk does not cost a line a message.
// The file is found in the Caches folder at the first use that reaches the data root.
std::unique_ptr<BackgroundFile> makeCachesFile(const char* name, std::shared_ptr<TaskQueue> queue, size_t maxBytes) {
  return std::make_unique<BackgroundFile>(
      StorePath(StorePath::Folder::kCaches, name), std::move(queue), maxBytes,
      std::make_shared<WriteFailureLog>(name, [](const std::string& line) { nvLog(kLogWarn, line); }));
}

// Whether a read that failed so may find the file's content at a later try: not for a file that is missing, that a path
// cannot hold (a refused data root) or that is longer than the store writes, which count as empty; but for a file that
// could not be read now (no descriptor left, the data root not reached, an I/O error), which is kept and read again.
bool mayReadLater(const Result& readFailure) {
  const int code = readFailure.code();
  return code != ENOENT && code != ENOTDIR && code != EFBIG;
}

// The text of a stored file; none, with the reason logged, for a file that counts as empty (a missing file is no
// failure worth a line).
std::optional<std::string> storedText(const char* name, Expected<std::string> text) {
  if (!text.ok()) {
    if (text.result().code() != ENOENT) {
      logFailure(name, text.result());
    }
    return std::nullopt;
  }
  return std::move(text).value();
}

// Logs a read that will be tried again, the first of a run of them.
void logReadFailureOnce(const char* name, const Result& failure, bool& told) {
  if (!std::exchange(told, true)) {
    nvLog(kLogWarn,
          std::string(name) + ": " + failure.message() + "; the file is kept, and read again at its next use");
  }
}

std::deque<std::string> idsOf(const PlistValue& value) {
  std::deque<std::string> ids;
  const PlistValue::Array* array = value.asArray();
  if (array == nullptr) {
    return ids;
  }
  for (const PlistValue& entry : *array) {
    // A file written before ids were bounded may hold longer ones: none of them can be seen again.
    if (const std::string* id = entry.asString();
        id != nullptr && !id->empty() && id->size() <= VEXOTransport::kMaxEnvelopeIdBytes) {
      ids.push_back(*id);
    }
  }
  // A file written by a version that kept more keeps only the newest.
  while (ids.size() > ReceivedMessageIds::kCapacity) {
    ids.pop_front();
  }
  return ids;
}

}  // namespace

// --- Received message ids.

ReceivedMessageIds::ReceivedMessageIds(std::shared_ptr<TaskQueue> fileQueue) : fileQueue_(std::move(fileQueue)) {}

ReceivedMessageIds::~ReceivedMessageIds() = default;

std::deque<std::string> ReceivedMessageIds::idsFromText(std::string_view text) {
  Expected<PlistValue> value = parsePropertyList(text);
  return value.ok() ? idsOf(*value) : std::deque<std::string>();
}

Expected<std::string> ReceivedMessageIds::textOf(const std::deque<std::string>& ids) {
  return propertyListText(PlistValue(PlistValue::Array(ids.begin(), ids.end())));
}

BackgroundFile& ReceivedMessageIds::file() {
  if (!file_) {
    file_ = makeCachesFile(kFileName, fileQueue_, kMaxFileBytes);
  }
  return *file_;
}

void ReceivedMessageIds::readAhead() {
  if (!loaded_) {
    file().readAhead();
  }
}

void ReceivedMessageIds::load() {
  if (loaded_) {
    return;
  }
  Expected<std::string> text = file().read();
  if (!text.ok() && mayReadLater(text.result())) {
    logReadFailureOnce(kFileName, text.result(), readFailureTold_);
    return;
  }
  loaded_ = true;
  readFailureTold_ = false;
  std::deque<std::string> ids;
  if (std::optional<std::string> stored = storedText(kFileName, std::move(text))) {
    ids = idsFromText(*stored);
  }
  // The ids recorded while the file could not be read are newer than the ones it holds.
  const bool recordedMeanwhile = !ids_.empty();
  for (std::string& id : ids_) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
      ids.push_back(std::move(id));
    }
  }
  while (ids.size() > kCapacity) {
    ids.pop_front();
  }
  ids_ = std::move(ids);
  if (recordedMeanwhile) {
    writeIds();
  }
}

void ReceivedMessageIds::writeIds() {
  // The list as it is now; the writer turns the latest one into text.
  file().write([ids = ids_] { return textOf(ids); });
}

bool ReceivedMessageIds::containsOrRecord(const std::optional<std::string>& messageId) {
  load();
  // A file taken away meanwhile (a cleaner of the temporary folder) is written again with the list held.
  file().writeAgainIfRemovedSoon();
  if (!messageId || messageId->empty()) {
    return false;
  }
  if (std::find(ids_.begin(), ids_.end(), *messageId) != ids_.end()) {
    return true;
  }
  if (ids_.size() >= kCapacity) {
    ids_.pop_front();
  }
  ids_.push_back(*messageId);
  // Nothing is written over a file that could not be read: the next use reads it again.
  if (loaded_) {
    writeIds();
  }
  return false;
}

void ReceivedMessageIds::deleteFile() {
  loaded_ = true;
  readFailureTold_ = false;
  ids_.clear();
  file().remove();
  file().flush();
}

// --- Participants of removal requests.

MessageRequestIds::MessageRequestIds(std::shared_ptr<TaskQueue> fileQueue) : fileQueue_(std::move(fileQueue)) {}

MessageRequestIds::~MessageRequestIds() = default;

Json::Value MessageRequestIds::participantsFromText(std::string_view text) {
  Expected<PlistValue> value = parsePropertyList(text);
  if (!value.ok() || value->asDictionary() == nullptr) {
    return Json::Value(Json::objectValue);
  }
  return jsonFromPlist(*value);
}

BackgroundFile& MessageRequestIds::fileLocked() {
  if (!file_) {
    file_ = makeCachesFile(kFileName, fileQueue_, std::numeric_limits<size_t>::max());
  }
  return *file_;
}

void MessageRequestIds::readAhead() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!loaded_) {
    fileLocked().readAhead();
  }
}

void MessageRequestIds::loadLocked() {
  if (loaded_) {
    return;
  }
  Expected<std::string> text = fileLocked().read();
  if (!text.ok() && mayReadLater(text.result())) {
    logReadFailureOnce(kFileName, text.result(), readFailureTold_);
    return;
  }
  loaded_ = true;
  readFailureTold_ = false;
  Json::Value participants(Json::objectValue);
  if (std::optional<std::string> stored = storedText(kFileName, std::move(text))) {
    participants = participantsFromText(*stored);
  }
  // The participants kept while the file could not be read go over the ones it holds.
  const bool keptMeanwhile = !participants_.empty();
  for (const std::string& requestId : participants_.getMemberNames()) {
    participants[requestId] = participants_[requestId];
  }
  participants_ = std::move(participants);
  if (keptMeanwhile) {
    writeLocked();
  }
}

void MessageRequestIds::writeLocked() {
  fileLocked().write([participants = participants_]() -> Expected<std::string> {
    Expected<PlistValue> value = plistFromJson(participants);
    return value.ok() ? propertyListText(*value) : Expected<std::string>(value.result());
  });
}

void MessageRequestIds::store(const std::string& requestId, const Json::Value& participant) {
  // Only what a property list can hold is kept, so that the whole dictionary can always be written.
  if (Expected<PlistValue> value = plistFromJson(participant); !value.ok()) {
    logFailure(kFileName, value.result());
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  loadLocked();
  participants_[requestId] = participant;
  // Nothing is written over a file that could not be read: the next use reads it again.
  if (loaded_) {
    writeLocked();
  }
}

std::optional<Participant> MessageRequestIds::participantFor(const std::string& requestId) {
  std::lock_guard<std::mutex> lock(mu_);
  loadLocked();
  fileLocked().writeAgainIfRemovedSoon();
  const Json::Value* found = participants_.find(requestId.data(), requestId.data() + requestId.size());
  if (found == nullptr) {
    return std::nullopt;
  }
  return Participant(*found);
}

void MessageRequestIds::deleteFile() {
  std::lock_guard<std::mutex> lock(mu_);
  loaded_ = true;
  readFailureTold_ = false;
  participants_ = Json::Value(Json::objectValue);
  fileLocked().remove();
  fileLocked().flush();
}

}  // namespace doridoraz
