#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/async_task.h"
#include "platform/http_client.h"
#include "storage/BLBResult.h"
#include "storage/blb_task_error.h"

// Helpers shared by the files of the storage client.
namespace doridoraz::blb_client_internal {

// The task of an operation with its result as the operation's own result class.
template <typename R>
AsyncTask<std::shared_ptr<R>> typed(const AsyncTask<std::shared_ptr<BLBResult>>& task) {
  return task.continueWith([](const AsyncTask<std::shared_ptr<BLBResult>>& done) {
    if (!done.isSucceeded()) {
      return done.template failedAs<std::shared_ptr<R>>();
    }
    return AsyncTask<std::shared_ptr<R>>::fromResult(std::dynamic_pointer_cast<R>(done.result()));
  });
}

// Sets a header under this spelling, replacing one of the same name in any case: a later entry wins.
inline void putHeader(HttpHeaders& headers, const std::string& name, std::string value) {
  headers.erase(name);
  headers.emplace(name, std::move(value));
}

inline void putHeaderWhenSet(HttpHeaders& headers, const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    putHeader(headers, name, *value);
  }
}

}  // namespace doridoraz::blb_client_internal
