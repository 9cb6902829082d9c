#include "signaling/envelope_log.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/log_redaction.h"
#include "platform/json_text.h"

namespace doridoraz {

namespace {

// A body's DTMF digits as the log shows them: only how many there are. A value that is not a text is counted by its
// JSON text (as nothing when it has none).
std::string dtmfForLog(const Json::Value& value) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (value.getString(&begin, &end)) {
    return dtmfDigitsForLog(std::string_view(begin, static_cast<size_t>(end - begin)));
  }
  std::string text;
  if (!appendCompactJsonText(value, text)) {
    text.clear();
  }
  return dtmfDigitsForLog(text);
}

// The body without its token, with its engine message reduced to the message's size and its DTMF digits to their
// count.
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
    } else if (name == "dtmf") {
      copy[name] = dtmfForLog(*member);
    } else {
      copy[name] = *member;
    }
  }
  return copy;
}

// --- The wire text and the log line together.

bool carriesComments(const Json::Value& value) {
  return value.hasComment(Json::commentBefore) || value.hasComment(Json::commentAfterOnSameLine) ||
         value.hasComment(Json::commentAfter);
}

// The comma before any member of an object being written but its first.
void appendSeparator(std::string& out) {
  if (out.back() != '{') {
    out.push_back(',');
  }
}

// Writes an envelope to its wire text as compactJsonText writes it and, member by member, to its log line as
// envelopeForLog writes it: each member's log form is made from the text just written for it. Where only the log
// line is wanted, the wire text holds just the member being written, and what the line leaves out (the token, the
// engine message) is not written at all.
class SentTextsWriter {
 public:
  enum class Wire { kWhole, kMemberOnly };

  SentTextsWriter(SentEnvelopeTexts& texts, Wire wire)
      : wire_(texts.wire), line_(texts.logLine), wholeWire_(wire == Wire::kWhole) {}

  // False when the envelope cannot be written so (see appendCompactJsonText).
  bool writeEnvelope(const Json::Value& envelope) {
    return writeObject(envelope, [this](std::string_view name, const Json::Value& value) {
      if (name == "body" && value.isObject()) {
        appendLoggedName();
        return writeObject(value, [this](std::string_view bodyName, const Json::Value& bodyValue) {
          return writeBodyMember(bodyName, bodyValue);
        });
      }
      return writeLoggedMember(value);
    });
  }

 private:
  // Writes '{', then, for each member, its name and a colon to the wire text and what member(name, value) writes;
  // then '}'. The log line gets the braces too.
  template <typename Member>
  bool writeObject(const Json::Value& object, Member&& member) {
    if (carriesComments(object)) {
      return false;
    }
    wire_.push_back('{');
    line_.push_back('{');
    for (auto it = object.begin(), end = object.end(); it != end; ++it) {
      if (wholeWire_) {
        appendSeparator(wire_);
      } else {
        wire_.clear();
      }
      const char* nameEnd = nullptr;
      const char* name = it.memberName(&nameEnd);
      nameStart_ = wire_.size();
      appendJsonQuoted(std::string_view(name, static_cast<size_t>(nameEnd - name)), wire_);
      nameEnd_ = wire_.size();
      wire_.push_back(':');
      if (!member(std::string_view(name, static_cast<size_t>(nameEnd - name)), *it)) {
        return false;
      }
    }
    wire_.push_back('}');
    line_.push_back('}');
    return true;
  }

  // bodyLogCopy's rules: the token left out, the engine message given as its size, the DTMF digits as their count.
  bool writeBodyMember(std::string_view name, const Json::Value& value) {
    if (name == "token") {
      return appendUnloggedValue(value);
    }
    const char* begin = nullptr;
    const char* end = nullptr;
    if (name == "mediaSignal" && value.getString(&begin, &end)) {
      appendLoggedName();
      line_.append("\"<").append(std::to_string(end - begin)).append(" bytes>\"");
      return appendUnloggedValue(value);
    }
    if (name == "dtmf") {
      appendLoggedName();
      appendJsonQuoted(dtmfForLog(value), line_);
      return appendUnloggedValue(value);
    }
    return writeLoggedMember(value);
  }

