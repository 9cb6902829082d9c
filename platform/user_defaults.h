#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/background_file.h"
#include "platform/data_root.h"
#include "platform/result.h"
#include "platform/task_queue.h"
#include "platform/write_failure_log.h"

namespace doridoraz {

// Small typed values kept across runs under text keys, like the platform's user defaults: one JSON object in one
// owner-only file. The values live in memory: a setter changes them at once, so that any reader sees the change at
// once, and the file is written on a serial queue a moment later, the latest values at a time (BackgroundFile), so that
// no setter waits for the disk. Each write replaces the file atomically: a crash loses at most the changes of the last
// moment, never the file. synchronize() writes what waits at once; destroying a store does too, and the process's store
// does so at a normal exit. A failed write is logged (by default to the platform log), the first of a run of failures
// only and then the first write that succeeds after them (WriteFailureLog); the values stay in memory and are written
// again at the next chance: the next change, synchronize(), the store's end or a normal exit, and, when the failure may
// pass (a full disk, no descriptor left), a read of any key, which has the write tried on the file queue without
// waiting for it: the first read after the failure, then at most once per wait that doubles from a second to a minute
// (BackgroundFile). A write that cannot succeed while nothing changes (a refused data root, no permission) is not tried
// at reads. A file taken away while the store is in use (a cleaner of the temporary folder) is written again with the
// values held (those written last, or read) at a read of any key, which has the file looked at on the file queue at
// most once a second (BackgroundFile); a file that another process put in its place is left as it is. A missing file,
// or one whose text is no JSON object, reads as empty (the next write replaces it). A file that is there but cannot be
// read (no descriptor left, no permission, an I/O error) is kept, and the failure told: the file is read again at each
// use and at synchronize(), the store holds only the changes made meanwhile, and nothing is written until a read has
// succeeded; those changes then go over the values the file holds. A file under the data root that cannot be found now
// (the root not reached: no descriptor left) is such a file too. Integers, reals and booleans read as one another, as
// the platform's number objects do (a real is truncated, a value out of range clamped); reading a key of any other type
// gives the type's empty value. Any thread, guarded by mu_.
class UserDefaults {
 public:
  // The process's store: "user-defaults.json" in the data root's Library folder, as the root is at the first use that
  // reaches it.
  static UserDefaults& standard();

  // The file is read at first use and written on fileQueue (none: the process's queue for user defaults files).
  // Failures go to log (none: the platform log) as lines "user defaults <path>: <failure>": those of writes as
  // WriteFailureLog tells them, on the thread that writes; a failed read that keeps the file on the thread that uses
  // the store, once until a read succeeds.
  explicit UserDefaults(std::string path, std::shared_ptr<TaskQueue> fileQueue = nullptr,
                        WriteFailureLog::LogLine log = nullptr);
  explicit UserDefaults(StorePath path, std::shared_ptr<TaskQueue> fileQueue = nullptr,
                        WriteFailureLog::LogLine log = nullptr);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // Absent when the key is not set.
  std::optional<Json::Value> objectForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;
  // 0, 0.0 and false when the key is not set or holds another type.
  int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;

  // Each setter stores the value in memory and has the file written. setObject with a null value removes the key.
  void setObject(const std::string& key, const Json::Value& value);
  void setString(const std::string& key, const std::string& value);
  void setInteger(const std::string& key, int64_t value);
  void setDouble(const std::string& key, double value);
  void setBool(const std::string& key, bool value);
  void removeObjectForKey(const std::string& key);

  // Writes the values that wait for the file now, on the calling thread (after reading the file when it could not be
  // read yet).
  void synchronize();

  // The store's file format, for readers of a file's text held in memory. The values a stored text holds: the JSON
  // object it is, of any number of values; none for any other text (the store then reads as empty).
  static std::optional<Json::Value> valuesFromText(std::string_view text);
  // The stored text of values.
  static std::string textOf(const Json::Value& values);
  // How one stored value reads through the typed readings above.
  static std::optional<std::string> stringOf(const Json::Value& value);
  static int64_t integerOf(const Json::Value& value);
  static double doubleOf(const Json::Value& value);
  static bool boolOf(const Json::Value& value);

 private:
  class LoadedLock;

  // Reads the file until a read has succeeded (or found no file). The failure of a read that keeps the file, when it
  // is the first since the last read that succeeded.
  std::optional<Result> loadLocked() const;
  // Has the file written with the values as they are now, once it has been read; until then keeps the change of key
  // (its new value, none for a removal) for the values the file will give.
  void changedLocked(const std::string& key, std::optional<Json::Value> value);
  void saveLocked() const;

  const WriteFailureLog::LogLine log_;
  const std::string logSubject_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  mutable bool loaded_ = false;
  mutable Json::Value values_{Json::objectValue};
  // The changes made while the file could not be read, by key.
  mutable std::map<std::string, std::optional<Json::Value>> changesBeforeRead_;
  mutable bool readFailureTold_ = false;
  // Read once at first use, under mu_.
  mutable BackgroundFile file_;
};

}  // namespace doridoraz
