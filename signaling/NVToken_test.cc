/*
 * Tests the token's dictionary reading and writing, and the singleton's request flow. The refresh
 * fixture installs a host delegate whose updateToken mostly just stores each completion in asked_.
 * This lets a test decide when, and from which thread, the host answers. Main-queue work, where
 * handlers run, happens only when a test calls env_.runUntilIdle, and log lines are checked
 * through the recording store.
 */
#include "signaling/NVToken.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/PLXMonitorSecurityInfo.h"
#include "platform/dispatch.h"
#include "testing/json_literal.h"
#include "testing/mock_time.h"
#include "testing/recording_log_store.h"

namespace doridoraz {
namespace {

TEST(NVTokenTest, TakesEachFieldAsItComesAndLeavesOutWhatIsMissingOrOfAnotherType) {
  // Covers each reading: texts, an empty text, a boolean, integers and a fraction kept. It also
  // covers wrong-typed values dropped: a number under phoneTopic, null under registerTime, a list
  // under sgwServerTopic, a dictionary under tlsport. "unknown" matches no field.
  const NVToken token(parseJsonLiteral(R"({
    "tokenData": "T0K3N", "username": "user", "cleansession": true, "clientId": "client-1",
    "conferenceTopic": "conf", "dataTopic": "", "host": "127.0.0.1", "meetingEventKeepAliveInterval": 30,
    "phoneTopic": 7, "port": "1883", "reconnectTimeout": 2.5, "registerTime": null, "sdkClientPort": 8883,
    "serverId": "server-1", "sgwServerTopic": ["x"], "tlsport": {"a": 1}, "useTLS": 1, "vRtcId": "v-1",
    "password": "BROKER-PASSWORD", "unknown": "ignored"})"));
  // The expected form has no password and none of the dropped keys, and "port" stays the text
  // "1883".
  EXPECT_EQ(parseJsonLiteral(R"({
    "tokenUpdating": false, "tokenData": "T0K3N", "username": "user", "cleansession": true,
    "clientId": "client-1", "conferenceTopic": "conf", "dataTopic": "", "host": "127.0.0.1",
    "meetingEventKeepAliveInterval": 30, "port": "1883", "reconnectTimeout": 2.5, "sdkClientPort": 8883,
    "serverId": "server-1", "useTLS": 1, "vRtcId": "v-1"})"),
            token.toDictionary());
  EXPECT_EQ("BROKER-PASSWORD", token.password().value_or(""));
  EXPECT_FALSE(token.phoneTopic());
  // Number fields compare as Json values, so the integer 8883 matches as sent.
  EXPECT_EQ(Json::Value(8883), token.sdkClientPort());
  // The monitor record's security part carries the token in its dictionary form, which leaves the broker's
  // password out.
  const auto security = PLXMonitorSecurityInfo::buildWithToken(&token);
  ASSERT_TRUE(security->token());
  EXPECT_EQ(token.toDictionary(), parseJsonLiteral(*security->token()));
  // A null token gives a security part with no token text.
  EXPECT_FALSE(PLXMonitorSecurityInfo::buildWithToken<NVToken>(nullptr)->token());
}

TEST(NVTokenTest, EmptyTokenWritesOnlyItsUpdatingFlag) {
  // An empty object, a null Json value and a default-built token all give the same one-key form.
  EXPECT_EQ(parseJsonLiteral(R"({"tokenUpdating": false})"), NVToken(parseJsonLiteral("{}")).toDictionary());
  EXPECT_EQ(parseJsonLiteral(R"({"tokenUpdating": false})"), NVToken(Json::Value()).toDictionary());
  EXPECT_EQ(parseJsonLiteral(R"({"tokenUpdating": false})"), NVToken().toDictionary());
}

class NVTokenRefreshTest : public ::testing::Test {
 protected:
  // The singleton holds the delegate weakly, so host_ must stay owned by the fixture while a test
  // runs; the destructor clears it so the next fixture starts from no delegate.
  NVTokenRefreshTest() { NVToken::shareInstance().setDelegate(host_); }
  ~NVTokenRefreshTest() override { NVToken::shareInstance().setDelegate(nullptr); }

