#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "calls/Call.h"
#include "testing/calls/call_test_support.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class CallDtmfTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    connectSignaling();
    host_->setDoridoRazType("voip2pstn");
  }
  // An outgoing telephone call that has been answered.
  std::shared_ptr<Call> answeredTelephoneCall() {
    auto call = outgoingCall(kCallTypePstn, {"+8613800000000"});
    call->setChannelId("chan-1");
    call->setCallState(kCallStateActive);
    return call;
  }
  // The "cs_send_dtmf" requests published so far.
  std::vector<Json::Value> dtmfRequests() {
    std::vector<Json::Value> requests;
    for (const Json::Value& envelope : published()) {
      if (envelope["messageType"].asString() == "cs_send_dtmf") {
        requests.push_back(envelope);
      }
    }
    return requests;
  }
  // The characters of the requests published so far, one per publish (resends included).
  std::string sentCharacters() {
    std::string sent;
    for (const Json::Value& request : dtmfRequests()) {
      sent += request["body"]["dtmf"].asString();
    }
    return sent;
  }
};

TEST_F(CallDtmfTest, OneCharacterGoesOutPerServerAnswerInTheOrderGiven) {
  auto call = answeredTelephoneCall();
  EXPECT_TRUE(call->sendDtmfData("12#"));
  EXPECT_TRUE(logs_.contains("Call sendDtmfData, <3 digits>"));
  EXPECT_EQ("1", sentCharacters());
  EXPECT_EQ((Strings{"2", "#"}), call->sendDtmfDatas());

  call->handleSendDtmfDataByFIFO();  // the answer to "1"
  EXPECT_EQ("12", sentCharacters());
  call->handleSendDtmfDataByFIFO();
  call->handleSendDtmfDataByFIFO();  // nothing left
  EXPECT_EQ("12#", sentCharacters());

  const std::vector<Json::Value> requests = dtmfRequests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ("biz", requests[0]["topic"].asString());
  EXPECT_EQ(*call->sid(), requests[0]["body"]["uuid"].asString());
  // To the token's server.
  for (const auto& publish : sessions_.last()->publishes()) {
    EXPECT_EQ("conf/p2p/server-1", publish.topic);
  }
  const std::vector<StoredRecord> stored = records();
  ASSERT_EQ(3u, stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ("sdk.dtmf.data.send", stored[i].action);
    EXPECT_EQ(std::string(1, "12#"[i]), stored[i].u["dtmf"].asString());
    EXPECT_EQ("voip2pstn", stored[i].u["doridoRazType"].asString());
    EXPECT_EQ(*call->sid(), stored[i].u["uuid"].asString());
    EXPECT_EQ("chan-1", stored[i].u["channelId"].asString());
    EXPECT_EQ(1, stored[i].apiLevel.asInt());
    EXPECT_TRUE(stored[i].security.isNull());
  }
}

