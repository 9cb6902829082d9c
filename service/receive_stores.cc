#include "service/receive_stores.h"

#include <algorithm>
#include <utility>

#include "platform/data_root.h"
#include "platform/atomic_file.h"
#include "platform/plist_json.h"
#include "platform/property_list.h"
#include "service/NVLogger.h"

namespace doridoraz {

namespace {

std::string cachesFile(const char* name) { return cachesDirectory() + "/" + name; }

void logFailure(const char* what, const Result& result) {
  if (!result.ok()) {
    nvLog(kLogWarn, std::string(what) + ": " + result.message());
  }
}

}  // namespace

bool ReceivedMessageIds::containsOrRecord(const std::optional<std::string>& messageId) {
  load();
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
  save();
  return false;
}

void ReceivedMessageIds::deleteFile() {
  loaded_ = true;
  ids_.clear();
  logFailure("msgid.plist", removeFile(cachesFile(kFileName)));
}

void ReceivedMessageIds::load() {
  if (loaded_) {
    return;
  }
  loaded_ = true;
  for (const PlistValue& entry : readPropertyListArray(cachesFile(kFileName))) {
    if (const std::string* id = entry.asString(); id != nullptr && !id->empty()) {
      ids_.push_back(*id);
    }
  }
  // A file written by a version that kept more keeps only the newest.
  while (ids_.size() > kCapacity) {
    ids_.pop_front();
  }
}

void ReceivedMessageIds::save() const {
  PlistValue::Array array(ids_.begin(), ids_.end());
  logFailure("msgid.plist", writePropertyListFile(cachesFile(kFileName), PlistValue(std::move(array))));
}

void MessageRequestIds::store(const std::string& requestId, const Json::Value& participant) {
  Expected<PlistValue> value = plistFromJson(participant);
  if (!value.ok()) {
    logFailure("requestId.plist", value.result());
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  const std::string path = cachesFile(kFileName);
  PlistValue::Dictionary stored = readPropertyListDictionary(path);
  stored[requestId] = std::move(value).value();
  logFailure("requestId.plist", writePropertyListFile(path, PlistValue(std::move(stored))));
}

std::optional<Participant> MessageRequestIds::participantFor(const std::string& requestId) const {
  std::lock_guard<std::mutex> lock(mu_);
  const PlistValue::Dictionary stored = readPropertyListDictionary(cachesFile(kFileName));
  auto found = stored.find(requestId);
  if (found == stored.end()) {
    return std::nullopt;
  }
  return Participant(jsonFromPlist(found->second));
}

void MessageRequestIds::deleteFile() {
  std::lock_guard<std::mutex> lock(mu_);
  logFailure("requestId.plist", removeFile(cachesFile(kFileName)));
}

}  // namespace doridoraz
