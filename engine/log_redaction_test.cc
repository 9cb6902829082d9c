#include "engine/log_redaction.h"

#include <gtest/gtest.h>

#include <string>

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
    // Values of other kinds, and whole objects under a credential name.
    {R"({"pwd": 1234, "token": null, "credentials": {"user": "u", "key": "k"}, "x": 1})",
     R"({"pwd": "***", "token": "***", "credentials": "***", "x": 1})"},
    {R"({"accessKeySecret": "s", "securityToken": "t", "PassWord": "q"})",
     R"({"accessKeySecret": "***", "securityToken": "***", "PassWord": "***"})"},
    // Only member names count: a value that says "password" is no secret.
    {R"({"note": "password", "list": ["password", "token"]})",
     R"({"note": "password", "list": ["password", "token"]})"},
    {R"({"userId": "bob", "appkey": "k", "username": "u"})", R"({"userId": "bob", "appkey": "k", "username": "u"})"},
    // Cut or malformed texts are redacted as far as they go.
    {R"({"password": "p1)", R"({"password": "***")"},
    {R"({"password": )", R"({"password": )"},
    {R"({"password")", R"({"password")"},
    {R"(not json "password": secret, more)", R"(not json "password": "***", more)"},
    {"", ""},
};

TEST(LogRedactionTest, HidesCredentialValuesAndKeepsEverythingElse) {
  for (const RedactionCase& c : kRedactionCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.logged, redactCredentialsForLog(c.text));
  }
}

TEST(LogRedactionTest, KnowsCredentialNames) {
  for (const char* name : {"password", "Password", "passwd", "pwd", "secretKey", "token", "tokenData", "credential"}) {
    EXPECT_TRUE(isCredentialName(name)) << name;
  }
  for (const char* name : {"", "userId", "username", "appkey", "address", "pw", "seqId"}) {
    EXPECT_FALSE(isCredentialName(name)) << name;
  }
}

}  // namespace
}  // namespace doridoraz
