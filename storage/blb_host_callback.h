#pragma once

#include <exception>
#include <optional>
#include <utility>

#include "platform/error.h"
#include "storage/blb_task_error.h"

namespace doridoraz {

// Calls one of the application's callbacks (progress, received data, retry) with args. An exception that it throws
// is caught here, never left to unwind through the client's threads, where nothing could catch it: it comes back as
// client error 9, "Catch exception - " and its text, with which the caller ends the transfer that made the call.
// Nothing when the callback returned.
template <typename Callback, typename... Args>
std::optional<Error> blbCallHost(const Callback& callback, Args&&... args) {
  try {
    callback(std::forward<Args>(args)...);
    return std::nullopt;
  } catch (...) {
    return blbCaughtExceptionError(std::current_exception());
  }
}

}  // namespace doridoraz
