/*
 * Tests drive the emulator's telephone gateway through signed-in parties and check what their
 * clients receive. They cover a telephone call placed after a join and answered by default, with
 * its ring, answer, the phone's arrival, dialled digits and a hang-up command. Further tests cover
 * scripted refusals, a busy line and an unanswered phone, and a cancel that arrives before a
 * delayed answer. Others check a call centre reached on a media-connected report, and only once,
 * and calls from a telephone that a user accepts or refuses. Waits count every matching message
 * received so far, so each step's expected count depends on the steps before it.
 */
#include <gtest/gtest.h>

#include "testing/service_emulator/engine_relay.h"
#include "testing/service_emulator/engine_relay_test_support.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// kNumber is the telephone dialled; kShowNumber is the number shown, and also the call-centre
// number in the call-centre test.
constexpr const char* kNumber = "+8613800000000";
constexpr const char* kShowNumber = "95555";

class PhoneGatewayTest : public EngineRelayTest {
 protected:
  // The caller's join of a telephone call, with the telephone party as the library names it.
  static Json::Value telephoneJoinBody(const std::string& pstnUuid) {
    // "isPstn" true makes notePhoneParty record a telephone rather than a call centre, with
    // pstnUuid as its participant id.
    Json::Value body(Json::objectValue);
    body["doridoRazType"] = "voip2pstn";
    body["isCaller"] = true;
    body["calleeInfo"]["isPstn"] = true;
    body["calleeInfo"]["rtcId"] = "";
    body["calleeInfo"]["phoneNumber"] = kNumber;
    body["calleeInfo"]["showNumber"] = kShowNumber;
    body["calleeInfo"]["uuid"] = pstnUuid;
    body["calleeInfo"]["selfLineName"] = "";
    return body;
  }

  static Json::Value telephoneCallData(const Party& caller, const std::string& channelId,
                                       const std::string& pstnUuid) {
    // placePhoneCall reads "phone" as the number, "mcuPhone" as the shown number, and "userId" as
    // the participant id it echoes in its answer.
    Json::Value data(Json::objectValue);
    data["channelId"] = channelId;
    data["callerUserInfo"] = caller.identity();
    data["calleePstnInfo"]["phone"] = kNumber;
    data["calleePstnInfo"]["mcuPhone"] = kShowNumber;
    data["calleePstnInfo"]["userId"] = pstnUuid;
    data["ext"] = "";
    return data;
  }

  // Sends one digit and waits for its answer, as the library paces them.
  void sendDigit(Party& party, const std::string& digit, size_t answers) {
    // answers is the total of "cs_send_dtmf" answers expected so far, not just this digit's, since
    // waitFor counts every one received.
    Json::Value body(Json::objectValue);
    body["dtmf"] = digit;
    body["uuid"] = party.uuid;
    ASSERT_TRUE(party.client->publish(party.client->requestEnvelope("cs_send_dtmf", "biz", body)).ok());
    ASSERT_TRUE(party.client->waitFor("cs_send_dtmf", answers, true));
  }
};

TEST_F(PhoneGatewayTest, PutsATelephoneCallThroughTakesItsDigitsAndHangsUpOnCommand) {
  Party alice = signIn("alice");
  ASSERT_TRUE(alice.client);
  const std::string channel = "c-phone";
  const std::string pstnUuid = newUuidString();
  // The join notes the telephone party; the call below then dials it. Join number 1 is Alice's
  // first join.
  joinAndConnect(alice, channel, 1, telephoneJoinBody(pstnUuid));

  alice.send("call", telephoneCallData(alice, channel, pstnUuid), telephoneJoinBody(pstnUuid));
  const Json::Value placed = alice.waitEngine("call");
  EXPECT_EQ(0, placed["errorCode"].asInt());
  EXPECT_EQ(pstnUuid, text(placed["data"]["calleeUserInfo"], "userId"));
  // The ring precedes "answered" because putThrough sends it before scheduling the answer, which
  // by default comes with no delay.
  ASSERT_TRUE(alice.client->waitFor("cs_ring"));
  const Json::Value ring = alice.client->received("cs_ring").front();
  EXPECT_EQ("vexo_biz", text(ring, "topic"));
  EXPECT_EQ(alice.uuid, text(ring["body"], "uuid"));
  const Json::Value answered = alice.waitEngine("answered");
  EXPECT_EQ(1, answered["data"]["callResult"].asInt());
  EXPECT_EQ(text(placed["data"], "callId"), text(answered["data"], "callId"));
  EXPECT_EQ(pstnUuid, text(answered["data"]["calleeUserInfo"], "userId"));
  const Json::Value joined = alice.waitEngine("peerJoinedChannel");
  EXPECT_EQ(pstnUuid, text(joined["data"]["userInfo"], "userId"));
  const Json::Value peerInfo = alice.envelopeOf("peerJoinedChannel")["body"]["peerInfo"];
  EXPECT_TRUE(peerInfo["isPstn"].asBool());
  EXPECT_EQ(kNumber, text(peerInfo, "phoneNumber"));
  EXPECT_EQ("voip2pstn", text(alice.envelopeOf("answered")["body"], "doridoRazType"));

  // One digit a request, each answered; a lost one is left unanswered and the next goes on.
  sendDigit(alice, "1", 1);
  sendDigit(alice, "2", 2);
  // The next "cs_send_dtmf" gets no answer, so after "3" goes out unanswered, "#" brings the
  // answer total to 3, not 4.
  emulator_->scriptReply("cs_send_dtmf", ServiceReply::none(), 1);
  Json::Value lost(Json::objectValue);
  lost["dtmf"] = "3";
  lost["uuid"] = alice.uuid;
  ASSERT_TRUE(alice.client->publish(alice.client->requestEnvelope("cs_send_dtmf", "biz", lost)).ok());
  sendDigit(alice, "#", 3);
  SeenFilter digits;
  digits.direction = SeenDirection::kReceived;
  digits.messageType = "cs_send_dtmf";
  std::string received;
  // The journal holds every digit the service received, answered or not, hence "123#".
  for (const SeenMessage& message : emulator_->journal().messages(digits)) {
    received += text(message.body(), "dtmf");
  }
  EXPECT_EQ("123#", received);

  // The emulator's command ends the call; the client hears "cs_disconnect" with cause code 1 and
  // its own session id.
  ASSERT_TRUE(emulator_->sendDisconnect("alice", 1, "对方已挂机").ok());
  ASSERT_TRUE(alice.client->waitFor("cs_disconnect"));
  const Json::Value hangUp = alice.client->received("cs_disconnect").front()["body"];
  EXPECT_EQ(1, hangUp["causeCode"].asInt());
  EXPECT_EQ(alice.uuid, text(hangUp, "uuid"));
}