  MockTimeEnvironment env_;
  std::shared_ptr<RecordingLogStore> store_ = RecordingLogStore::install();
  std::shared_ptr<NVTokenDelegate> host_ = std::make_shared<NVTokenDelegate>();
  // Completions the host was handed, in the order asked; calling one answers that request.
  std::vector<NVTokenDelegate::Completion> asked_;
};

TEST_F(NVTokenRefreshTest, SecondRequestWhileTheFirstRunsNeverReachesTheHost) {
  host_->updateToken = [this](NVTokenDelegate::Completion completion) { asked_.push_back(std::move(completion)); };
  std::vector<std::string> handled;
  NVToken::shareInstance().refreshTokenWithHandler([&](std::shared_ptr<NVToken> token) {
    EXPECT_TRUE(isMainThread());
    handled.push_back("first " + token->tokenData().value_or("?"));
  });
  // Made while the first request holds the slot: it is logged and its handler never runs.
  NVToken::shareInstance().refreshTokenWithHandler([&](std::shared_ptr<NVToken>) { handled.push_back("second"); });
  ASSERT_EQ(1u, asked_.size());
  EXPECT_TRUE(NVToken::shareInstance().tokenUpdating());

  // The host answers on a thread of its own; the handler runs on the main queue.
  std::thread host([&] { asked_[0](std::make_shared<NVToken>(parseJsonLiteral(R"({"tokenData": "fresh"})"))); });
  host.join();
  // The slot is cleared on the answering thread itself, before the handler is queued.
  EXPECT_FALSE(NVToken::shareInstance().tokenUpdating());
  // The handler waits on the main queue, which only runUntilIdle drives.
  EXPECT_TRUE(handled.empty());
  env_.runUntilIdle();
  EXPECT_EQ(std::vector<std::string>{"first fresh"}, handled);
  // Only the dropped second request logs the line.
  EXPECT_EQ(1u, store_->linesContaining("Token正在更新中...").size());
}

TEST_F(NVTokenRefreshTest, HostAnsweringNoneIsPassedOnAndTheNextRequestAsksAgain) {
  host_->updateToken = [this](NVTokenDelegate::Completion completion) { asked_.push_back(std::move(completion)); };
  int nones = 0;
  NVToken::shareInstance().refreshTokenWithHandler([&](std::shared_ptr<NVToken> token) { nones += token ? 0 : 1; });
  // Answering with none still counts as an answer and clears the slot.
  asked_[0](nullptr);
  env_.runUntilIdle();
  EXPECT_EQ(1, nones);
  // A null handler is allowed: the request still reaches the host and adds a second completion.
  NVToken::shareInstance().refreshTokenWithHandler(nullptr);
  EXPECT_EQ(2u, asked_.size());
}

// A host that calls a request's completion again, with a token or with none: only the first answer reaches the
// handler, and a later one neither runs it again nor ends the wait for a request made since.
TEST_F(NVTokenRefreshTest, OnlyTheFirstAnswerToARequestCounts) {
  host_->updateToken = [this](NVTokenDelegate::Completion completion) { asked_.push_back(std::move(completion)); };
  // A later answer with a token and one with none are each tried against the already answered
  // first request.
  const std::shared_ptr<NVToken> laterAnswers[] = {std::make_shared<NVToken>(parseJsonLiteral(R"({"tokenData": "2"})")),
                                                   nullptr};
  std::vector<std::string> handled;
  NVToken::shareInstance().refreshTokenWithHandler(
      [&](std::shared_ptr<NVToken> token) { handled.push_back(token ? token->tokenData().value_or("?") : "none"); });
  ASSERT_EQ(1u, asked_.size());
  asked_[0](std::make_shared<NVToken>(parseJsonLiteral(R"({"tokenData": "1"})")));
  env_.runUntilIdle();
  // The next request waits for its own answer.
  NVToken::shareInstance().refreshTokenWithHandler(nullptr);
  ASSERT_EQ(2u, asked_.size());
  for (const auto& later : laterAnswers) {
    SCOPED_TRACE(later ? "a token" : "none");
    // asked_[0] belongs to the first request; its answered flag rejects the call before
    // finishRequest is reached, so the second request keeps the slot.
    asked_[0](later);
    env_.runUntilIdle();
    EXPECT_EQ(std::vector<std::string>{"1"}, handled);
    EXPECT_TRUE(NVToken::shareInstance().tokenUpdating());
  }
  // One line per later answer, two in all.
  EXPECT_EQ(2u, store_->linesContaining("Token request answered again; the answer is ignored").size());
}

// A request given up (its sign-in has ended) no longer holds the next one back, and its late answer is ignored.
TEST_F(NVTokenRefreshTest, ARequestGivenUpLetsTheNextAskAndItsLateAnswerIsIgnored) {
  host_->updateToken = [this](NVTokenDelegate::Completion completion) { asked_.push_back(std::move(completion)); };
  std::vector<std::string> handled;
  NVToken::shareInstance().refreshTokenWithHandler([&](std::shared_ptr<NVToken>) { handled.push_back("first"); });
  // Gives up the first request while its completion is still held in asked_[0].
  NVToken::shareInstance().abandonTokenRequest();
  EXPECT_FALSE(NVToken::shareInstance().tokenUpdating());
  NVToken::shareInstance().refreshTokenWithHandler([&](std::shared_ptr<NVToken>) { handled.push_back("second"); });
  ASSERT_EQ(2u, asked_.size());

  // The first request's late answer: its number no longer matches the slot, so its handler is
  // skipped and the second request's wait goes on.
  asked_[0](std::make_shared<NVToken>());
  env_.runUntilIdle();
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(NVToken::shareInstance().tokenUpdating());
  EXPECT_EQ(1u, store_->linesContaining("Token request answered after it was given up; the answer is ignored").size());
  // The second request's own answer clears the slot and runs only its handler.
  asked_[1](std::make_shared<NVToken>());
  env_.runUntilIdle();
  EXPECT_EQ(std::vector<std::string>{"second"}, handled);
  EXPECT_FALSE(NVToken::shareInstance().tokenUpdating());
}

TEST_F(NVTokenRefreshTest, WithoutAnOperationToAskTheRequestIsDroppedAndLogged) {
  bool handled = false;
  // host_ has no updateToken here, so the delegate is found but its operation is empty.
  NVToken::shareInstance().refreshTokenWithHandler([&](std::shared_ptr<NVToken>) { handled = true; });
  env_.runUntilIdle();
  EXPECT_FALSE(handled);
  // The slot is taken only after the delegate check, so nothing is left waiting.
  EXPECT_FALSE(NVToken::shareInstance().tokenUpdating());
  const auto lines = store_->linesContaining("updateToken代理方法没有实现！");
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("warn", lines[0].level);
}

TEST_F(NVTokenRefreshTest, RacingRequestsAskTheHostOnce) {
  std::atomic<int> asked{0};
  // The host never answers; counting its calls is enough, since the slot stays held after the
  // first.
  host_->updateToken = [&asked](NVTokenDelegate::Completion) { asked.fetch_add(1); };
  std::vector<std::thread> threads;
  std::promise<void> go;
  // One shared future released once lets all eight threads start their requests together, so that
  // they race.
  std::shared_future<void> start = go.get_future().share();
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([start] {
      start.wait();
      NVToken::shareInstance().refreshTokenWithHandler(nullptr);
    });
  }
  go.set_value();
  for (auto& thread : threads) {
    thread.join();
  }
  // Whichever thread wins the compare-and-swap asks; the other seven are dropped, by the early
  // check or by the swap.
  EXPECT_EQ(1, asked.load());
}

}  // namespace
}  // namespace doridoraz
