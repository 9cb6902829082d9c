/*
 * Checks that LocalHttpServer keeps only the newest kRequestsKept requests, while the script and
 * waitForRequests count every request since the start.
 */
#include "testing/local_http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "testing/http_test_support.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// A scripted 200 answer whose body is the given text.
ScriptedHttpResponse answering(std::string body) {
  ScriptedHttpResponse response;
  response.body = std::move(body);
  return response;
}

TEST(LocalHttpServerTest, KeepsTheNewestRequestsWhileTheScriptAndWaitsCountFromTheStart) {
  // 110 requests go out but the script holds only 105 answers, so the last five requests run past
  // its end.
  constexpr size_t kSent = LocalHttpServer::kRequestsKept + 10;
  std::vector<ScriptedHttpResponse> script;
  for (size_t i = 0; i < kSent - 5; ++i) {
    script.push_back(answering("answer " + std::to_string(i)));
  }
  auto server = LocalHttpServer::start(script);
  ASSERT_TRUE(server.ok()) << server.result().message();
  for (size_t i = 0; i < kSent; ++i) {
    Expected<std::string> answer =
        exchangeOnLoopback((*server)->port(), "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(answer.ok()) << answer.result().message();
    // Past its end the script answers with its last response.
    const std::string body = "\r\n\r\nanswer " + std::to_string(std::min(i, script.size() - 1));
    ASSERT_TRUE(answer->ends_with(body)) << i << ": " << *answer;
  }
  const std::vector<ReceivedHttpRequest> requests = (*server)->requests();
  ASSERT_EQ(LocalHttpServer::kRequestsKept, requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    // With 110 sent and 100 kept, the oldest kept request is number 10, so requests[0].target is
    // "/10".
    const std::string target = std::to_string(kSent - LocalHttpServer::kRequestsKept + i);
    ASSERT_EQ('/' + target, requests[i].target);
  }
  // A zero timeout checks the count without waiting: all 110 are counted though only 100 are kept,
  // and 111 has not been reached.
  EXPECT_TRUE((*server)->waitForRequests(kSent, 0s));
  EXPECT_FALSE((*server)->waitForRequests(kSent + 1, 0s));
}

}  // namespace
}  // namespace doridoraz
