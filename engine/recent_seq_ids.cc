/*
 * Remembers accepted ids in a hash set for lookup and in a deque in arrival order for eviction.
 * Each insert first drops expired ids, then adds the new one and drops the oldest until both
 * bounds hold.
 */
#include "engine/recent_seq_ids.h"

namespace doridoraz {

bool RecentSeqIds::insertIfNew(const std::string& seqId) {
  const MonoTime now = processClock().monotonicNow();
  forgetExpired(now);
  const auto [remembered, isNew] = ids_.insert(seqId);
  if (!isNew) {
    return false;
  }
  // The deque points at the set's stored string, which stays at its address until it is erased.
  arrivals_.push_back(Arrival{now, &*remembered});
  bytes_ += seqId.size();
  while (arrivals_.size() > limits_.maxCount || bytes_ > limits_.maxBytes) {
    forgetOldest();
  }
  return true;
}

void RecentSeqIds::clear() {
  ids_.clear();
  arrivals_.clear();
  bytes_ = 0;
}

void RecentSeqIds::forgetExpired(MonoTime now) {
  while (!arrivals_.empty() && now - arrivals_.front().at >= limits_.memory) {
    forgetOldest();
  }
}

void RecentSeqIds::forgetOldest() {
  const std::string* oldest = arrivals_.front().id;
  arrivals_.pop_front();
  bytes_ -= oldest->size();
  ids_.erase(ids_.find(*oldest));
}

}  // namespace doridoraz
