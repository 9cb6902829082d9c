/*
 * Tests the token service by calling answerTokenRequest directly with hand-made requests, with no
 * HTTP server started, and checks TokenBook and senderOfServiceTopic alongside. The cases cover
 * the keys of a token, broker admission, a distinct client per sign-in, a stable user id for a
 * custom account, refused requests with their status codes, and how a request topic names its
 * sender.
 */
#include "testing/service_emulator/token_service.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/safe_json.h"

namespace doridoraz {
namespace {

// No admitClient, so issue hands out every acceptable token without asking a broker.
TokenBook makeBook() { return TokenBook(TokenBookSettings{"127.0.0.1", 8883, "norvel-service-1", {}}); }

ReceivedHttpRequest get(const std::string& target) {
  ReceivedHttpRequest request;
  request.method = "GET";
  request.target = target;
  return request;
}

TEST(TokenServiceTest, HandsOutATokenWithEveryKeyTheLibraryReads) {
  TokenBook book = makeBook();
  const ScriptedHttpResponse response = answerTokenRequest(book, get("/token?rtcId=alice"));
  ASSERT_EQ(200, response.status);
  Json::Value token;
  ASSERT_TRUE(parseJsonObject(response.body, token));
  for (const char* key :
       {"tokenData", "username", "password", "cleansession", "clientId", "conferenceTopic", "dataTopic", "host",
        "meetingEventKeepAliveInterval", "phoneTopic", "port", "reconnectTimeout", "registerTime", "sdkClientPort",
        "serverId", "sgwServerTopic", "tlsport", "useTLS"}) {
    EXPECT_TRUE(token.isMember(key)) << key;
  }
  // vRtcId is written only for a custom account, and this token is for a user id.
  EXPECT_FALSE(token.isMember("vRtcId"));
  EXPECT_EQ("127.0.0.1", token["host"].asString());
  EXPECT_EQ(8883, token["sdkClientPort"].asInt());
  EXPECT_EQ("norvel-service-1", token["serverId"].asString());
  EXPECT_EQ(conferenceTopicOf(token["clientId"].asString()), token["conferenceTopic"].asString());

  const std::optional<TokenGrant> grant = book.grantOfToken(token["tokenData"].asString());
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ("alice", grant->rtcId);
  EXPECT_EQ(token["clientId"].asString(), grant->clientId);
}

TEST(TokenServiceTest, HandsOutOnlyTokensWhoseClientTheBrokerAdmitted) {
  // Each admission attempt is logged, so the vector's size counts how often issue asked the
  // broker.
  std::vector<std::pair<std::string, std::string>> admitted;
  bool admit = true;
  TokenBook book(TokenBookSettings{"127.0.0.1", 8883, "norvel-service-1",
                                   [&](const std::string& userName, const std::string& password) {
                                     admitted.emplace_back(userName, password);
                                     return admit ? Result::success() : Result::failure(Result::kGeneric, "down");
                                   }});
  auto token = book.issue("alice", "");
  ASSERT_TRUE(token.ok());
  ASSERT_EQ(1u, admitted.size());
  // The client logs in under its client id, with a password of its own.
  EXPECT_EQ((*token)["clientId"].asString(), admitted[0].first);
  EXPECT_EQ((*token)["username"].asString(), admitted[0].first);
  EXPECT_EQ((*token)["password"].asString(), admitted[0].second);
  // randomHex(16) yields 32 hex characters.
  EXPECT_GE(admitted[0].second.size(), 32u);
  ASSERT_TRUE(book.issue("alice", "").ok());
  // The second sign-in of the same user asked the broker again, with a fresh password.
  EXPECT_NE(admitted[0].second, admitted[1].second);

  admit = false;
  const ScriptedHttpResponse refused = answerTokenRequest(book, get("/token?rtcId=bob"));
  EXPECT_EQ(503, refused.status);
  // The refused request still reached admitClient, as the third entry, but no grant was stored for
  // its client.
  ASSERT_EQ(3u, admitted.size());
  EXPECT_FALSE(book.grantOfClient(admitted[2].first));
}

TEST(TokenServiceTest, EverySignInGetsAClientOfItsOwnAndACustomAccountKeepsItsUserId) {
  TokenBook book = makeBook();
  auto first = book.issue("alice", "");
  auto second = book.issue("alice", "");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE((*first)["clientId"].asString(), (*second)["clientId"].asString());
  EXPECT_NE((*first)["tokenData"].asString(), (*second)["tokenData"].asString());

  // %2F decodes to '/', so the account id is "acme/7".
  const ScriptedHttpResponse custom = answerTokenRequest(book, get("/token?customId=acme%2F7"));
  ASSERT_EQ(200, custom.status);
  Json::Value token;
  ASSERT_TRUE(parseJsonObject(custom.body, token));
  const std::string given = token["vRtcId"].asString();
  EXPECT_FALSE(given.empty());
  EXPECT_EQ(given, book.rtcIdOfCustomId("acme/7"));
  // A later token for the same custom account reuses the user id the first one was given.
  auto again = book.issue("", "acme/7");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(given, (*again)["vRtcId"].asString());
  const std::optional<TokenGrant> grant = book.grantOfClient((*again)["clientId"].asString());
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ("acme/7", grant->customId);
  EXPECT_EQ(given, grant->rtcId);
}

TEST(TokenServiceTest, RefusesRequestsItCannotServe) {
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  // "/token" has no id, "rtcId=" an empty one, "%zz" non-hex digits and "%4" a cut-short escape;
  // "bad%0Aid" decodes to a newline, which issue refuses; "/tokens" fails the path check and POST
  // the method check.
  const Case cases[] = {
      {"GET", "/token", 400},
      {"GET", "/token?rtcId=", 400},
      {"GET", "/token?rtcId=a&customId=b", 400},
      {"GET", "/token?rtcId=a&rtcId=b", 400},
      {"GET", "/token?rtcId=%zz", 400},
      {"GET", "/token?rtcId=%4", 400},
      {"GET", "/token?rtcId=bad%0Aid", 400},
      {"GET", "/tokens?rtcId=a", 404},
      {"POST", "/token?rtcId=a", 405},
  };
  TokenBook book = makeBook();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // get fills in the target; the method is then replaced per case.
    ReceivedHttpRequest request = get(c.target);
    request.method = c.method;
    const ScriptedHttpResponse response = answerTokenRequest(book, request);
    EXPECT_EQ(c.status, response.status);
    Json::Value body;
    // Every refusal, whether from the path, method, query or issue, carries a JSON body with a
    // non-empty error.
    ASSERT_TRUE(parseJsonObject(response.body, body));
    EXPECT_FALSE(body["error"].asString().empty());
  }
  // 128 bytes is the longest id acceptableId allows; one more is refused.
  EXPECT_TRUE(book.issue(std::string(128, 'x'), "").ok());
  EXPECT_FALSE(book.issue(std::string(129, 'x'), "").ok());
}

TEST(TokenServiceTest, TellsTheClientOfATopicOnWhichAClientPublishesToTheService) {
  struct Case {
    const char* topic;
    const char* client;  // nullptr: none
  };
  // Besides the two request topics, the cases cover a wrong service id, a client's own topic, an
  // empty client segment, a foreign root and the phone topic, which is not a request topic.
  const Case cases[] = {
      {"doridoraz/dz-1/conf/p2p/svc", "dz-1"},
      {"doridoraz/dz-1/data/p2p/svc", "dz-1"},
      {"doridoraz/dz-1/conf/p2p/other", nullptr},
      {"doridoraz/dz-1/conf", nullptr},
      {"doridoraz//conf/p2p/svc", nullptr},
      {"elsewhere/dz-1/conf/p2p/svc", nullptr},
      {"doridoraz/dz-1/phone/p2p/svc", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    const std::optional<std::string> client = senderOfServiceTopic(c.topic, "svc");
    EXPECT_EQ(c.client != nullptr, client.has_value());
    // Compares only when both sides are set; a mismatch in presence is already reported by the
    // check above.
    if (c.client != nullptr && client) {
      EXPECT_EQ(c.client, *client);
    }
  }
}

}  // namespace
}  // namespace doridoraz
