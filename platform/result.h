#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/export.h"

namespace doridoraz {

// The outcome of an operation of our own code: success, or a code and a text that say what failed.
// The meaning of a code belongs to the function that returns it; 0 is always success.
class [[nodiscard]] DORIDORAZ_EXPORT Result {
 public:
  Result() = default;

  static Result success() { return Result(); }
  static Result failure(int code, std::string message) { return Result(code == 0 ? kGeneric : code, std::move(message)); }
  // A failed system call: "call: strerror(err)", with err as the code.
  static Result fromErrno(const char* call, int err);

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  const std::string& message() const { return message_; }

  // The generic failure code, used where a failure carries no code of its own.
  static constexpr int kGeneric = -1;

 private:
  Result(int code, std::string message) : code_(code), message_(std::move(message)) {}

  int code_ = 0;
  std::string message_;
};

// A value or the failure that prevented it.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Expected(Result failure) : failure_(std::move(failure)) {  // NOLINT(google-explicit-constructor)
    if (failure_.ok()) {
      failure_ = Result::failure(Result::kGeneric, "no value");
    }
  }

  bool ok() const { return value_.has_value(); }
  const Result& result() const { return failure_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Result failure_;
};

}  // namespace doridoraz