  // A value that the log line does not show, to the wire text when the whole of it is wanted.
  bool appendUnloggedValue(const Json::Value& value) { return !wholeWire_ || appendCompactJsonText(value, wire_); }

  // The member's value to the wire text, then the member as written, credentials hidden, to the log line.
  bool writeLoggedMember(const Json::Value& value) {
    const size_t valueStart = wire_.size();
    if (!appendCompactJsonText(value, wire_)) {
      return false;
    }
    appendSeparator(line_);
    const std::string_view written(wire_);
    appendMemberRedactedForLog(written.substr(nameStart_, nameEnd_ - nameStart_), written.substr(valueStart), line_);
    return true;
  }

  // "name": of the member being written, to the log line.
  void appendLoggedName() {
    appendSeparator(line_);
    line_.append(wire_, nameStart_, nameEnd_ - nameStart_).push_back(':');
  }

  std::string& wire_;
  std::string& line_;
  const bool wholeWire_;
  // Where the name of the member being written stands in the wire text, quotes included.
  size_t nameStart_ = 0;
  size_t nameEnd_ = 0;
};

// One walk over an envelope that writes its log line, and its wire text where wanted, into buffers that the thread
// keeps, for the caller to copy out at their size: texts grown by doubling would be copied at each doubling, and take
// more memory than they hold. Buffers grown past a usual envelope are dropped when the walk goes.
class ThreadTextsWalk {
 public:
  explicit ThreadTextsWalk(std::string_view logPrefix) : texts_(threadBuffers()) {
    texts_.wire.clear();
    texts_.logLine.assign(logPrefix);
  }
  ~ThreadTextsWalk() {
    constexpr size_t kKeptBufferBytes = 64 * 1024;
    for (std::string* buffer : {&texts_.wire, &texts_.logLine}) {
      if (buffer->capacity() > kKeptBufferBytes) {
        std::string().swap(*buffer);
      }
    }
  }
  ThreadTextsWalk(const ThreadTextsWalk&) = delete;
  ThreadTextsWalk& operator=(const ThreadTextsWalk&) = delete;

  // False when the walk cannot write the envelope so (see SentTextsWriter).
  bool write(const Json::Value& envelope, SentTextsWriter::Wire wire) {
    return envelope.isObject() && SentTextsWriter(texts_, wire).writeEnvelope(envelope);
  }
  const SentEnvelopeTexts& texts() const { return texts_; }

 private:
  static SentEnvelopeTexts& threadBuffers() {
    thread_local SentEnvelopeTexts buffers;
    return buffers;
  }

  SentEnvelopeTexts& texts_;
};

// The log line made from the envelope's copy: for what the walk cannot write.
std::string copiedEnvelopeForLog(const Json::Value& envelope) {
  return redactCredentialsForLog(compactJsonText(envelopeLogCopy(envelope)).value_or(""));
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
  {
    // Written from the envelope itself, member by member: a copy of a received envelope's tree would cost many
    // times its text. Its wire text is not wanted.
    ThreadTextsWalk walk("");
    if (walk.write(envelope, SentTextsWriter::Wire::kMemberOnly)) {
      return walk.texts().logLine;
    }
  }
  return copiedEnvelopeForLog(envelope);
}

std::optional<SentEnvelopeTexts> sentEnvelopeTexts(const Json::Value& envelope, std::string_view logPrefix) {
  if (!envelope.isObject()) {
    return std::nullopt;
  }
  {
    ThreadTextsWalk walk(logPrefix);
    if (walk.write(envelope, SentTextsWriter::Wire::kWhole)) {
      return walk.texts();
    }
  }
  std::optional<std::string> wire = compactJsonText(envelope);
  if (!wire) {
    return std::nullopt;
  }
  return SentEnvelopeTexts{std::move(*wire), std::string(logPrefix) + copiedEnvelopeForLog(envelope)};
}

}  // namespace doridoraz
