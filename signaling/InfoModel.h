#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

#include "signaling/BodyModel.h"

namespace doridoraz {

// The sender part of a received envelope. A plain value.
struct FromModel {
  FromModel() = default;
  explicit FromModel(const Json::Value& dictionary);

  std::optional<std::string> sessionId;
  std::optional<std::string> transportId;
  std::optional<std::string> transportType;
};

// The receiver part of a received envelope. A plain value.
struct ToModel {
  ToModel() = default;
  explicit ToModel(const Json::Value& dictionary);

  std::optional<std::string> sessionId;
};

// A received service envelope. "body", "from" and "to" are read only when they are dictionaries holding at least
// one member; texts and numbers as they come (none when missing or of another type); flags by the boolean reading.
// A plain value.
struct InfoModel {
  InfoModel() = default;
  explicit InfoModel(const Json::Value& envelope);

  // The body, or an empty one when the envelope has none; read in place, never copied.
  const BodyModel& bodyOrEmpty() const;

  std::optional<BodyModel> bodyModel;
  std::optional<FromModel> formModel;
  std::optional<ToModel> toModel;
  // The sender's milliseconds since 1970.
  std::optional<int64_t> bornTime;
  std::optional<int64_t> responseCode;
  bool encryptedBody = false;
  std::optional<std::string> messageId;
  std::optional<std::string> messageType;
  std::optional<std::string> requestId;
  // True for an answer to one of our requests.
  bool response = false;
  std::optional<std::string> topic;
};

}  // namespace doridoraz
