#include "engine/log_redaction.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/safe_json.h"

namespace doridoraz {
namespace {

struct RedactionCase {
  const char* text;
  const char* logged;
};

constexpr RedactionCase kRedactionCases[] = {
    // Compact and styled texts keep their layout.
    {R"({"address":"turn:a:1","username":"u","password":"p1"})",
     R"({"address":"turn:a:1","username":"u","password":"***"})"},
    {"{\n\t\"password\" : \"p1\",\n\t\"userId\" : \"bob\"\n}",
     "{\n\t\"password\" : \"***\",\n\t\"userId\" : \"bob\"\n}"},
    // At any depth, in arrays too.
    {R"({"data": {"turnServers": [{"password": "p1"}, {"password": "p2"}]}})",
     R"({"data": {"turnServers": [{"password": "***"}, {"password": "***"}]}})"},
    // Escaped quotes inside the secret do not end it early.
    {R"({"password": "a\"b,c", "next": 1})", R"({"password": "***", "next": 1})"},
    // A string with several escapes, one of them taking a quote along and one just before the closing quote.
    {R"({"note": "a\\b\n\"c\td\\", "password": "p1"})", R"({"note": "a\\b\n\"c\td\\", "password": "***"})"},
    // Values of other kinds, and whole objects under a credential name.
    {R"({"pwd": 1234, "token": null, "credentials": {"user": "u", "key": "k"}, "x": 1})",
     R"({"pwd": "***", "token": "***", "credentials": "***", "x": 1})"},
    {R"({"accessKeySecret": "s", "securityToken": "t", "PassWord": "q"})",
     R"({"accessKeySecret": "***", "securityToken": "***", "PassWord": "***"})"},
    // Only member names count: a value that says "password" is no secret.
    {R"({"note": "password", "list": ["password", "token"]})",
     R"({"note": "password", "list": ["password", "token"]})"},
    {R"({"userId": "bob", "username": "u"})", R"({"userId": "bob", "username": "u"})"},
    // The application key that every message's identity carries.
    {R"({"userInfo": {"appkey": "5f8e2c7d", "userId": "bob"}, "appKey": "k2"})",
     R"({"userInfo": {"appkey": "***", "userId": "bob"}, "appKey": "***"})"},
    // Names as the engine's reader reads them: escapes in the name, comments around the colon and the value.
    {R"({"pass\u0077ord": "p1", "x": 1})", R"({"pass\u0077ord": "***", "x": 1})"},
    {R"({"\u0070wd": "p1", "\u0061pp\u004bey": "k"})", R"({"\u0070wd": "***", "\u0061pp\u004bey": "***"})"},
    {R"({"pass\u0057ORD": "p1", "a\/b": "c"})", R"({"pass\u0057ORD": "***", "a\/b": "c"})"},
    {R"({"password" /* a "note" */ : "p1"})", R"({"password" /* a "note" */ : "***"})"},
    {"{\"password\" // note\n : \"p1\"}", "{\"password\" // note\n : \"***\"}"},
    {R"({"password": /* first */ "p1", "x": 1})", R"({"password": /* first */ "***", "x": 1})"},
    {R"({"password": 12/* c */, "x": 1})", R"({"password": "***"/* c */, "x": 1})"},
    {R"({"credentials": {"a": 1 /* } */, "b": "p"}, "x": 1})", R"({"credentials": "***", "x": 1})"},
    // A quote inside a comment opens no string.
    {R"({/* " */"password": "p1"})", R"({/* " */"password": "***"})"},
    // ICE passwords in SDP text, with line ends escaped as the JSON writer writes them, and escaped otherwise.
    {R"({"sdp": {"type": "offer", "sdp": "v=0\r\na=ice-ufrag:Fq3b\r\na=ice-pwd:3nLq8zB2vYp0\r\nm=audio 9\r\n"}})",
     R"({"sdp": {"type": "offer", "sdp": "v=0\r\na=ice-ufrag:Fq3b\r\na=ice-pwd:***\r\nm=audio 9\r\n"}})"},
    {R"({"sdp": "a=ice-\u0070wd:s3cr3t\na=mid:0"})", R"({"sdp": "a=ice-pwd:***\na=mid:0"})"},
    // Other escapes: an escaped backslash before an "r" ends no line; an unknown escape inside the marker still
    // reads as the marker; a password up to the closing quote or a raw line break.
    {R"({"sdp": "a=ice-pwd:ab\\rc\r\na=x:\/\"q\""})", R"({"sdp": "a=ice-pwd:***\r\na=x:\/\"q\""})"},
    {R"({"sdp": "a=ice-p\wd:s3cr3t\r\na=mid:0"})", R"({"sdp": "a=ice-pwd:***\r\na=mid:0"})"},
    {R"({"sdp": "v=0\ta=ice-pwd:s3cr3t"})", R"({"sdp": "v=0\ta=ice-pwd:***"})"},
    {"{\"sdp\": \"a=ice-pwd:s3cr3t\na=ice-pwd:\\nb\"}", "{\"sdp\": \"a=ice-pwd:***\na=ice-pwd:\\nb\"}"},
    // The push address loses its stream key, wherever the URL puts it.
    {R"({"channelConfig": {"rtmpUrl": "rtmp://push.example.com/live/key-123?auth=9"}})",
     R"({"channelConfig": {"rtmpUrl": "rtmp://push.example.com/live/***"}})"},
    {R"({"rtmpUrl": ""})", R"({"rtmpUrl": ""})"},
    // Cut or malformed texts are redacted as far as they go.
    {R"({"password": "p1)", R"({"password": "***")"},
    {R"({"password": )", R"({"password": )"},
    {R"({"password")", R"({"password")"},
    {R"({"password" /* cut)", R"({"password" /* cut)"},
    {R"(not json "password": secret, more)", R"(not json "password": "***", more)"},
    {"", ""},
};

TEST(LogRedactionTest, HidesCredentialValuesAndKeepsEverythingElse) {
  for (const RedactionCase& c : kRedactionCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.logged, redactCredentialsForLog(c.text));
  }
}

