/*
 * Keeps a bounded, mutex-guarded record of every envelope the emulated service saw, plus a count
 * of unreadable payloads, and lets tests query or wait on it through SeenFilter. Writers call
 * record or recordUnreadable and then wake the condition variable. Readers filter under the same
 * lock, so a query sees each record whole or not at all.
 */
#include "testing/service_emulator/emulator_journal.h"

#include <algorithm>
#include <utility>

#include "engine/safe_json.h"

namespace doridoraz {

namespace {

constexpr size_t kMaxKept = 20000;

}  // namespace

std::string SeenMessage::messageType() const { return jsonMemberText(envelope, "messageType"); }

bool SeenMessage::isResponse() const { return jsonMemberBool(envelope, "response"); }

const Json::Value& SeenMessage::body() const { return jsonObjectMember(envelope, "body"); }

// Each member is a condition only when set: a missing direction or response, or an empty type or
// user id, matches anything. Refused messages match only when includeRefused is set.
bool SeenFilter::matches(const SeenMessage& message) const {
  return (!direction || *direction == message.direction) &&
         (messageType.empty() || messageType == message.messageType()) &&
         (rtcId.empty() || rtcId == message.rtcId) && (!response || *response == message.isResponse()) &&
         (includeRefused || !message.refused);
}

void EmulatorJournal::record(SeenMessage message) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    messages_.push_back(std::move(message));
    // Past 20000 envelopes the oldest is dropped, so a count can fall during a long run.
    if (messages_.size() > kMaxKept) {
      messages_.pop_front();
    }
  }
  // Notifies after releasing the lock, so woken waiters need not block on it.
  changed_.notify_all();
}

void EmulatorJournal::recordUnreadable() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++unreadable_;
  }
  changed_.notify_all();
}

std::vector<SeenMessage> EmulatorJournal::messages(const SeenFilter& filter) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<SeenMessage> matching;
  for (const SeenMessage& message : messages_) {
    if (filter.matches(message)) {
      // Matches are copied out, so callers may keep them after the lock is released.
      matching.push_back(message);
    }
  }
  return matching;
}

size_t EmulatorJournal::count(const SeenFilter& filter) const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<size_t>(std::count_if(messages_.begin(), messages_.end(),
                                           [&](const SeenMessage& message) { return filter.matches(message); }));
}

bool EmulatorJournal::waitFor(const SeenFilter& filter, size_t count, Duration timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate recounts all kept messages on every wake, so messages recorded before the wait
  // began count too.
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(messages_.begin(), messages_.end(), [&](const SeenMessage& message) {
             return filter.matches(message);
           })) >= count;
  });
}

size_t EmulatorJournal::unreadableCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return unreadable_;
}

}  // namespace doridoraz