TEST_F(CallDtmfTest, DigitsAreAcceptedOnlyInACallWithATelephonePartyInConversation) {
  struct Case {
    const char* name;
    bool received;
    CallType type;
    bool callerIsTelephone;
    CallState state;
    std::string digits;
    bool accepted;
    // How the digits are logged; none when they are not.
    const char* logged;
  };
  const Case kCases[] = {
      {"outgoing telephone call answered", false, kCallTypePstn, false, kCallStateActive, "0*9#", true, "<4 digits>"},
      {"32 digits", false, kCallTypePstn, false, kCallStateActive, std::string(32, '5'), true, "<32 digits>"},
      {"33 digits", false, kCallTypePstn, false, kCallStateActive, std::string(33, '5'), false, nullptr},
      {"no digits", false, kCallTypePstn, false, kCallStateActive, "", false, nullptr},
      {"a letter", false, kCallTypePstn, false, kCallStateActive, "12a", false, "<3 digits>"},
      {"ringing", false, kCallTypePstn, false, kCallStateRinging, "1", false, nullptr},
      {"internet call", false, kCallTypeInternet, false, kCallStateActive, "1", false, nullptr},
      {"call-centre call", false, kCallTypeCallCenter, false, kCallStateActive, "1", false, nullptr},
      {"from a telephone, connected", true, kCallTypeInternet, true, kCallStateRouting, "7", true, "<1 digit>"},
      {"from a telephone, answered", true, kCallTypeInternet, true, kCallStateActive, "7", false, nullptr},
      {"from a user of the service", true, kCallTypeInternet, false, kCallStateRouting, "7", false, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto call = outgoingCall(c.type, {"+8613800000000"});
    call->setIsReceived(c.received);
    call->setCallerParticipant(c.callerIsTelephone ? telephone("+8613900000000", "") : user("carol"));
    call->setCallState(c.state);
    const size_t sentBefore = sentCharacters().size();
    const size_t linesBefore = logs_.lines().size();
    EXPECT_EQ(c.accepted, call->sendDtmfData(c.digits));
    const Strings lines = logs_.lines();
    Strings logged;
    for (size_t i = linesBefore; i < lines.size(); ++i) {
      if (const size_t at = lines[i].find("Call sendDtmfData, "); at != std::string::npos) {
        logged.push_back(lines[i].substr(at, lines[i].find('\n', at) - at));
      }
    }
    EXPECT_EQ(c.logged != nullptr ? Strings{std::string("Call sendDtmfData, ") + c.logged} : Strings{}, logged);
    EXPECT_EQ(c.accepted ? 1u : 0u, sentCharacters().size() - sentBefore);
    EXPECT_EQ(c.accepted ? c.digits.size() - 1 : 0u, call->sendDtmfDatas().size());
  }
}

// Digits are often a PIN, and the log is kept and uploaded: every line that the host's log observer sees gives only
// how many there are, while each request still carries its digit to the service.
TEST_F(CallDtmfTest, TheServiceGetsTheDigitsButNoLogLineShowsThem) {
  auto call = answeredTelephoneCall();
  toolHost_->setOnDtmfAdvance([call] { call->handleSendDtmfDataByFIFO(); });
  ASSERT_TRUE(call->sendDtmfData("4321#"));
  // Each character is sent, resent twice and given up in turn, which lets the next one out.
  for (int second = 0; second < 40; ++second) {
    env_.fastForwardBy(1s);
  }
  EXPECT_EQ("444333222111###", sentCharacters());

  const Strings lines = logs_.lines();
  const std::regex digitInTheClear(R"re("dtmf"\s*:\s*"[^<])re");
  for (const std::string& line : lines) {
    EXPECT_EQ(std::string::npos, line.find("4321#")) << line;
    EXPECT_FALSE(std::regex_search(line, digitInTheClear)) << line;
  }
  EXPECT_EQ(1u, logs_.count("Call sendDtmfData, <5 digits>"));
  // The sent line of each character and the line of each of its two resends.
  EXPECT_EQ(5u + 10u, logs_.count(R"("dtmf":"<1 digit>")"));
}

TEST_F(CallDtmfTest, UnansweredRequestLetsTheNextCharacterOutOnceTheToolGivesUp) {
  auto call = answeredTelephoneCall();
  toolHost_->setOnDtmfAdvance([call] { call->handleSendDtmfDataByFIFO(); });
  ASSERT_TRUE(call->sendDtmfData("12"));
  std::map<std::string, std::vector<int64_t>> sentAt;  // character -> seconds of each publish
  size_t seen = 0;
  for (int second = 0; second <= 12; ++second) {
    const std::vector<Json::Value> requests = dtmfRequests();
    for (; seen < requests.size(); ++seen) {
      sentAt[requests[seen]["body"]["dtmf"].asString()].push_back(second);
    }
    env_.fastForwardBy(1s);
  }
  // "1" is sent and resent twice, 2 s apart (on the tool's 1 s scan); once it is given up, "2" goes out.
  ASSERT_EQ(3u, sentAt["1"].size());
  EXPECT_EQ(0, sentAt["1"][0]);
  EXPECT_EQ(2, sentAt["1"][2] - sentAt["1"][1]);
  ASSERT_FALSE(sentAt["2"].empty());
  EXPECT_GT(sentAt["2"].front(), sentAt["1"].back());
  EXPECT_TRUE(call->sendDtmfDatas().empty());
}

TEST_F(CallDtmfTest, TeardownForgetsTheCallsUnansweredRequests) {
  auto call = answeredTelephoneCall();
  toolHost_->setOnDtmfAdvance([call] { call->handleSendDtmfDataByFIFO(); });
  ASSERT_TRUE(call->sendDtmfData("1"));
  call->destroyCallWithErrorCode_errorMessage(2000000, "您已主动挂断！");
  env_.runUntilIdle();
  for (int second = 0; second < 10; ++second) {
    env_.fastForwardBy(1s);
  }
  EXPECT_EQ("1", sentCharacters());
  for (const std::string& action : toolHost_->actions()) {
    EXPECT_NE("handleSendDtmfDataByFIFO", action);
  }
}

TEST_F(CallDtmfTest, CharactersQueuedOnTheHostThreadLeaveInOrderWhileTheMainQueueTakesThem) {
  auto call = answeredTelephoneCall();
  std::string given;
  for (int i = 0; i < 40; ++i) {
    given += "0123456789*#";
  }
  // Each accepted text also sends its first character at once, on the host's thread.
  std::thread host([&] {
    for (size_t at = 0; at < given.size(); at += 2) {
      EXPECT_TRUE(call->sendDtmfData(given.substr(at, 2)));
    }
  });
  // The server's answers, as fast as they come.
  for (int i = 0; i < 600; ++i) {
    call->handleSendDtmfDataByFIFO();
    env_.runUntilIdle();
  }
  host.join();
  while (!call->sendDtmfDatas().empty()) {
    call->handleSendDtmfDataByFIFO();
  }
  EXPECT_EQ(given, sentCharacters());
}

}  // namespace
}  // namespace doridoraz