// Every redacted row still reads as the JSON it was, with each secret replaced: the log stays readable.
TEST(LogRedactionTest, RedactedWellFormedTextStillParses) {
  for (const RedactionCase& c : kRedactionCases) {
    Json::Value original;
    if (!parseJsonObject(c.text, original)) {
      continue;
    }
    SCOPED_TRACE(c.text);
    Json::Value redacted;
    EXPECT_TRUE(parseJsonObject(redactCredentialsForLog(c.text), redacted));
  }
}

TEST(LogRedactionTest, KnowsCredentialNames) {
  for (const char* name :
       {"password", "Password", "passwd", "pwd", "secretKey", "token", "tokenData", "credential", "appkey", "appKey"}) {
    EXPECT_TRUE(isCredentialName(name)) << name;
  }
  for (const char* name : {"", "userId", "username", "address", "pw", "seqId", "appkeys", "app"}) {
    EXPECT_FALSE(isCredentialName(name)) << name;
  }
}

TEST(LogRedactionTest, HidesIcePasswordsInSdpText) {
  const struct {
    const char* sdp;
    const char* logged;
  } cases[] = {
      {"v=0\r\na=ice-pwd:abc\r\na=ice-pwd:def\r\n", "v=0\r\na=ice-pwd:***\r\na=ice-pwd:***\r\n"},
      {"a=ice-pwd:abc", "a=ice-pwd:***"},
      {"a=ice-pwd:\r\n", "a=ice-pwd:\r\n"},
      {"a=ice-ufrag:u\na=fingerprint:sha-256 AB\n", "a=ice-ufrag:u\na=fingerprint:sha-256 AB\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sdp);
    EXPECT_EQ(c.logged, redactSdpForLog(c.sdp));
  }
}

TEST(LogRedactionTest, HidesTheStreamKeyOfAPushUrl) {
  const struct {
    const char* url;
    const char* logged;
  } cases[] = {
      {"rtmp://push.example.com/live/key-123", "rtmp://push.example.com/live/***"},
      {"rtmp://push.example.com/live/key-123?auth=9&t=1", "rtmp://push.example.com/live/***"},
      {"rtmp://push.example.com:1935/app/stream/key", "rtmp://push.example.com:1935/app/stream/***"},
      {"rtmp://push.example.com?key=1", "rtmp://push.example.com?***"},
      {"rtmp://push.example.com", "rtmp://push.example.com"},
      {"not-a-url-key", "***"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.logged, redactPushUrlForLog(c.url));
  }
}

}  // namespace
}  // namespace doridoraz
