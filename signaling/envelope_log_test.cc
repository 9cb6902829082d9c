#include "signaling/envelope_log.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "engine/log_redaction.h"
#include "platform/json_text.h"
#include "testing/counted_allocations.h"
#include "testing/json_literal.h"

namespace doridoraz {
namespace {

// Envelopes whose log line is made from their compact text; each holds the token "T0K3N" and no other text that
// contains it.
const char* const kEnvelopes[] = {
    // A request as the tool sends it.
    R"({"messageType": "sdp", "requestId": "R-1", "response": false, "topic": "vexo_media",
        "from": {"sessionId": "alice", "transportId": "dz-1"}, "to": {"sessionId": "norvelbiz"},
        "body": {"channelId": "CH-1", "mediaSignal": "eNqtVE1v2zA==", "token": "T0K3N", "uuid": "U-1"}})",
    // The engine message with every kind of escape and multi-byte texts.
    R"({"body": {"mediaSignal": "q\"b\\s/\b\f\n\r\t\u0001\u001f é€😀 \ud83d\ude00", "token": "T0K3N"}})",
    // The token first, last, alone, or a whole object; the body empty.
    R"({"body": {"token": "T0K3N", "a": 1}})",
    R"({"body": {"a": [1, {"b": null}], "token": {"value": "T0K3N", "list": ["T0K3N"]}}})",
    R"({"body": {"token": ["T0K3N"]}, "topic": "vexo_biz"})",
    R"({"body": {}, "password": "T0K3N"})",
    // An engine message that is no string is kept as it is.
    R"({"body": {"mediaSignal": {"sdp": "v=0"}, "token": 7}, "secret": "T0K3N"})",
    R"({"body": {"mediaSignal": 12, "mediaSignalx": "long text kept", "xtoken": "T0K3N"}})",
    // A body that is no object, and none at all.
    R"({"body": "text", "messageType": "cs_register"})",
    R"({"body": ["mediaSignal", "token"], "credentials": {"token": "T0K3N"}})",
    R"({"messageType": "cs_rtc_mode", "requestId": "R-2", "response": true})",
    // Only the envelope's own body is read: a body within it is redacted as any object is.
    R"({"body": {"body": {"mediaSignal": "abc", "token": "T0K3N"}, "token": "T0K3N"}})",
    // Credentials and push addresses beside the body and in it, as words, texts, objects and arrays; names that
    // spell a credential only once their escapes are read; SDP text with ICE passwords wherever a text may be.
    R"({"pwd": 12, "appKey": true, "rtmpUrl": "rtmp://h/app/T0K3N?auth=T0K3N", "body": {"RTMPURL": 7, "a": null}})",
    R"({"rtmpUrl": ["rtmp://h/app/T0K3N"], "body": {"rtmpUrl": {"url": "T0K3N"}, "password": "T0K3N"}})",
    R"({"to": {"sessionId": "s", "accessToken": "T0K3N", "list": [{"secretKey": ["T0K3N"]}, "x"]},
        "body": {"nested": {"Credential": {"a": "T0K3N"}}, "token2": "T0K3N"}})",
    R"({"sdp": "v=0
a=ice-pwd:T0K3N
", "body": {"offer": {"sdp": "a=ice-pwd:T0K3N"},
        "list": ["a=ice-ufrag:u
a=ice-pwd:T0K3N"], "text": "a=ice-pwd:T0K3N
", "mediaSignal": "a=ice-pwd:x"}})",
    // Names and texts that look like members.
    R"({"na\"me": "\"token\":\"x\"", "body": {"text": "\"mediaSignal\":\"x\"", "token": "T0K3N"}})",
};

constexpr std::string_view kPrefix = "sent: ";

// The log line of an envelope as its copy for the log gives it, written and redacted whole.
std::string lineOfLogCopy(const Json::Value& envelope) {
  return redactCredentialsForLog(compactJsonText(envelopeLogCopy(envelope)).value_or(""));
}

