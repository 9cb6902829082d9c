#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/service/DoridoRAZ_test_fixture.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class DoridoRAZCustomMessageTest : public DoridoRAZTest {
 protected:
  void SetUp() override { becomeAvailable(); }
  // Sends and returns the request that went out.
  Json::Value send(const std::string& content, const std::string& target = "bob") {
    const size_t before = published_.ofType("cs_custom_message_send").size();
    facade_.sendCustomMessageWithTargetRtcId_content(target, content);
    step();
    const auto sent = published_.ofType("cs_custom_message_send");
    return sent.size() > before ? sent.back().message : Json::Value();
  }
  void receipt(int64_t sequence) {
    Json::Value body(Json::objectValue);
    body["sequence"] = static_cast<Json::Int64>(sequence);
    body["sourceRtcId"] = "bob";
    deliver(serviceRequest("cs_custom_message_receipt", body, "biz"), "data");
  }
  static int64_t sequenceOf(const Json::Value& request) { return request["body"]["sequence"].asInt64(); }
  std::string outcome(int64_t sequence) {
    const Lines lines = host_.linesStartingWith("sent " + std::to_string(sequence) + " ");
    return lines.size() == 1 ? lines[0] : std::to_string(lines.size()) + " outcomes";
  }
};

TEST_F(DoridoRAZCustomMessageTest, AReceiptWithinThreeSecondsReportsSuccess) {
  const Json::Value request = send("hello");
  ASSERT_FALSE(request.isNull());
  EXPECT_EQ("data/p2p/server-1", published_.ofType("cs_custom_message_send").back().topic);
  EXPECT_EQ("bob", request["body"]["targetRtcId"].asString());
  EXPECT_EQ("hello", request["body"]["content"].asString());
  const int64_t sequence = sequenceOf(request);
  answer(request);
  advance(2s);
  receipt(sequence);
  EXPECT_EQ("sent " + std::to_string(sequence) + " ok 0 (null)", outcome(sequence));
  advance(5s);
  EXPECT_EQ("sent " + std::to_string(sequence) + " ok 0 (null)", outcome(sequence));
  EXPECT_TRUE(host_.linesStartingWith("NOT ON MAIN").empty());
}

TEST_F(DoridoRAZCustomMessageTest, WithoutAReceiptTheWaitEndsWith2000122AndALateReceiptChangesNothing) {
  const Json::Value request = send("hello");
  const int64_t sequence = sequenceOf(request);
  answer(request);
  advance(2999ms);
  EXPECT_TRUE(host_.linesStartingWith("sent").empty());
  advance(1ms);
  EXPECT_EQ("sent " + std::to_string(sequence) + " failed 2000122 对方接受自定义消息超时", outcome(sequence));
  receipt(sequence);
  EXPECT_EQ(1u, host_.linesStartingWith("sent").size());
}

TEST_F(DoridoRAZCustomMessageTest, OverlappingMessagesEachGetTheirOwnOutcome) {
  const Json::Value first = send("one");
  const Json::Value second = send("two");
  const int64_t a = sequenceOf(first);
  const int64_t b = sequenceOf(second);
  EXPECT_EQ(a + 1, b);
  answer(first);
  advance(1s);
  answer(second);
  receipt(b);
  advance(3s);
  EXPECT_EQ("sent " + std::to_string(a) + " failed 2000122 对方接受自定义消息超时", outcome(a));
  EXPECT_EQ("sent " + std::to_string(b) + " ok 0 (null)", outcome(b));
  // A third, after one whose receipt came in time, still gets its time-out.
  const Json::Value third = send("three");
  answer(third);
  advance(3s);
  EXPECT_EQ("sent " + std::to_string(sequenceOf(third)) + " failed 2000122 对方接受自定义消息超时",
            outcome(sequenceOf(third)));
}

TEST_F(DoridoRAZCustomMessageTest, RefusedContentUsesUpItsSequenceAndSendsNothing) {
  std::string cjk1024;
  for (int i = 0; i < 1024; ++i) {
    cjk1024 += "\xE5\xAD\x97";  // one UTF-16 unit in three bytes
  }
  const Json::Value accepted = send(cjk1024);
  ASSERT_FALSE(accepted.isNull());
  const int64_t first = sequenceOf(accepted);
  struct Case {
    std::string content;
    const char* why;
  };
  const Case refused[] = {{"", "empty"}, {std::string(1025, 'x'), "1025 units"}, {"\xC3\x28", "not UTF-8"}};
  int64_t expected = first;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(send(c.content).isNull());
    ++expected;
    EXPECT_EQ("sent " + std::to_string(expected) + " failed 2000120 自定义消息内容为空或超过1024位", outcome(expected));
  }
  const Json::Value next = send("after");
  EXPECT_EQ(expected + 1, sequenceOf(next));
}

TEST_F(DoridoRAZCustomMessageTest, TheServicesRefusalIsReportedWithItsCause) {
  const Json::Value request = send("hello", "nobody");
  const int64_t sequence = sequenceOf(request);
  answer(request, 404, parseJsonLiteral(R"({"causeCode": 404, "cause": "the target user is not online"})"));
  EXPECT_EQ("sent " + std::to_string(sequence) + " failed 3000404 the target user is not online", outcome(sequence));
  advance(5s);
  EXPECT_EQ(1u, host_.linesStartingWith("sent").size());
}

TEST_F(DoridoRAZCustomMessageTest, AMessageWhileTheBrokerSessionIsDownGetsNoOutcome) {
  facade_.destroy();
  step();
  EXPECT_TRUE(send("hello").isNull());
  advance(10s);
  EXPECT_TRUE(host_.linesStartingWith("sent").empty());
}

}  // namespace
}  // namespace doridoraz
