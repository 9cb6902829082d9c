#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "testing/fake_mqtt_session.h"
#include "testing/json_literal.h"

namespace doridoraz {

// One publish of a fake session: its broker topic, the payload read as JSON, and the clock's milliseconds since
// the log's start when it was made.
struct PublishedEnvelope {
  std::string topic;
  Json::Value message;
  int64_t atMs = 0;
};

// Everything the sessions of a fake session factory publish, in order, across the sessions it makes one after the
// other, taken as each publish is made: also what a session published just before it was dropped. Takes the
// factory's publish observer. Test thread only.
class PublishedEnvelopes {
 public:
  PublishedEnvelopes(FakeMqttSessionFactory& sessions, const Clock& clock)
      : all_(std::make_shared<std::vector<PublishedEnvelope>>()) {
    sessions.setOnPublish([all = all_, &clock, startMs = clock.nowMs()](const FakeMqttSession::Publish& publish) {
      all->push_back({publish.topic, parseJsonLiteral(publish.payload), clock.nowMs() - startMs});
    });
  }

  // Everything published so far.
  const std::vector<PublishedEnvelope>& all() const { return *all_; }
  // The envelopes that match, in order.
  std::vector<PublishedEnvelope> matching(const std::function<bool(const PublishedEnvelope&)>& matches) const {
    std::vector<PublishedEnvelope> found;
    for (const auto& published : *all_) {
      if (matches(published)) {
        found.push_back(published);
      }
    }
    return found;
  }
  // The requests (answer false) or answers (true) of messageType.
  std::vector<PublishedEnvelope> ofType(const std::string& messageType, bool answer = false) const {
    return matching([&](const PublishedEnvelope& published) {
      return published.message["messageType"].asString() == messageType &&
             published.message["response"].asBool() == answer;
    });
  }

 private:
  // Shared with the observer, which the factory may keep longer.
  std::shared_ptr<std::vector<PublishedEnvelope>> all_;
};

}  // namespace doridoraz
