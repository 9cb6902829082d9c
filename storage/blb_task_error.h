#pragma once

#include <exception>
#include <optional>

#include "platform/async_task.h"
#include "platform/error.h"
#include "storage/BLBError.h"

namespace doridoraz {

// Client error 9 for a caught exception: "Catch exception - " and the exception's text.
inline Error blbCaughtExceptionError(const std::exception_ptr& exception) {
  return blbClientError(BLBClientErrorCode::kExceptionCaught, "Catch exception - " + exceptionText(exception));
}

// The storage error of a completed task that did not succeed: its error; client error 9 ("Catch exception - ...")
// when it ended by an exception; client error 5 without details when it was cancelled.
template <typename T>
Error blbErrorOfFailedTask(const AsyncTask<T>& task) {
  if (std::optional<Error> error = task.error()) {
    return *error;
  }
  if (std::exception_ptr exception = task.exception()) {
    return blbCaughtExceptionError(exception);
  }
  return blbClientErrorWithUserInfo(BLBClientErrorCode::kCancelled, Json::Value());
}

// Waits for task; its storage error when it did not succeed.
template <typename T>
std::optional<Error> blbFailureOf(const AsyncTask<T>& task) {
  task.waitUntilFinished();
  if (task.isSucceeded()) {
    return std::nullopt;
  }
  return blbErrorOfFailedTask(task);
}

}  // namespace doridoraz