// The texts written for the envelope of text are its compact text and its log line, which shows no secret.
void expectSentTextsOf(const char* text) {
  SCOPED_TRACE(text);
  const Json::Value envelope = parseJsonLiteral(text);
  const std::optional<SentEnvelopeTexts> texts = sentEnvelopeTexts(envelope, kPrefix);
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(compactJsonText(envelope), texts->wire);
  EXPECT_EQ(std::string(kPrefix) + lineOfLogCopy(envelope), texts->logLine);
  EXPECT_EQ(lineOfLogCopy(envelope), envelopeForLog(envelope));
  EXPECT_EQ(std::string::npos, texts->logLine.find("T0K3N")) << texts->logLine;
}

TEST(EnvelopeLogTest, TheSentTextsAreTheCompactTextAndTheLineOfTheEnvelope) {
  for (const char* text : kEnvelopes) {
    expectSentTextsOf(text);
  }
}

TEST(EnvelopeLogTest, TheEngineMessageIsGivenAsTheBytesItHoldsAndTheTokenIsLeftOut) {
  const Json::Value envelope = parseJsonLiteral(kEnvelopes[1]);
  const std::string signal = envelope["body"]["mediaSignal"].asString();
  EXPECT_EQ(std::string(kPrefix) + R"({"body":{"mediaSignal":"<)" + std::to_string(signal.size()) + R"( bytes>"}})",
            sentEnvelopeTexts(envelope, kPrefix)->logLine);
}

// Texts that the direct walk does not write: comments kept from a parsed text, anywhere; a number JSON cannot
// write; an envelope that is no object.
TEST(EnvelopeLogTest, WhatTheWalkCannotWriteIsWrittenAsTheEnvelopeIsOtherwise) {
  for (const char* text : {R"({"a": 1, // note
                              "body": {"token": "T0K3N", "b": 2}})",
                           R"({"body": {"token": "T0K3N", // note
                              "b": 2}})",
                           R"({"body": {"token": "T0K3N", "b": {"c": 2 /* note */}}, "password": "T0K3N"})"}) {
    expectSentTextsOf(text);
  }
  Json::Value unwritable = parseJsonLiteral(kEnvelopes[0]);
  unwritable["body"]["size"] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(sentEnvelopeTexts(unwritable, kPrefix).has_value());
  EXPECT_FALSE(sentEnvelopeTexts(Json::Value("text"), kPrefix).has_value());
  EXPECT_FALSE(sentEnvelopeTexts(Json::Value(Json::arrayValue), kPrefix).has_value());
}

// A received envelope is logged from the text written for it, member by member: a copy of its tree would cost an
// allocation or two for each value of a long list.
TEST(EnvelopeLogTest, AnEnvelopeIsLoggedWithoutACopyOfItsTree) {
  constexpr int kEntries = 20000;
  Json::Value envelope = parseJsonLiteral(kEnvelopes[0]);
  Json::Value& list = envelope["body"]["otherCalleeInfos"];
  for (int n = 0; n < kEntries; ++n) {
    list.append(Json::Value(Json::objectValue));
  }
  std::string line;
  const size_t allocations = allocationsDuring([&] { line = envelopeForLog(envelope); });
  EXPECT_LT(allocations, size_t{kEntries / 10});
  EXPECT_EQ(lineOfLogCopy(envelope), line);
  // What a copy of the tree costs, counted the same way.
  EXPECT_GT(allocationsDuring([&] { (void)envelopeLogCopy(envelope); }), size_t{kEntries});
}

// Logging a received envelope writes no wire text: its engine message, the bulk of it, is never copied, however long
// it is (a wire text that long would be grown and dropped again on each line).
TEST(EnvelopeLogTest, AnEnvelopeIsLoggedWithoutWritingItsEngineMessage) {
  Json::Value envelope = parseJsonLiteral(kEnvelopes[0]);
  envelope["body"]["mediaSignal"] = std::string(size_t{4} << 20, 'e');
  (void)envelopeForLog(envelope);
  std::string line;
  const size_t allocations = allocationsDuring([&] { line = envelopeForLog(envelope); });
  EXPECT_LE(allocations, size_t{2});
  EXPECT_EQ(lineOfLogCopy(envelope), line);
}

}  // namespace
}  // namespace doridoraz
