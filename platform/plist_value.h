#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace doridoraz {

// One value of a property list: text, integer (signed 64-bit, or unsigned up to 2^64 - 1), real, boolean, data
// (bytes, kept apart from text), date (whole seconds, UTC), array or dictionary (keys sorted). A plain value: copy it
// freely; one thread at a time.
class PlistValue {
 public:
  using Array = std::vector<PlistValue>;
  using Dictionary = std::map<std::string, PlistValue>;
  struct Data {
    std::string bytes;
    bool operator==(const Data&) const = default;
  };
  using Date = std::chrono::sys_seconds;

  enum class Kind { kString, kInteger, kReal, kBool, kData, kDate, kArray, kDictionary };

  // An empty dictionary.
  PlistValue() : value_(Dictionary{}) {}
  // Implicit, so that nested values read as literals: PlistValue::Dictionary{{"partNum", 1}, {"eTag", "x"}}.
  PlistValue(std::string text) : value_(std::move(text)) {}    // NOLINT(google-explicit-constructor)
  PlistValue(const char* text) : value_(std::string(text)) {}  // NOLINT(google-explicit-constructor)
  template <std::signed_integral T>
  PlistValue(T number) : value_(static_cast<int64_t>(number)) {}  // NOLINT(google-explicit-constructor)
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  PlistValue(T number) : value_(unsignedValue(number)) {}  // NOLINT(google-explicit-constructor)
  PlistValue(double number) : value_(number) {}             // NOLINT(google-explicit-constructor)
  PlistValue(bool flag) : value_(flag) {}                   // NOLINT(google-explicit-constructor)
  PlistValue(Data data) : value_(std::move(data)) {}        // NOLINT(google-explicit-constructor)
  PlistValue(Date date) : value_(date) {}                   // NOLINT(google-explicit-constructor)
  PlistValue(Array array) : value_(std::move(array)) {}     // NOLINT(google-explicit-constructor)
  PlistValue(Dictionary dict) : value_(std::move(dict)) {}  // NOLINT(google-explicit-constructor)

  Kind kind() const;

  // Each accessor gives the value when it is of that kind, else nullptr or nothing.
  const std::string* asString() const { return std::get_if<std::string>(&value_); }
  // An integer that fits a signed 64-bit value.
  std::optional<int64_t> asInteger() const;
  // An integer that is not negative.
  std::optional<uint64_t> asUnsigned() const;
  // A real, or an integer as the nearest real.
  std::optional<double> asReal() const;
  std::optional<bool> asBool() const;
  const Data* asData() const { return std::get_if<Data>(&value_); }
  std::optional<Date> asDate() const;
  const Array* asArray() const { return std::get_if<Array>(&value_); }
  Array* asArray() { return std::get_if<Array>(&value_); }
  const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&value_); }
  Dictionary* asDictionary() { return std::get_if<Dictionary>(&value_); }

  // The entry under key of a dictionary; nullptr when absent or when this is no dictionary.
  const PlistValue* find(const std::string& key) const;

  // Same kind and same value; an integer equals only an integer.
  bool operator==(const PlistValue& other) const;

 private:
  // Unsigned values that fit int64_t are kept as int64_t, so that each integer has one form.
  using Storage = std::variant<std::string, int64_t, uint64_t, double, bool, Data, Date, Array, Dictionary>;

  static Storage unsignedValue(uint64_t number);

  Storage value_;
};

}  // namespace doridoraz
