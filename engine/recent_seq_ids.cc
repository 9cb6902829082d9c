#include "engine/recent_seq_ids.h"

namespace doridoraz {

bool RecentSeqIds::insertIfNew(const std::string& seqId) {
  const MonoTime now = processClock().monotonicNow();
  forgetExpired(now);
  if (!ids_.insert(seqId).second) {
    return false;
  }
  arrivals_.emplace_back(now, seqId);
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
  while (!arrivals_.empty() && now - arrivals_.front().first >= limits_.memory) {
    forgetOldest();
  }
}

void RecentSeqIds::forgetOldest() {
  bytes_ -= arrivals_.front().second.size();
  ids_.erase(arrivals_.front().second);
  arrivals_.pop_front();
}

}  // namespace doridoraz
