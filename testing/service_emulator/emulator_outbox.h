#pragma once

#include <json/value.h>

#include <functional>
#include <string>

#include "platform/clock.h"
#include "testing/service_emulator/emulator_envelope.h"

namespace doridoraz {

// Where the parts of the emulated service put what they send to clients. Emulator queue only.
class EmulatorOutbox {
 public:
  using OnAcknowledged = std::function<void(const ClientEnvelope& acknowledgement)>;

  virtual ~EmulatorOutbox() = default;

  // Sends a request of the service to a client. onAcknowledged, when given, runs on the emulator queue once the
  // client acknowledges this request (its first acknowledgement only).
  virtual void sendRequest(const EnvelopeRecipient& to, const std::string& messageType, const std::string& topic,
                           Json::Value body, OnAcknowledged onAcknowledged = {}) = 0;
  // Runs task on the emulator queue once delay has passed; dropped when the emulator stops first.
  virtual void after(Duration delay, std::function<void()> task) = 0;
};

}  // namespace doridoraz
