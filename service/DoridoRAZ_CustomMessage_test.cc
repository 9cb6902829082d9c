#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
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
    // The host's text speaks of length only: a log line tells content that is not UTF-8.
    bool notUtf8;
  };
  const Case refused[] = {
      {"", "empty", false}, {std::string(1025, 'x'), "1025 units", false}, {"\xC3\x28", "not UTF-8", true}};
  int64_t expected = first;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    const size_t notUtf8Lines = logs_->linesContaining("not valid UTF-8").size();
    EXPECT_TRUE(send(c.content).isNull());
    ++expected;
    EXPECT_EQ("sent " + std::to_string(expected) + " failed 2000120 自定义消息内容为空或超过1024位", outcome(expected));
    const auto lines = logs_->linesContaining("not valid UTF-8");
    ASSERT_EQ(notUtf8Lines + (c.notUtf8 ? 1 : 0), lines.size());
    if (c.notUtf8) {
      EXPECT_EQ("error", lines.back().level);
      EXPECT_NE(std::string::npos, lines.back().text.find("sequence = " + std::to_string(expected)));
    }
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

// --- Lost messages: every message gets exactly one outcome, also when it cannot be sent or is never answered.

constexpr char kLost[] = "failed 2000122 对方接受自定义消息超时";
constexpr char kDelivered[] = "ok 0 (null)";

// What happens to a message after it is offered.
enum class Step {
  kAnswer,          // the service accepts it
  kReceipt,         // the peer's receipt comes
  kUnanswered,      // no answer comes: resent after 2 and 4 s, given up after 6 s
  kSessionEnds,     // the host ends the service while the message waits for its answer
};

// How the broker session stands when the message is offered.
enum class Session { kUsable, kDestroyed, kLinkLost };

