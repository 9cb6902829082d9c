#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>

#include "platform/clock.h"

namespace doridoraz {

// The sequence ids of the engine messages accepted lately, to drop the service's resends of the same message
// (at most two, 2 s apart). An id is kept for a minute after it was accepted, and never more than a count of ids
// or a total of id bytes is kept (the oldest go first), so memory stays bounded however long the engine runs,
// however fast messages come and however long their ids are. Ages are read from the process clock's monotonic
// time.
// No lock: the owner serialises calls.
class RecentSeqIds {
 public:
  struct Limits {
    Duration memory;
    size_t maxCount;
    size_t maxBytes;
  };
  // A minute is ten times the longest resend window; real ids are about 15 bytes, so the byte bound only ever
  // bites on hostile ones.
  static constexpr Limits kDefaultLimits{Duration(60'000), 4096, 256 * 1024};

  explicit RecentSeqIds(Limits limits = kDefaultLimits) : limits_(limits) {}

  // True, and the id remembered from now, when the id is not among the recent ones; false for a repeat.
  bool insertIfNew(const std::string& seqId);
  size_t size() const { return ids_.size(); }
  void clear();

 private:
  // Forgets the ids older than the memory.
  void forgetExpired(MonoTime now);
  void forgetOldest();

  // An accepted id's arrival time and its text, held once, in ids_ (whose elements stay where they are).
  struct Arrival {
    MonoTime at;
    const std::string* id;
  };

  const Limits limits_;
  std::unordered_set<std::string> ids_;
  // Accepted ids in order of arrival.
  std::deque<Arrival> arrivals_;
  // The sum of the remembered ids' lengths.
  size_t bytes_ = 0;
};

}  // namespace doridoraz