TEST_F(PhoneGatewayTest, ThePhoneRingsAndAnswersAsScripted) {
  struct Case {
    bool ring;
    std::optional<int32_t> answer;
    const char* ext;
  };
  // A refused phone that rings, a busy phone that stays silent, and a phone that rings and never
  // answers.
  const Case cases[] = {{true, 2, ""}, {false, 3, "busy"}, {true, std::nullopt, ""}};
  Party alice = signIn("alice");
  ASSERT_TRUE(alice.client);
  size_t calls = 0;
  size_t rings = 0;
  size_t answers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext + std::to_string(c.answer.value_or(0)));
    PhoneGatewayScript script;
    script.ring = c.ring;
    script.answer = c.answer;
    emulator_->setPhoneGateway(script);
    const std::string channel = "c-script-" + std::to_string(calls);
    const std::string pstnUuid = newUuidString();
    // Each case uses a fresh channel, and Alice's join count grows by one per case.
    joinAndConnect(alice, channel, calls + 1, telephoneJoinBody(pstnUuid));
    alice.send("call", telephoneCallData(alice, channel, pstnUuid));
    // Counts of "call" answers, rings and answers are cumulative across cases, since Alice's
    // client keeps everything it received.
    alice.waitEngine("call", ++calls);
    rings += c.ring ? 1 : 0;
    answers += c.answer ? 1 : 0;
    if (c.answer) {
      const Json::Value answered = alice.waitEngine("answered", answers);
      EXPECT_EQ(*c.answer, answered["data"]["callResult"].asInt());
      EXPECT_EQ(c.ext, text(answered["data"], "ext"));
    } else {
      // With no answer scripted, the ring is the only thing left to wait for.
      ASSERT_TRUE(alice.client->waitFor("cs_ring", rings));
    }
    alice.send("leaveChannel", leaveData(alice, channel));
    alice.waitEngine("leaveChannel", calls);
  }
  EXPECT_EQ(rings, alice.client->received("cs_ring").size());
  EXPECT_EQ(answers, alice.engine("answered").size());
  // A refused or busy phone never joins the channel.
  EXPECT_TRUE(alice.engine("peerJoinedChannel").empty());
}

TEST_F(PhoneGatewayTest, ACancelledTelephoneCallIsNeverAnswered) {
  // Long enough for the cancel to arrive first even on a loaded machine.
  PhoneGatewayScript script;
  // The delay pushes the phone's answer past the cancel.
  script.answerDelay = 1s;
  emulator_->setPhoneGateway(script);
  Party alice = signIn("alice");
  ASSERT_TRUE(alice.client);
  const std::string pstnUuid = newUuidString();
  joinAndConnect(alice, "c-cancel", 1, telephoneJoinBody(pstnUuid));
  alice.send("call", telephoneCallData(alice, "c-cancel", pstnUuid));
  alice.waitEngine("call");
  Json::Value cancel = cancelData(alice, "c-cancel", {}, "");
  // A telephone call's cancel names the phone by "calleePstnInfo" instead of a device list.
  cancel.removeMember("calleeDeviceInfo");
  cancel["calleePstnInfo"] = telephoneCallData(alice, "c-cancel", pstnUuid)["calleePstnInfo"];
  alice.send("cancelCall", cancel);
  EXPECT_EQ(0, alice.waitEngine("cancelCall")["errorCode"].asInt());
  // Well past the scripted answer's delay.
  EXPECT_FALSE(alice.client->waitFor("answered", 1, false, 1500ms));
}

