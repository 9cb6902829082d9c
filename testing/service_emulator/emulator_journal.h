#pragma once

#include <json/value.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace doridoraz {

enum class SeenDirection { kReceived, kSent };

// One envelope that the emulated service received from a client or sent to one.
struct SeenMessage {
  SeenDirection direction = SeenDirection::kReceived;
  std::string clientId;  // the client it came from or went to
  std::string rtcId;     // that client's user id ("from" of a received envelope, "to" of a sent one)
  std::string brokerTopic;
  Json::Value envelope;
  // The engine message that a "vexo_media" envelope carries, decoded; null for other envelopes.
  Json::Value engine;
  // Received and refused: an unknown client, a token that is not the sender's, a topic of another client.
  bool refused = false;

  std::string messageType() const;
  bool isResponse() const;
  const Json::Value& body() const;
};

// Which messages a query wants; empty members match everything.
struct SeenFilter {
  std::optional<SeenDirection> direction;
  std::string messageType;  // the envelope's type (engine messages: their api)
  std::string rtcId;
  std::optional<bool> response;  // requests (false) or answers and acknowledgements (true)
  bool includeRefused = false;

  bool matches(const SeenMessage& message) const;
};

// What the emulated service saw, in order: every envelope received and sent, and how many payloads it dropped as
// unreadable. Keeps the latest 20000 envelopes. Any thread.
class EmulatorJournal {
 public:
  void record(SeenMessage message);
  void recordUnreadable();

  std::vector<SeenMessage> messages(const SeenFilter& filter) const;
  size_t count(const SeenFilter& filter) const;
  // Waits until at least count messages match; false when timeout passes first.
  bool waitFor(const SeenFilter& filter, size_t count, Duration timeout) const;
  size_t unreadableCount() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  // Guarded by mu_.
  std::deque<SeenMessage> messages_;
  size_t unreadable_ = 0;
};

}  // namespace doridoraz
