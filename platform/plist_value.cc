/*
 * Implements PlistValue's accessors over its variant storage. unsignedValue folds unsigned numbers
 * that fit into int64_t. That gives each integer one alternative, which the accessors and the
 * comparison rely on: a uint64_t alternative always holds a value above the int64 maximum.
 */
#include "platform/plist_value.h"

#include <iterator>
#include <limits>

namespace doridoraz {

PlistValue::Storage PlistValue::unsignedValue(uint64_t number) {
  // Example: 5 is stored as int64_t 5, while 2^63 stays uint64_t.
  if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(number);
  }
  return number;
}

PlistValue::Kind PlistValue::kind() const {
  // Indexes of Storage's alternatives, in order.
  static constexpr Kind kKinds[] = {Kind::kString, Kind::kInteger, Kind::kInteger, Kind::kReal,      Kind::kBool,
                                    Kind::kData,   Kind::kDate,    Kind::kArray,   Kind::kDictionary};
  // This checks only the count; the table's order must still follow Storage's alternatives by
  // hand.
  static_assert(std::size(kKinds) == std::variant_size_v<Storage>);
  return kKinds[value_.index()];
}

std::optional<int64_t> PlistValue::asInteger() const {
  if (const auto* number = std::get_if<int64_t>(&value_)) {
    return *number;
  }
  return std::nullopt;
}

std::optional<uint64_t> PlistValue::asUnsigned() const {
  // A negative signed value has no unsigned form, so -1 gives nothing.
  if (const auto* number = std::get_if<int64_t>(&value_); number != nullptr && *number >= 0) {
    return static_cast<uint64_t>(*number);
  }
  if (const auto* number = std::get_if<uint64_t>(&value_)) {
    return *number;
  }
  return std::nullopt;
}

std::optional<double> PlistValue::asReal() const {
  if (const auto* number = std::get_if<double>(&value_)) {
    return *number;
  }
  if (const auto* number = std::get_if<int64_t>(&value_)) {
    return static_cast<double>(*number);
  }
  // Large integers may not be exact as a double; 2^64 - 1, for one, has no exact double.
  if (const auto* number = std::get_if<uint64_t>(&value_)) {
    return static_cast<double>(*number);
  }
  return std::nullopt;
}

std::optional<bool> PlistValue::asBool() const {
  if (const auto* flag = std::get_if<bool>(&value_)) {
    return *flag;
  }
  return std::nullopt;
}

std::optional<PlistValue::Date> PlistValue::asDate() const {
  if (const auto* date = std::get_if<Date>(&value_)) {
    return *date;
  }
  return std::nullopt;
}

const PlistValue* PlistValue::find(const std::string& key) const {
  const Dictionary* dict = asDictionary();
  // Any value that is not a dictionary answers nullptr for every key.
  if (dict == nullptr) {
    return nullptr;
  }
  auto it = dict->find(key);
  return it == dict->end() ? nullptr : &it->second;
}

// Written out rather than defaulted: clang 16 crashes working out the exception specification of a defaulted
// comparison whose member's comparison (through Array and Dictionary) calls this one again.
bool PlistValue::operator==(const PlistValue& other) const { return value_ == other.value_; }

}  // namespace doridoraz