struct LossCase {
  const char* name;
  Session session;
  std::vector<Step> steps;
  const char* outcome;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class DoridoRAZCustomMessageLossTest : public DoridoRAZCustomMessageTest,
                                       public ::testing::WithParamInterface<LossCase> {
 protected:
  // The broker goes away for good: the link closes and every reconnection fails.
  void loseLink() {
    sessions_.setPrepare([](FakeMqttSession& session) {
      session.failNextConnect(MqttError{MqttErrorCode::kConnectFailed, "refused", "refused"});
    });
    sessions_.last()->deliverEvent(MqttSessionEvent::kConnectionClosed);
    step();
  }
  Lines outcomes() { return host_.linesStartingWith("sent"); }
};

TEST_P(DoridoRAZCustomMessageLossTest, EveryMessageGetsExactlyOneOutcome) {
  const LossCase& c = GetParam();
  if (c.session == Session::kDestroyed) {
    facade_.destroy();
    step();
  } else if (c.session == Session::kLinkLost) {
    loseLink();
  }
  const Json::Value request = send("hello");
  if (c.session != Session::kUsable) {
    // Nothing went out, and the host hears so at once.
    EXPECT_TRUE(request.isNull());
    ASSERT_EQ(1u, outcomes().size());
    EXPECT_EQ(kLost, outcomes()[0].substr(outcomes()[0].find(' ', 5) + 1));
  } else {
    ASSERT_FALSE(request.isNull());
  }
  bool answered = false;
  for (Step next : c.steps) {
    switch (next) {
      case Step::kAnswer:
        answer(request);
        answered = true;
        break;
      case Step::kReceipt:
        receipt(sequenceOf(request));
        break;
      case Step::kUnanswered:
        advance(6s);
        EXPECT_TRUE(outcomes().empty());
        advance(1s);
        EXPECT_EQ(1u, outcomes().size());
        break;
      case Step::kSessionEnds:
        facade_.destroy();
        step();
        // A message still waiting for its answer is lost at once; an accepted one keeps its receipt wait.
        EXPECT_EQ(answered ? 0u : 1u, outcomes().size());
        break;
    }
  }
  advance(10s);
  ASSERT_EQ(1u, outcomes().size());
  if (c.session == Session::kUsable) {
    EXPECT_EQ("sent " + std::to_string(sequenceOf(request)) + " " + c.outcome, outcomes()[0]);
  }
  EXPECT_TRUE(host_.linesStartingWith("NOT ON MAIN").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DoridoRAZCustomMessageLossTest,
    ::testing::Values(
        LossCase{"offered_after_destroy", Session::kDestroyed, {}, kLost},
        LossCase{"offered_while_the_link_is_lost", Session::kLinkLost, {}, kLost},
        LossCase{"never_answered", Session::kUsable, {Step::kUnanswered}, kLost},
        LossCase{"answered_after_it_was_given_up", Session::kUsable, {Step::kUnanswered, Step::kAnswer,
                                                                       Step::kReceipt}, kLost},
        LossCase{"receipted_but_never_answered", Session::kUsable, {Step::kReceipt, Step::kUnanswered}, kDelivered},
        LossCase{"session_ended_before_the_answer", Session::kUsable, {Step::kSessionEnds}, kLost},
        LossCase{"answered_then_the_session_ended", Session::kUsable, {Step::kAnswer, Step::kSessionEnds}, kLost},
        LossCase{"answered_and_receipted", Session::kUsable, {Step::kAnswer, Step::kReceipt}, kDelivered},
        LossCase{"receipted_before_its_answer", Session::kUsable, {Step::kReceipt, Step::kAnswer}, kDelivered}),
    [](const ::testing::TestParamInfo<LossCase>& row) { return std::string(row.param.name); });

// Seen with a host: five messages offered while the broker was away for 6 s, none reported. Each is lost at once;
// the one in flight when the link went is resent once the broker is back, and its answer and receipt settle it.
TEST_F(DoridoRAZCustomMessageTest, EveryMessageOfABrokerOutageIsCountedOnceAsDeliveredOrLost) {
  bool brokerAway = true;
  sessions_.setPrepare([&](FakeMqttSession& session) {
    if (brokerAway) {
      session.failNextConnect(MqttError{MqttErrorCode::kConnectFailed, "refused", "refused"});
    }
  });
  const Json::Value inFlight = send("just before");
  const int64_t first = sequenceOf(inFlight);
  sessions_.last()->deliverEvent(MqttSessionEvent::kConnectionClosed);
  step();
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(send("during " + std::to_string(i)).isNull());
    advance(1s);
  }
  for (int64_t sequence = first + 1; sequence <= first + 5; ++sequence) {
    EXPECT_EQ("sent " + std::to_string(sequence) + " " + kLost, outcome(sequence));
  }

  // The broker is back: the attempt at 6 s registers again, and the message in flight goes out again.
  brokerAway = false;
  advance(1s);
  ASSERT_EQ(VEXOTransport::kStateRegistered, facade_.mqttState());
  size_t tries = 0;
  for (const auto& sent : published_.ofType("cs_custom_message_send")) {
    tries += sent.message["requestId"] == inFlight["requestId"] ? 1 : 0;
  }
  EXPECT_EQ(2u, tries);
  answer(inFlight);
  receipt(first);
  const Json::Value after = send("after");
  ASSERT_FALSE(after.isNull());
  answer(after);
  receipt(sequenceOf(after));
  // A second answer to the message in flight changes nothing.
  answer(inFlight);
  advance(10s);
  EXPECT_EQ("sent " + std::to_string(first) + " " + kDelivered, outcome(first));
  EXPECT_EQ(first + 6, sequenceOf(after));
  EXPECT_EQ("sent " + std::to_string(first + 6) + " " + kDelivered, outcome(first + 6));
  EXPECT_EQ(7u, host_.linesStartingWith("sent").size());
}

// A flood meets the bound on messages awaiting their outcome: the message beyond it is refused at once and sent
// not at all; the others each still get theirs.
TEST_F(DoridoRAZCustomMessageTest, AMessageBeyondTwoHundredFiftySixAwaitingIsRefusedAtOnce) {
  const int64_t first = sequenceOf(send("0"));
  for (int i = 1; i < 256; ++i) {
    facade_.sendCustomMessageWithTargetRtcId_content("bob", std::to_string(i));
  }
  step();
  EXPECT_TRUE(host_.linesStartingWith("sent").empty());
  EXPECT_TRUE(send("one too many").isNull());
  EXPECT_EQ("sent " + std::to_string(first + 256) + " " + kLost, outcome(first + 256));
  EXPECT_EQ(256u, published_.ofType("cs_custom_message_send").size());
  advance(8s);
  EXPECT_EQ(257u, host_.linesStartingWith("sent").size());
  for (int64_t sequence = first; sequence <= first + 256; ++sequence) {
    EXPECT_EQ("sent " + std::to_string(sequence) + " " + kLost, outcome(sequence));
  }
}

}  // namespace
}  // namespace doridoraz
