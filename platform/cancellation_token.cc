/*
 * Token, source and registration share one mutex-guarded State. cancel() sets the flag once and
 * takes the observer map. Tokens read the flag or file observers under increasing ids. A
 * registration erases its id through a weak pointer.
 */
#include "platform/cancellation_token.h"

namespace doridoraz {

void CancellationTokenRegistration::dispose() {
  // Once every token and source is gone, the state is freed and there is nothing left to erase.
  if (auto state = state_.lock()) {
    std::lock_guard<std::mutex> lock(state->mu);
    state->observers.erase(id_);
  }
  state_.reset();
}

bool CancellationToken::isCancellationRequested() const {
  if (!state_) {
    return false;
  }
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->cancelled;
}

CancellationTokenRegistration CancellationToken::registerCancellationObserver(std::function<void()> observer) const {
  if (!state_) {
    return {};
  }
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->cancelled) {
      uint64_t id = state_->nextId++;
      state_->observers.emplace(id, std::move(observer));
      return CancellationTokenRegistration(state_, id);
    }
  }
  // This call runs outside the lock, so the observer may itself use the token without blocking on
  // mu.
  observer();
  return {};
}

CancellationTokenSource::CancellationTokenSource() : state_(std::make_shared<cancellation_detail::State>()) {}

void CancellationTokenSource::cancel() {
  std::map<uint64_t, std::function<void()>> observers;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->cancelled) {
      return;
    }
    state_->cancelled = true;
    // Emptying the map under the lock means a later dispose() finds nothing, and the observers can
    // then run unlocked. The map's id order is the registration order.
    observers.swap(state_->observers);
  }
  for (auto& [id, observer] : observers) {
    observer();
  }
}

}  // namespace doridoraz
