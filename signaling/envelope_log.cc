#include "signaling/envelope_log.h"

#include <utility>

#include "engine/log_redaction.h"
#include "platform/json_text.h"

namespace doridoraz {

namespace {

// The body without its token and with its engine message reduced to the message's size.
Json::Value bodyLogCopy(const Json::Value& body) {
  Json::Value copy(Json::objectValue);
  for (auto member = body.begin(); member != body.end(); ++member) {
    const std::string name = member.name();
    if (name == "token") {
      continue;
    }
    const char* begin = nullptr;
    const char* end = nullptr;
    if (name == "mediaSignal" && member->getString(&begin, &end)) {
      std::string size = "<";
      size.append(std::to_string(end - begin)).append(" bytes>");
      copy[name] = std::move(size);
    } else {
      copy[name] = *member;
    }
  }
  return copy;
}

}  // namespace

Json::Value envelopeLogCopy(const Json::Value& envelope) {
  if (!envelope.isObject()) {
    return envelope;
  }
  // Member by member, so that the engine message, the bulk of the envelope, is never copied.
  Json::Value copy(Json::objectValue);
  for (auto member = envelope.begin(); member != envelope.end(); ++member) {
    const std::string name = member.name();
    copy[name] = name == "body" && member->isObject() ? bodyLogCopy(*member) : *member;
  }
  return copy;
}

std::string envelopeForLog(const Json::Value& envelope) {
  return redactCredentialsForLog(compactJsonText(envelopeLogCopy(envelope)).value_or(""));
}

}  // namespace doridoraz
