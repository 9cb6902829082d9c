#pragma once

#include <json/value.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace doridoraz {

// Small typed values kept across runs under text keys, like the platform's user defaults: one JSON object in one
// file, written atomically (temporary file, then rename) and owner-only. Any thread, guarded by mu_.
// A missing, unreadable or corrupt file reads as empty (the next write replaces it). Integers, reals and booleans read
// as one another, as the platform's number objects do (a real is truncated, a value out of range clamped); reading a
// key of any other type gives the type's empty value.
class UserDefaults {
 public:
  // The process's store: "user-defaults.json" in libraryDirectory(), as the data root is at the first call.
  static UserDefaults& standard();

  explicit UserDefaults(std::string path);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // Absent when the key is not set.
  std::optional<Json::Value> objectForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;
  // 0, 0.0 and false when the key is not set or holds another type.
  int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;

  // Each setter stores the value and writes the file; a failed write is returned and the value stays in memory.
  // setObject with a null value removes the key.
  Result setObject(const std::string& key, const Json::Value& value);
  Result setString(const std::string& key, const std::string& value);
  Result setInteger(const std::string& key, int64_t value);
  Result setDouble(const std::string& key, double value);
  Result setBool(const std::string& key, bool value);
  Result removeObjectForKey(const std::string& key);

  // The store's file format, for readers of a file's text held in memory. The values a stored text holds: the JSON
  // object it is; none for any other text (the store then reads as empty).
  static std::optional<Json::Value> valuesFromText(std::string_view text);
  // The stored text of values.
  static std::string textOf(const Json::Value& values);
  // How one stored value reads through the typed readings above.
  static std::optional<std::string> stringOf(const Json::Value& value);
  static int64_t integerOf(const Json::Value& value);
  static double doubleOf(const Json::Value& value);
  static bool boolOf(const Json::Value& value);

 private:
  void loadLocked() const;
  Result saveLocked() const;

  const std::string path_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  mutable bool loaded_ = false;
  mutable Json::Value values_{Json::objectValue};
};

}  // namespace doridoraz
