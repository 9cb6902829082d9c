#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "testing/service/DoridoRAZ_test_fixture.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// --- Broker reconnection.

class DoridoRAZReconnectTest : public DoridoRAZTest {
 protected:
  // Every session made from now on fails to connect while failing_ says so; its start is noted in ms since t0_.
  void watchAttempts() {
    t0_ = env_.manualClock().nowMs();
    sessions_.setPrepare([this](FakeMqttSession& session) {
      attemptsMs_.push_back(env_.manualClock().nowMs() - t0_);
      if (failing_) {
        session.failNextConnect(MqttError{MqttErrorCode::kConnectFailed, "refused", "refused"});
      }
    });
  }
  void closeLink() {
    ASSERT_NE(nullptr, sessions_.last());
    sessions_.last()->deliverEvent(MqttSessionEvent::kConnectionClosed);
    step();
  }

  int64_t t0_ = 0;
  bool failing_ = true;
  std::vector<int64_t> attemptsMs_;
};

TEST_F(DoridoRAZReconnectTest, SixAttemptsThreeSecondsApartThenTheServiceEnds) {
  becomeAvailable();
  watchAttempts();
  closeLink();
  EXPECT_EQ(1u, monitor_->recordsOfType(9).size());
  advance(17s);
  EXPECT_EQ((std::vector<int64_t>{0, 3000, 6000, 9000, 12000, 15000}), attemptsMs_);
  EXPECT_TRUE(host_.linesStartingWith("unavailable").empty());
  EXPECT_EQ(2, facade_.rtcState());

  advance(1s);
  EXPECT_EQ(Lines{"unavailable 1000100 MQTT重连失败，服务不可用！"}, host_.linesStartingWith("unavailable"));
  EXPECT_EQ(1, facade_.rtcState());
  advance(60s);
  EXPECT_EQ(6u, attemptsMs_.size());
}

TEST_F(DoridoRAZReconnectTest, BrokerBackWithinTheWindowRegistersAndAllowsSixAttemptsAgain) {
  becomeAvailable();
  watchAttempts();
  closeLink();
  advance(6s);
  failing_ = false;
  advance(1s);  // the attempt at 6 s was refused; the one at 9 s gets through
  advance(2s);
  ASSERT_EQ(4u, attemptsMs_.size());
  EXPECT_EQ(VEXOTransport::kStateRegistered, facade_.mqttState());
  for (const auto& registration : published_.ofType("cs_register")) {
    if (registration.atMs >= 9000) {
      answer(registration.message);
    }
  }
  EXPECT_TRUE(host_.linesStartingWith("unavailable").empty());
  EXPECT_EQ(Lines{"available"}, host_.linesStartingWith("available"));
  advance(30s);
  EXPECT_EQ(4u, attemptsMs_.size());

  // A later loss again gets six attempts, counted from its own start.
  failing_ = true;
  attemptsMs_.clear();
  t0_ = env_.manualClock().nowMs();
  closeLink();
  advance(17s);
  EXPECT_EQ((std::vector<int64_t>{0, 3000, 6000, 9000, 12000, 15000}), attemptsMs_);
  EXPECT_TRUE(host_.linesStartingWith("unavailable").empty());
  advance(1s);
  EXPECT_EQ(Lines{"unavailable 1000100 MQTT重连失败，服务不可用！"}, host_.linesStartingWith("unavailable"));
}

TEST_F(DoridoRAZReconnectTest, ALinkThatBreaksAtEachAttemptStillGivesUpInTime) {
  becomeAvailable();
  watchAttempts();
  failing_ = false;
  // Each attempt connects, is refused its subscription and closes again: errors and closures while the
  // reconnection runs do not start it over.
  sessions_.setPrepare([this](FakeMqttSession& session) {
    attemptsMs_.push_back(env_.manualClock().nowMs() - t0_);
    session.refuseNextSubscribe(MqttError{MqttErrorCode::kSubscriptionRefused, "refused", "refused"});
  });
  closeLink();
  advance(18s);
  EXPECT_EQ((std::vector<int64_t>{0, 3000, 6000, 9000, 12000, 15000}), attemptsMs_);
  EXPECT_EQ(Lines{"unavailable 1000100 MQTT重连失败，服务不可用！"}, host_.linesStartingWith("unavailable"));
}

