/*
 * A sign-in's generation enters ended_ once when it ends and leaves when its teardown is recorded.
 * In between, hand-overs for that sign-in may run, and the oldest entry names who the engine
 * speaks for. engineMu_ is held across a hand-over and across the removal, so a teardown's end
 * blocks until a running task finishes. mu_ guards only the list and the waiting count.
 */
#include "service/ended_sign_ins.h"

#include <algorithm>
#include <utility>

namespace doridoraz {

namespace {

template <typename List>
auto findGeneration(List& list, uint64_t generation) {
  return std::find_if(list.begin(), list.end(),
                      [generation](const auto& entry) { return entry.generation == generation; });
}

}  // namespace

void EndedSignIns::ended(uint64_t generation, Identity identity) {
  std::lock_guard<std::mutex> lock(mu_);
  if (findGeneration(ended_, generation) != ended_.end()) {
    return;
  }
  ended_.push_back(Ended{generation, std::move(identity)});
}

std::optional<EndedSignIns::Identity> EndedSignIns::engineSpeaksFor() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (ended_.empty()) {
    return std::nullopt;
  }
  return ended_.front().identity;
}

void EndedSignIns::whileTearingDown(uint64_t generation, const std::function<void()>& task) {
  std::lock_guard<std::mutex> engine(engineMu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The check and the task both run under engineMu_, so tornDown cannot remove the generation
    // between them.
    if (findGeneration(ended_, generation) == ended_.end()) {
      return;
    }
  }
  // Outside mu_: what the engine does with it may send, and a message sent asks who it speaks for.
  task();
}

void EndedSignIns::tornDown(uint64_t generation) {
  // try_to_lock reveals whether a hand-over holds engineMu_, and only then is the wait counted.
  // The count rises before blocking, so teardownsWaiting reads 1 during the wait.
  std::unique_lock<std::mutex> engine(engineMu_, std::try_to_lock);
  const bool waited = !engine.owns_lock();
  if (waited) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++teardownsWaiting_;
    }
    engine.lock();
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (waited) {
    --teardownsWaiting_;
  }
  if (auto found = findGeneration(ended_, generation); found != ended_.end()) {
    // An unknown generation leaves the list unchanged.
    ended_.erase(found);
  }
}

size_t EndedSignIns::teardownsWaiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return teardownsWaiting_;
}

}  // namespace doridoraz
