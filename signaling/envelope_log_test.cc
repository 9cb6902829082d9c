#include "signaling/envelope_log.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json_text.h"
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

TEST(EnvelopeLogTest, TheLineMadeFromTheSentTextIsTheLineMadeFromTheEnvelope) {
  for (const char* text : kEnvelopes) {
    SCOPED_TRACE(text);
    const Json::Value envelope = parseJsonLiteral(text);
    const std::optional<std::string> compact = compactJsonText(envelope);
    ASSERT_TRUE(compact.has_value());
    const std::string line = envelopeForLog(envelope, *compact);
    EXPECT_EQ(envelopeForLog(envelope), line);
    EXPECT_EQ(std::string::npos, line.find("T0K3N")) << line;
  }
}

TEST(EnvelopeLogTest, TheEngineMessageIsGivenAsTheBytesItHoldsAndTheTokenIsLeftOut) {
  const Json::Value envelope = parseJsonLiteral(kEnvelopes[1]);
  const std::string signal = envelope["body"]["mediaSignal"].asString();
  EXPECT_EQ(R"({"body":{"mediaSignal":"<)" + std::to_string(signal.size()) + R"( bytes>"}})",
            envelopeForLog(envelope, *compactJsonText(envelope)));
}

TEST(EnvelopeLogTest, ATextThatDoesNotReadAsTheEnvelopeGivesTheLineOfTheEnvelope) {
  const Json::Value envelope = parseJsonLiteral(kEnvelopes[0]);
  const std::string expected = envelopeForLog(envelope);
  const std::string compact = *compactJsonText(envelope);
  // Every cut of the text, a text written with white space, and texts that are no object.
  for (size_t length = 0; length < compact.size(); ++length) {
    SCOPED_TRACE(compact.substr(0, length));
    EXPECT_EQ(expected, envelopeForLog(envelope, compact.substr(0, length)));
  }
  for (const std::string& text : {*prettyJsonText(envelope), compact + " ", std::string("not json"),
                                  std::string(R"({"body":{"mediaSignal":"eNqtVE1v2zA==","token":"T0K3N"},})"),
                                  std::string(R"({"body":{"mediaSignal":"eNqtVE1v2zA==","token":"T0K3N"}x})")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(expected, envelopeForLog(envelope, text));
  }
}

}  // namespace
}  // namespace doridoraz
