#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/export.h"

namespace doridoraz {

namespace cancellation_detail {
struct State;
}  // namespace cancellation_detail

// The handle of one observer registered on a cancellation token. Dropping it leaves the observer registered;
// dispose() removes it. Any thread.
class DORIDORAZ_EXPORT CancellationTokenRegistration {
 public:
  CancellationTokenRegistration() = default;
  // Removes the observer, unless it has already been called or removed.
  void dispose();

 private:
  friend class CancellationToken;
  CancellationTokenRegistration(std::weak_ptr<cancellation_detail::State> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}

  std::weak_ptr<cancellation_detail::State> state_;
  uint64_t id_ = 0;
};

// Tells whether cancellation of some work was requested, and calls observers when it is. A default-constructed
// token belongs to no source and is never cancelled. Copies share their source. Any thread.
class DORIDORAZ_EXPORT CancellationToken {
 public:
  CancellationToken() = default;

  bool isCancellationRequested() const;
  // Calls observer once, on the thread that requests cancellation; at once on this thread when cancellation was
  // already requested. A token of no source never calls it.
  CancellationTokenRegistration registerCancellationObserver(std::function<void()> observer) const;

 private:
  friend class CancellationTokenSource;
  explicit CancellationToken(std::shared_ptr<cancellation_detail::State> state) : state_(std::move(state)) {}

  std::shared_ptr<cancellation_detail::State> state_;
};

// The side that requests cancellation: hands out tokens and cancels them all at once. Copies share one state.
// Any thread.
class DORIDORAZ_EXPORT CancellationTokenSource {
 public:
  CancellationTokenSource();

  CancellationToken token() const { return CancellationToken(state_); }
  bool isCancellationRequested() const { return token().isCancellationRequested(); }
  // Marks the source cancelled and calls every registered observer once, outside any lock, in registration order.
  // Later calls do nothing.
  void cancel();

 private:
  std::shared_ptr<cancellation_detail::State> state_;
};

namespace cancellation_detail {
struct State {
  std::mutex mu;
  // Guarded by mu.
  bool cancelled = false;
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> observers;
};
}  // namespace cancellation_detail

}  // namespace doridoraz
