#pragma once

#include <string>
#include <string_view>

#include "platform/data_root.h"
#include "platform/result.h"
#include "platform/write_failure_log.h"

namespace doridoraz {

// Generic password items kept across runs, standing in for the platform's keychain. An item is named by its service
// and account (the library names its items by one key used as both) and holds bytes. Each item is one owner-only file
// (0600) in an owner-only folder (0700); the file's name is the SHA-256 of service and account in hex, so no name,
// "/" and ".." included, can reach outside the folder. Any thread: each save replaces its file atomically. Failed saves
// and deletions are logged once a run of them, and so is the first that succeeds after them (WriteFailureLog).
class Keychain {
 public:
  // Codes of loadItem's failures besides the system's errno codes.
  static constexpr int kItemNotFound = -2;
  static constexpr int kItemCorrupt = -3;

  // The process's keychain: the folder "Keychain" in the data root's Library folder, walked to again at each use
  // (StorePath), its item reached in the folder that walk checked. A use that cannot reach it (no descriptor left)
  // fails with the root's failure, which readers take as an item that may be there still; the next use looks again.
  static Keychain& standard();

  // Lines of failed saves and deletions go to log (none: the platform log), as "keychain <folder>: <failure>".
  explicit Keychain(std::string folder, WriteFailureLog::LogLine log = nullptr);
  explicit Keychain(StorePath folder, WriteFailureLog::LogLine log = nullptr);
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  // Replaces the item's data, making the folder when missing. On failure any earlier data stays.
  Result saveItem(const std::string& service, const std::string& account, std::string_view data);
  // The item's data. Fails with kItemNotFound when there is none, kItemCorrupt when its file does not read as an
  // item of this name, or the system's code when the file cannot be read.
  Expected<std::string> loadItem(const std::string& service, const std::string& account) const;
  // Removes the item; an item that does not exist counts as removed.
  Result deleteItem(const std::string& service, const std::string& account);

  // The same, for an item whose service and account are both key ("key_idfv").
  Result saveItem(const std::string& key, std::string_view data) { return saveItem(key, key, data); }
  Expected<std::string> loadItem(const std::string& key) const { return loadItem(key, key); }
  Result deleteItem(const std::string& key) { return deleteItem(key, key); }

  // Whether the item may be there still after loadItem failed so: its file could not be read now (no descriptor left,
  // an I/O error), and nothing may be saved over it. False for an item that is not there or is corrupt, which its
  // readers take as none.
  static bool itemMayBeThereStill(const Result& loadFailure) {
    return loadFailure.code() != kItemNotFound && loadFailure.code() != kItemCorrupt;
  }

  // The text of an item's file: a property list of its service, account and data.
  static Expected<std::string> itemText(const std::string& service, const std::string& account, std::string_view data);
  // The data of the item whose file holds text, when text is an item of service and account; kItemCorrupt when it is
  // not (no property list, fields missing, another item's).
  static Expected<std::string> dataOfItem(std::string_view text, const std::string& service,
                                          const std::string& account);

  // The folder; the data root's failure when it cannot be found now.
  Expected<std::string> folder() const { return folder_.find(); }

 private:
  // The name of the item's file in the folder.
  static Expected<std::string> itemName(const std::string& service, const std::string& account);
  Result saveItemNow(const std::string& service, const std::string& account, std::string_view data);

  const StorePath folder_;
  WriteFailureLog failureLog_;
};

}  // namespace doridoraz
