// Messages as they reach the log: the redacted copy of any text that the engine's JSON reader reads as an object
// must read as an object too, and every member with a credential name in it, at any depth, must hold only the
// mark "***", so that no credential value survives in the log line. The same holds for a service envelope whose
// body is that object and whose "mediaSignal" carries that text as an engine message, compressed: its logged copy
// shows the engine message only as its size and leaves the body's token out. The texts written when an envelope is
// sent are its compact text and the line made from the envelope.

#include <json/value.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/MFZLibUtils.h"
#include "engine/log_redaction.h"
#include "engine/safe_json.h"
#include "fuzz/fuzz_input.h"
#include "platform/json_text.h"
#include "signaling/RTCTool.h"
#include "signaling/envelope_log.h"

namespace doridoraz {
namespace {

bool credentialsHidden(const Json::Value& value) {
  if (value.isObject()) {
    for (auto member = value.begin(); member != value.end(); ++member) {
      if (isCredentialName(member.name())) {
        if (!member->isString() || member->asString() != "***") {
          return false;
        }
      } else if (!credentialsHidden(*member)) {
        return false;
      }
    }
  } else if (value.isArray()) {
    for (const Json::Value& element : value) {
      if (!credentialsHidden(element)) {
        return false;
      }
    }
  }
  return true;
}

// The envelope that carries message as its body and text, compressed, as its engine message.
Json::Value envelopeCarrying(const Json::Value& message, const std::string& text) {
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  dataUseZLibCompressWithDataCpp(text, bytes, length);
  Json::Value envelope(Json::objectValue);
  envelope["messageType"] = "sdp";
  envelope["topic"] = "vexo_media";
  envelope["body"] = message;
  envelope["body"]["token"] = "T0K3N";
  envelope["body"]["mediaSignal"] = RTCTool::encodeBase64(
      std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(std::max(length, 0))));
  return envelope;
}

void checkSentTexts(const Json::Value& envelope) {
  const std::optional<SentEnvelopeTexts> texts = sentEnvelopeTexts(envelope, "> ");
  const std::optional<std::string> compact = compactJsonText(envelope);
  fuzzCheck(texts.has_value() == compact.has_value(), "an envelope is sent when it has a compact text");
  if (texts) {
    fuzzCheck(texts->wire == *compact, "the sent text is the envelope's compact text");
    fuzzCheck(texts->logLine == "> " + envelopeForLog(envelope), "the sent line is the line made from the envelope");
    // The line written in one walk is the line of the envelope's copy for the log, written and redacted whole.
    fuzzCheck(texts->logLine == "> " + redactCredentialsForLog(compactJsonText(envelopeLogCopy(envelope)).value_or("")),
              "the sent line is the line of the envelope's copy for the log");
  }
}

void checkLoggedEnvelope(const Json::Value& message, const std::string& text) {
  const Json::Value envelope = envelopeCarrying(message, text);
  const std::string signal = envelope["body"]["mediaSignal"].asString();
  const std::string redacted = envelopeForLog(envelope);
  Json::Value logged;
  if (!parseJsonObject(redacted, logged)) {
    std::fprintf(stderr, "logged envelope: %s\n", redacted.c_str());
    fuzzCheck(false, "the logged copy of an envelope reads as an object");
  }
  if (!credentialsHidden(logged)) {
    std::fprintf(stderr, "logged envelope: %s\n", redacted.c_str());
    fuzzCheck(false, "no credential value survives in the logged copy of an envelope");
  }
  const Json::Value& body = logged["body"];
  fuzzCheck(!body.isMember("token"), "the logged envelope leaves the body's token out");
  fuzzCheck(body["mediaSignal"] == Json::Value("<" + std::to_string(signal.size()) + " bytes>"),
            "the logged envelope gives its engine message as its size");
  fuzzCheck(signal.empty() || redacted.find(signal) == std::string::npos,
            "the engine message is not written as it travels");
  checkSentTexts(envelope);
}

}  // namespace
}  // namespace doridoraz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string redacted = redactCredentialsForLog(text);

  Json::Value message;
  if (!parseJsonObject(text, message)) {
    return 0;
  }
  Json::Value logged;
  if (!parseJsonObject(redacted, logged)) {
    std::fprintf(stderr, "logged copy: %s\n", redacted.c_str());
    fuzzCheck(false, "the logged copy of a JSON object reads as one");
  }
  if (!credentialsHidden(logged)) {
    std::fprintf(stderr, "logged copy: %s\n", redacted.c_str());
    fuzzCheck(false, "no credential value survives in the logged copy");
  }
  checkLoggedEnvelope(message, std::string(text));
  checkSentTexts(message);
  return 0;
}