TEST_F(PhoneGatewayTest, ACallCentreIsReachedOnceTheCallersMediaIsConnected) {
  Party alice = signIn("alice");
  ASSERT_TRUE(alice.client);
  Json::Value body(Json::objectValue);
  // An empty kind and "isPstn" false make the party a call centre, and Alice places no call.
  body["doridoRazType"] = "";
  body["isCaller"] = true;
  body["calleeInfo"]["isPstn"] = false;
  body["calleeInfo"]["phoneNumber"] = kShowNumber;
  body["calleeInfo"]["showNumber"] = "";
  joinAndConnect(alice, "c-centre", 1, body);

  Json::Value connected(Json::objectValue);
  connected["userInfo"] = alice.identity();
  connected["channelId"] = "c-centre";
  // 20 is the status an engine reports once its media is connected; it makes the gateway dial the
  // centre.
  connected["userStatus"] = 20;
  alice.send("reportStatus", connected, body);
  ASSERT_TRUE(alice.client->waitFor("cs_ring"));
  const Json::Value answered = alice.waitEngine("answered");
  EXPECT_EQ(1, answered["data"]["callResult"].asInt());
  EXPECT_FALSE(text(answered["data"], "callId").empty());
  alice.waitEngine("peerJoinedChannel");
  const Json::Value peerInfo = alice.envelopeOf("peerJoinedChannel")["body"]["peerInfo"];
  EXPECT_FALSE(peerInfo["isPstn"].asBool());
  EXPECT_EQ(kShowNumber, text(peerInfo, "phoneNumber"));

  // The media reconnecting later does not call the centre again.
  alice.send("reportStatus", connected, body);
  alice.send("queryChannelUserList", joinData(alice, "c-centre"), body);
  const Json::Value users = alice.waitEngine("queryChannelUserList");
  EXPECT_EQ(1u, users["data"]["userList"].size());
  EXPECT_EQ(1u, alice.client->received("cs_ring").size());
  EXPECT_EQ(1u, alice.engine("answered").size());
}

TEST_F(PhoneGatewayTest, ATelephoneCallsAUserWhoAnswersAndFindsThePhoneInTheChannel) {
  Party bob = signIn("bob");
  ASSERT_TRUE(bob.client);
  // Carol never signed in, so the call fails.
  EXPECT_FALSE(emulator_->callFromPhone("carol", kNumber).ok());
  ASSERT_TRUE(emulator_->callFromPhone("bob", kNumber, kShowNumber).ok());
  const Json::Value called = bob.waitEngine("called");
  const Json::Value body = bob.envelopeOf("called")["body"];
  EXPECT_EQ("pstn2voip", text(body, "doridoRazType"));
  // Bob has no session id in a channel he has not joined.
  EXPECT_EQ("", text(body, "uuid"));
  EXPECT_TRUE(body["callerInfo"]["isPstn"].asBool());
  EXPECT_EQ(kNumber, text(body["callerInfo"], "phoneNumber"));
  EXPECT_EQ(kShowNumber, text(body["callerInfo"], "showNumber"));
  const std::string phoneId = text(called["data"]["callerUserInfo"], "userId");
  EXPECT_EQ(phoneId, text(body["callerInfo"], "uuid"));
  const std::string channel = text(called["data"], "channelId");
  // 16 random bytes in hex give 32 characters.
  EXPECT_EQ(32u, channel.size());

  // Call result 1 accepts the call.
  bob.send("answer", answerData(bob, called, 1, "{\"rtcId\":\"bob\"}"));
  EXPECT_EQ(0, bob.waitEngine("answer")["errorCode"].asInt());
  joinAndConnect(bob, channel);
  const Json::Value joined = bob.engine("joinChannel").front();
  ASSERT_EQ(1u, joined["data"]["userList"].size());
  // The join answer lists exactly one user: the phone party already in the channel.
  EXPECT_EQ(phoneId, text(joined["data"]["userList"][0], "userId"));
  bob.send("leaveChannel", leaveData(bob, channel));
  bob.waitEngine("leaveChannel");
  // Once Bob leaves, the channel goes, even though its phone party is still marked present.
  EXPECT_EQ(0u, emulator_->channelCount());

  // A refused call from a phone leaves nothing behind.
  ASSERT_TRUE(emulator_->callFromPhone("bob", kNumber).ok());
  const Json::Value second = bob.waitEngine("called", 2);
  EXPECT_EQ(1u, emulator_->channelCount());
  // Call result 2 refuses the call, and the channel made for it goes at once.
  bob.send("answer", answerData(bob, second, 2, "{\"rtcId\":\"bob\"}"));
  EXPECT_EQ(0, bob.waitEngine("answer", 2)["errorCode"].asInt());
  EXPECT_EQ(0u, emulator_->channelCount());
}

}  // namespace
}  // namespace doridoraz