TEST_F(DoridoRAZReconnectTest, AFailedFirstConnectIsRetriedLikeALostOne) {
  watchAttempts();
  sessions_.setPrepare([this](FakeMqttSession& session) {
    attemptsMs_.push_back(env_.manualClock().nowMs() - t0_);
    if (attemptsMs_.size() == 1) {
      session.failNextConnect(MqttError{MqttErrorCode::kConnectFailed, "refused", "refused"});
    }
  });
  signIn();
  EXPECT_EQ((std::vector<int64_t>{0, 0}), attemptsMs_);
  EXPECT_EQ(1u, monitor_->recordsOfType(6).size());
  ASSERT_EQ(VEXOTransport::kStateRegistered, facade_.mqttState());
  for (const auto& registration : published_.ofType("cs_register")) {
    answer(registration.message);
  }
  EXPECT_EQ(Lines{"available"}, host_.lines());
  EXPECT_EQ(2, facade_.rtcState());
}

// --- A sign-in that the broker refuses.

struct RefusalCase {
  const char* name;
  MqttErrorCode code;
  // The broker refuses another attempt again: the host hears it at once. Otherwise the refusal may pass and is tried
  // again as a lost connection is.
  bool lasting;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class DoridoRAZRefusedSignInTest : public DoridoRAZReconnectTest, public ::testing::WithParamInterface<RefusalCase> {};

// Every attempt is refused: the host hears it once, within the reconnection's 18 s, and nothing is tried after.
TEST_P(DoridoRAZRefusedSignInTest, TheHostHearsItOnceAndNothingIsTriedAgain) {
  const RefusalCase& c = GetParam();
  watchAttempts();
  sessions_.setPrepare([this, &c](FakeMqttSession& session) {
    attemptsMs_.push_back(env_.manualClock().nowMs() - t0_);
    const std::string why = std::string("the broker refused the connection: ") + c.name;
    session.refuseNextConnect(MqttError{c.code, why, why});
  });
  signIn();
  if (c.lasting) {
    EXPECT_EQ(Lines{"unavailable 1000102 Token非法，服务不可用！"}, host_.lines());
    EXPECT_EQ(std::vector<int64_t>{0}, attemptsMs_);
    // The log says why, once.
    const auto told = logs_->linesContaining("not tried again");
    ASSERT_EQ(1u, told.size());
    EXPECT_NE(std::string::npos, told[0].text.find(c.name)) << told[0].text;
  } else {
    advance(17s);
    EXPECT_EQ((std::vector<int64_t>{0, 0, 3000, 6000, 9000, 12000, 15000}), attemptsMs_);
    EXPECT_TRUE(host_.lines().empty());
    advance(1s);
    EXPECT_EQ(Lines{"unavailable 1000100 MQTT重连失败，服务不可用！"}, host_.lines());
  }
  EXPECT_EQ(1, facade_.rtcState());
  const size_t attempts = attemptsMs_.size();
  advance(60s);
  EXPECT_EQ(attempts, attemptsMs_.size());
  EXPECT_EQ(1u, host_.lines().size());
  EXPECT_EQ(1, tokenRequests_);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DoridoRAZRefusedSignInTest,
    ::testing::Values(RefusalCase{"not authorised", MqttErrorCode::kRefusedNotAuthorized, true},
                      RefusalCase{"bad user name or password", MqttErrorCode::kRefusedBadUserNameOrPassword, true},
                      RefusalCase{"identifier rejected", MqttErrorCode::kRefusedIdentifier, true},
                      RefusalCase{"unacceptable protocol version", MqttErrorCode::kRefusedProtocolVersion, true},
                      RefusalCase{"server unavailable", MqttErrorCode::kRefusedServerUnavailable, false}),
    [](const ::testing::TestParamInfo<RefusalCase>& row) {
      std::string name = row.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// --- Call set-up watchdog.

TEST_F(DoridoRAZTest, TheSetUpWatchdogEndsAConversationStillConnectingAfterThirtySeconds) {
  becomeAvailable();
  facade_.setRtcState(3);
  facade_.startSturnInfoTimer();
  step();  // its first firing, at once, finds it not yet armed
  EXPECT_EQ(3, facade_.rtcState());
  advance(15s);
  facade_.startSturnInfoTimer();  // a second start keeps the first watchdog and its timing
  advance(14s);
  EXPECT_EQ(3, facade_.rtcState());
  advance(1s);
  EXPECT_EQ(2, facade_.rtcState());

  // Cancelled in time, it ends nothing.
  facade_.setRtcState(3);
  facade_.cancelSturnTimer();
  facade_.startSturnInfoTimer();
  advance(20s);
  facade_.cancelSturnTimer();
  advance(15s);
  EXPECT_EQ(3, facade_.rtcState());
  EXPECT_EQ(2u, logs_->linesContaining("sturn兜底计时器 释放").size());
}

// --- Unanswered requests and the device's time.

enum class Unanswered { kCustomMessage, kRegistration };

struct ClockChangeCase {
  const char* name;
  Unanswered request;
  // How far the device's time moves (wall clock alone) right after the request went out.
  int64_t wallClockJumpMs;
  // When the host hears that the request is lost, in ms after it went out.
  int64_t outcomeAfterMs;
};

void PrintTo(const ClockChangeCase& c, std::ostream* out) { *out << c.name; }

class DoridoRAZClockChangeTest : public DoridoRAZTest, public ::testing::WithParamInterface<ClockChangeCase> {
 protected:
  // Milliseconds of mock time, in steps of 1 s, until the host has a line starting with prefix; -1 when none comes
  // within limit.
  int64_t msUntilLine(const std::string& prefix, Duration limit) {
    const MonoTime start = env_.manualClock().monotonicNow();
    while (host_.linesStartingWith(prefix).empty()) {
      const auto elapsed = std::chrono::duration_cast<Duration>(env_.manualClock().monotonicNow() - start);
      if (elapsed >= limit) {
        return -1;
      }
      advance(1s);
    }
    return std::chrono::duration_cast<Duration>(env_.manualClock().monotonicNow() - start).count();
  }
};

// With the service silent, a request is resent and given up on the monotonic clock: the device's time going back
// or forward an hour while it waits changes neither when the host hears of it nor what the envelope says.
TEST_P(DoridoRAZClockChangeTest, AnUnansweredRequestIsGivenUpAfterItsUsualTime) {
  const ClockChangeCase& c = GetParam();
  becomeAvailable();
  Json::Value sent;
  std::string outcomePrefix;
  std::string outcome;
  if (c.request == Unanswered::kCustomMessage) {
    facade_.sendCustomMessageWithTargetRtcId_content("bob", "hello");
    step();
    ASSERT_EQ(1u, published_.ofType("cs_custom_message_send").size());
    sent = published_.ofType("cs_custom_message_send")[0].message;
    outcomePrefix = "sent ";
    outcome = "sent " + std::to_string(sent["body"]["sequence"].asInt64()) + " failed 2000122 对方接受自定义消息超时";
  } else {
    // The heartbeat's next registration, 30 s on, is the one the service leaves unanswered.
    const size_t answered = published_.ofType("cs_register").size();
    advance(30s);
    ASSERT_EQ(answered + 1, published_.ofType("cs_register").size());
    sent = published_.ofType("cs_register").back().message;
    outcomePrefix = "unavailable ";
    outcome = "unavailable 3110001 心跳响应失败，服务不可用！";
  }
  env_.manualClock().setNowMs(env_.manualClock().nowMs() + c.wallClockJumpMs);

  EXPECT_EQ(c.outcomeAfterMs, msUntilLine(outcomePrefix, 3min));
  EXPECT_EQ(Lines{outcome}, host_.linesStartingWith(outcomePrefix));
  // Every try went out as first composed.
  size_t tries = 0;
  for (const auto& publish : published_.ofType(sent["messageType"].asString())) {
    if (publish.message["requestId"] == sent["requestId"]) {
      EXPECT_EQ(sent["bornTime"], publish.message["bornTime"]);
      ++tries;
    }
  }
  EXPECT_EQ(c.request == Unanswered::kCustomMessage ? 3u : 9u, tries);
}

constexpr int64_t kHourMs = 3'600'000;

INSTANTIATE_TEST_SUITE_P(
    Requests, DoridoRAZClockChangeTest,
    ::testing::Values(ClockChangeCase{"custom_message", Unanswered::kCustomMessage, 0, 7000},
                      ClockChangeCase{"custom_message_clock_back", Unanswered::kCustomMessage, -kHourMs, 7000},
                      ClockChangeCase{"custom_message_clock_forward", Unanswered::kCustomMessage, kHourMs, 7000},
                      ClockChangeCase{"registration", Unanswered::kRegistration, 0, 73000},
                      ClockChangeCase{"registration_clock_back", Unanswered::kRegistration, -kHourMs, 73000},
                      ClockChangeCase{"registration_clock_forward", Unanswered::kRegistration, kHourMs, 73000}),
    [](const ::testing::TestParamInfo<ClockChangeCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace doridoraz
