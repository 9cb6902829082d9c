/*
 * Drives the engine relay end to end through pretend engines. Each test signs parties in on their
 * own clients, sends engine messages wrapped in envelopes as the library does, and waits for the
 * service's engine messages by api and by count. Those counts are 1-based and cumulative per party
 * and api, so a test that expects the same api again must raise its count. The tests cover
 * joining, the media answer, placing, ringing, answering, refusing and cancelling calls, and
 * leaving. They also cover scripted and held replies, unreadable signals, and conversation
 * messages relayed with each peer's own session id.
 */
#include "testing/service_emulator/engine_relay.h"

#include <gtest/gtest.h>

#include "mediaengine/sdp_reader.h"
#include "testing/service_emulator/engine_relay_test_support.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

TEST_F(EngineRelayTest, CarriesACallFromJoinThroughAnswerToLeave) {
  Party alice = signIn("alice");
  Party bob = signIn("bob");
  ASSERT_TRUE(alice.client && bob.client);
  const std::string channel = "0123456789abcdef0123456789abcdef";

  // Alice is the channel's first member, so her join reply lists no users. The TURN address and
  // maxBitrate asserted below are the ones SetUp gives the emulator's options.
  alice.send("joinChannel", joinData(alice, channel));
  const Json::Value joined = alice.waitEngine("joinChannel");
  EXPECT_EQ(0, joined["errorCode"].asInt());
  EXPECT_EQ(channel, text(joined["data"], "channelId"));
  EXPECT_EQ("norvel", text(joined["data"]["channelConfig"], "outerBizId"));
  EXPECT_EQ(0u, joined["data"]["userList"].size());
  EXPECT_EQ("turn:127.0.0.1:3478", text(joined["data"]["turnServers"][0], "address"));
  EXPECT_EQ("800", text(joined["data"]["dynamicConfig"], "maxBitrate"));
  EXPECT_FALSE(text(joined, "seqId").empty());
  // Every engine request's envelope is answered too, with its own request id.
  ASSERT_TRUE(alice.client->waitFor("joinChannel", 1, true));
  // received with the response flag returns the service's answers to alice's own envelopes; the
  // first of them answers her join.
  EXPECT_EQ(200, alice.client->received("joinChannel", true).front()["responseCode"].asInt());

  // The service's media end answers the offer; a video offer gets a video answer.
  alice.send("sdpCandidate", offerData(alice, channel, true));
  const Json::Value media = alice.waitEngine("sdpCandidate");
  EXPECT_EQ("answer", text(media["data"]["sdpInfo"], "type"));
  // The offer was written with video, so the service's answer must have a second section, and that
  // section is video.
  const auto summary = readRemoteSdp(text(media["data"]["sdpInfo"], "sdp"));
  ASSERT_TRUE(summary.has_value());
  ASSERT_EQ(2u, summary->media.size());
  EXPECT_EQ("video", summary->media[1].kind);
  ASSERT_EQ(1u, media["data"]["candidateList"].size());
  EXPECT_TRUE(readCandidate(text(media["data"]["candidateList"][0], "candidate")).has_value());

  // The ext text is opaque JSON that must reach bob byte for byte, as asserted on his "called"
  // below.
  alice.send("call", callData(alice, channel, {"bob"}, "{\"norvelExtend\":\"hi\"}"));
  const Json::Value placed = alice.waitEngine("call");
  EXPECT_EQ(0, placed["errorCode"].asInt());
  // The callId comes only from the caller's reply; bob's "called" and alice's "ringing" must carry
  // the same one.
  const std::string callId = text(placed["data"], "callId");
  EXPECT_FALSE(callId.empty());
  const Json::Value called = bob.waitEngine("called");
  EXPECT_EQ(callId, text(called["data"], "callId"));
  EXPECT_EQ(channel, text(called["data"], "channelId"));
  EXPECT_EQ("norvel", text(called, "serviceName"));
  EXPECT_EQ("{\"norvelExtend\":\"hi\"}", text(called["data"], "ext"));
  EXPECT_EQ(alice.engineUserId, text(called["data"]["callerUserInfo"], "userId"));
  // callData sends the caller's identity without a role, so role 2 here is added by the service.
  EXPECT_EQ(2, called["data"]["callerUserInfo"]["role"].asInt());
  // envelopeOf reads the raw envelope, whose body carries the caller's sign-in id and session uuid
  // next to the encoded engine message.
  const Json::Value calledBody = bob.envelopeOf("called")["body"];
  EXPECT_EQ("alice", text(calledBody["callerInfo"], "rtcId"));
  EXPECT_EQ(alice.uuid, text(calledBody["callerInfo"], "uuid"));
  EXPECT_EQ("", text(calledBody, "uuid"));  // bob has no session for this call yet
  EXPECT_EQ("voip2voip", text(calledBody, "doridoRazType"));
  // Bob's acknowledgement of "called" makes alice hear it ring.
  const Json::Value ringing = alice.waitEngine("ringing");
  EXPECT_EQ(callId, text(ringing["data"], "callId"));
  EXPECT_EQ("bob", text(ringing["data"]["userInfo"], "deviceId"));

  // callResult 1 accepts. Alice's "answered" envelope then carries her own session uuid, not
  // bob's.
  bob.send("answer", answerData(bob, called, 1, "{\"rtcId\":\"bob\"}"));
  EXPECT_EQ(0, bob.waitEngine("answer")["errorCode"].asInt());
  const Json::Value answered = alice.waitEngine("answered");
  EXPECT_EQ(1, answered["data"]["callResult"].asInt());
  EXPECT_EQ("{\"rtcId\":\"bob\"}", text(answered["data"], "ext"));
  EXPECT_EQ(bob.engineUserId, text(answered["data"]["calleeUserInfo"], "userId"));
  EXPECT_EQ(alice.uuid, text(alice.envelopeOf("answered")["body"], "uuid"));

  // Bob joins only after answering, so his join reply lists alice as the one member already there,
  // and alice is told that he joined.
  joinAndConnect(bob, channel);
  const Json::Value bobJoined = bob.engine("joinChannel").front();
  ASSERT_EQ(1u, bobJoined["data"]["userList"].size());
  EXPECT_EQ(alice.engineUserId, text(bobJoined["data"]["userList"][0], "userId"));
  const Json::Value peerJoined = alice.waitEngine("peerJoinedChannel");
  EXPECT_EQ(bob.engineUserId, text(peerJoined["data"]["userInfo"], "userId"));
  EXPECT_EQ("bob", text(alice.envelopeOf("peerJoinedChannel")["body"]["peerInfo"], "rtcId"));
  // Members are compared in the order they joined.
  EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), emulator_->channelMembers(channel));

  // Alice leaves while bob stays, so bob hears peerLeftChannel with userStatus 3, inside an
  // envelope that carries his own uuid.
  alice.send("leaveChannel", leaveData(alice, channel));
  EXPECT_EQ(0, alice.waitEngine("leaveChannel")["errorCode"].asInt());
  const Json::Value peerLeft = bob.waitEngine("peerLeftChannel");
  EXPECT_EQ(alice.engineUserId, text(peerLeft["data"]["userInfo"], "userId"));
  EXPECT_EQ(3, peerLeft["data"]["userStatus"].asInt());
  EXPECT_EQ(bob.uuid, text(bob.envelopeOf("peerLeftChannel")["body"], "uuid"));
  // Once the last member leaves, the channel is gone. Bob, who had answered, is never sent
  // canceledCall.
  bob.send("leaveChannel", leaveData(bob, channel));
  bob.waitEngine("leaveChannel");
  EXPECT_EQ(0u, emulator_->channelCount());
  EXPECT_TRUE(bob.engine("canceledCall").empty());
}

TEST_F(EngineRelayTest, RelaysRefusalsAndBusyAnswersAndTellsACallerItsCalleeIsOffline) {
  Party alice = signIn("alice");
  Party bob = signIn("bob");
  ASSERT_TRUE(alice.client && bob.client);
  const std::string channel = "c1";
  joinAndConnect(alice, channel);

  // Carol never signed in, so the call fails at once with error 172 and a message. It still counts
  // as alice's first call reply.
  alice.send("call", callData(alice, channel, {"carol"}));
  const Json::Value offline = alice.waitEngine("call");
  EXPECT_EQ(172, offline["errorCode"].asInt());
  EXPECT_FALSE(text(offline, "errorMsg").empty());

  struct Case {
    int callResult;
    const char* ext;
  };
  // calls starts at 1 because the failed call above already produced alice's first call reply.
  // Bob's "called" and alice's "answered" therefore lag it by one.
  size_t calls = 1;
  // Refused with a JSON ext, then busy with plain text: both are relayed with callResult and ext
  // unchanged.
  for (const Case& c : {Case{2, "{\"rtcId\":\"bob\"}"}, Case{3, "busy"}}) {
    SCOPED_TRACE(c.callResult);
    alice.send("call", callData(alice, channel, {"bob"}));
    alice.waitEngine("call", ++calls);
    const Json::Value called = bob.waitEngine("called", calls - 1);
    bob.send("answer", answerData(bob, called, c.callResult, c.ext));
    const Json::Value answered = alice.waitEngine("answered", calls - 1);
    EXPECT_EQ(c.callResult, answered["data"]["callResult"].asInt());
    EXPECT_EQ(c.ext, text(answered["data"], "ext"));
  }
  // An answer to a call that no longer rings is refused.
  const Json::Value called = bob.engine("called").front();
  bob.send("answer", answerData(bob, called, 1, ""));
  EXPECT_NE(0, bob.waitEngine("answer", 3)["errorCode"].asInt());
  EXPECT_EQ(2u, alice.engine("answered").size());
}

TEST_F(EngineRelayTest, CancelsTheCalleesNamedThatStillRingAndAllOfThemWhenTheCallerLeaves) {
  Party alice = signIn("alice");
  Party bob = signIn("bob");
  Party carol = signIn("carol");
  Party dave = signIn("dave");
  ASSERT_TRUE(alice.client && bob.client && carol.client && dave.client);
  const std::string channel = "c2";
  joinAndConnect(alice, channel);
  // One call per callee, as the library places them.
  size_t calls = 0;
  for (const char* callee : {"bob", "carol", "dave"}) {
    alice.send("call", callData(alice, channel, {callee}));
    alice.waitEngine("call", ++calls);
  }
  const Json::Value bobCalled = bob.waitEngine("called");
  carol.waitEngine("called");
  dave.waitEngine("called");
  // Only bob accepts; carol and dave keep ringing.
  bob.send("answer", answerData(bob, bobCalled, 1, "{\"rtcId\":\"bob\"}"));
  alice.waitEngine("answered");

  // The cause goes in as the cancel's ext and must reach carol unchanged.
  const std::string cause = "{\"cause\":\"其他端已接听\",\"causeCode\":2000132}";
  // The cancel names carol only, so bob and dave get nothing from it.
  alice.send("cancelCall", cancelData(alice, channel, {"carol"}, cause));
  EXPECT_EQ(0, alice.waitEngine("cancelCall")["errorCode"].asInt());
  const Json::Value canceled = carol.waitEngine("canceledCall");
  EXPECT_EQ(cause, text(canceled["data"], "ext"));
  EXPECT_EQ("carol", text(canceled["data"]["calleeDeviceInfo"]["deviceList"][0], "deviceId"));
  EXPECT_EQ(alice.engineUserId, text(canceled["data"]["callerUserInfo"], "userId"));

  // Dave still rings when alice hangs up: the service stops his phone.
  alice.send("leaveChannel", leaveData(alice, channel));
  alice.waitEngine("leaveChannel");
  // A cancel the service sends because the caller left carries an empty ext.
  EXPECT_EQ("", text(dave.waitEngine("canceledCall")["data"], "ext"));
  // Bob, who answered, and carol, already cancelled, get no cancel from the leave.
  EXPECT_TRUE(bob.engine("canceledCall").empty());
  EXPECT_EQ(1u, carol.engine("canceledCall").size());

  // Bob accepted before alice left: when he joins, he hears that she has gone.
  joinAndConnect(bob, channel);
  EXPECT_EQ(alice.engineUserId, text(bob.waitEngine("peerLeftChannel")["data"]["userInfo"], "userId"));
}

// Bob's and carol's acceptances reach the service before alice's cancel of carol, which crossed carol's: carol hears
// the cancel all the same, once, and bob, whom the cancel does not name, does not.
TEST_F(EngineRelayTest, ACancelReachesANamedCalleeWhoseAcceptanceCrossedIt) {
  Party alice = signIn("alice");
  Party bob = signIn("bob");
  Party carol = signIn("carol");
  ASSERT_TRUE(alice.client && bob.client && carol.client);
  const std::string channel = "c5";
  joinAndConnect(alice, channel);
  size_t calls = 0;
  for (const char* callee : {"bob", "carol"}) {
    alice.send("call", callData(alice, channel, {callee}));
    alice.waitEngine("call", ++calls);
  }
  // Both callees accept before any cancel is sent. Alice waits for her second "answered", so both
  // acceptances have reached the service.
  bob.send("answer", answerData(bob, bob.waitEngine("called"), 1, "{\"rtcId\":\"bob\"}"));
  carol.send("answer", answerData(carol, carol.waitEngine("called"), 1, "{\"rtcId\":\"carol\"}"));
  alice.waitEngine("answered", 2);

  const std::string cause = "{\"cause\":\"其他端已接听\",\"causeCode\":2000132}";
  // The cancel of carol is sent twice. Carol must still hear it only once.
  for (int i = 1; i <= 2; ++i) {
    alice.send("cancelCall", cancelData(alice, channel, {"carol"}, cause));
    alice.waitEngine("cancelCall", static_cast<size_t>(i));
  }
  EXPECT_EQ(cause, text(carol.waitEngine("canceledCall")["data"], "ext"));
  EXPECT_EQ(1u, carol.engine("canceledCall").size());
  EXPECT_TRUE(bob.engine("canceledCall").empty());
}

// A notice held until its client's next engine message goes out just before that message is handled: bob's answer
// crosses alice's cancel that he has not seen yet, and comes too late.
TEST_F(EngineRelayTest, ANoticeHeldUntilItsClientIsHeardFromGoesOutBeforeTheClientsMessageIsHandled) {
  Party alice = signIn("alice");
  Party bob = signIn("bob");
  ASSERT_TRUE(alice.client && bob.client);
  const std::string channel = "c6";
  joinAndConnect(alice, channel);
  alice.send("call", callData(alice, channel, {"bob"}));
  const Json::Value called = bob.waitEngine("called");
  // The canceledCall that alice's cancel produces is held until bob sends his next engine message.
  emulator_->holdUntilHeard("canceledCall", 1);
  alice.send("cancelCall", cancelData(alice, channel, {"bob"}, ""));
  alice.waitEngine("cancelCall");
  // A request of bob's that is not an engine message, answered after the cancel was handled: the notice still waits.
  ASSERT_TRUE(bob.client->publish(bob.client->requestEnvelope("cs_register", "vexo_biz")).ok());
  // This is the second cs_register response, since signIn made the first.
  ASSERT_TRUE(bob.client->waitFor("cs_register", 2, true));
  EXPECT_TRUE(bob.engine("canceledCall").empty());

  // Bob's answer releases the held notice, which goes out before the answer is handled. By then
  // the call is cancelled, so the answer fails.
  bob.send("answer", answerData(bob, called, 1, "{\"rtcId\":\"bob\"}"));
  EXPECT_NE(0, bob.waitEngine("answer")["errorCode"].asInt());
  // The filter keeps only service requests, not responses, so the order of the cancel notice and
  // the reply to bob's answer can be checked.
  const std::vector<Json::Value> arrived = bob.client->received([](const Json::Value& message) {
    const std::string type = text(message, "messageType");
    return !message["response"].asBool() && (type == "canceledCall" || type == "answer");
  });
  ASSERT_EQ(2u, arrived.size());
  EXPECT_EQ("canceledCall", text(arrived[0], "messageType"));
  EXPECT_EQ("answer", text(arrived[1], "messageType"));
  EXPECT_TRUE(alice.engine("answered").empty());
}

TEST_F(EngineRelayTest, ScriptedEngineRepliesAndUnreadableSignals) {
  Party alice = signIn("alice");
  Party bob = signIn("bob");
  ASSERT_TRUE(alice.client && bob.client);

  // For the next joinChannel, the service answers the envelope but sends no engine reply. The
  // second join is handled normally.
  emulator_->scriptEngineReply("joinChannel", EngineReply::none(), 1);
  alice.send("joinChannel", joinData(alice, "c3"));
  alice.send("joinChannel", joinData(alice, "c3"));
  // Both join envelopes are answered, even though only one engine reply follows.
  ASSERT_TRUE(alice.client->waitFor("joinChannel", 2, true));
  alice.waitEngine("joinChannel");
  EXPECT_EQ(1u, alice.engine("joinChannel").size());

  // The next call gets the scripted error code and message instead of being placed.
  emulator_->scriptEngineReply("call", EngineReply::failing(5, "no route"), 1);
  alice.send("call", callData(alice, "c3", {"bob"}));
  const Json::Value failed = alice.waitEngine("call");
  EXPECT_EQ(5, failed["errorCode"].asInt());
  EXPECT_EQ("no route", text(failed, "errorMsg"));

  // A joinChannel envelope whose mediaSignal the service cannot read as an engine message. Its
  // envelope is answered with 400.
  Json::Value garbage = alice.client->requestEnvelope("joinChannel", "vexo_media");
  garbage["body"]["mediaSignal"] = "bm90IGNvbXByZXNzZWQ=";
  ASSERT_TRUE(alice.client->publish(garbage).ok());
  ASSERT_TRUE(alice.client->waitFor("joinChannel", 3, true));
  EXPECT_EQ(400, alice.client->received("joinChannel", true).back()["responseCode"].asInt());

  // The failing script was used up after one call, so this call succeeds as alice's second call
  // reply. Bob is called once only: the scripted failure placed no call.
  alice.send("call", callData(alice, "c3", {"bob"}));
  EXPECT_EQ(0, alice.waitEngine("call", 2)["errorCode"].asInt());
  bob.waitEngine("called");
  EXPECT_EQ(1u, bob.engine("called").size());
}

// A held answer to alice's leave crosses the call offered to her next: it comes right after "called", and still
// names the session of the channel she left.
TEST_F(EngineRelayTest, AHeldLeaveAnswerComesRightAfterTheNextCallOfferedToTheSameClient) {
  Party alice = signIn("alice");
  Party carol = signIn("carol");
  ASSERT_TRUE(alice.client && carol.client);
  joinAndConnect(alice, "c1");
  // Alice's next leave has its envelope answered, but its engine reply is held back.
  emulator_->scriptEngineReply("leaveChannel", EngineReply::heldBack(), 1);
  alice.send("leaveChannel", leaveData(alice, "c1"));
  ASSERT_TRUE(alice.client->waitFor("leaveChannel", 1, true));
  EXPECT_TRUE(alice.engine("leaveChannel").empty());
  // The leave takes effect at once: c1 has no members even before the engine reply goes out.
  EXPECT_TRUE(emulator_->channelMembers("c1").empty());

  // Carol calls alice from another channel. The held leave reply goes to alice right after this
  // "called".
  joinAndConnect(carol, "c2");
  carol.send("call", callData(carol, "c2", {"alice"}));
  alice.waitEngine("leaveChannel");
  const std::vector<Json::Value> arrived = alice.client->received([](const Json::Value& message) {
    const std::string type = text(message, "messageType");
    return !message["response"].asBool() && (type == "called" || type == "leaveChannel");
  });
  ASSERT_EQ(2u, arrived.size());
  EXPECT_EQ("called", text(arrived[0], "messageType"));
  EXPECT_EQ("leaveChannel", text(arrived[1], "messageType"));
  // The held reply still carries the session uuid of the channel alice left, and decoded it
  // reports success.
  EXPECT_EQ(alice.uuid, text(arrived[1]["body"], "uuid"));
  EXPECT_EQ(0, engineMessageOf(arrived[1])["errorCode"].asInt());
}

TEST_F(EngineRelayTest, ConversationMessagesReachThePeerWithThePeersOwnSessionId) {
  Party alice = signIn("alice");
  Party bob = signIn("bob");
  ASSERT_TRUE(alice.client && bob.client);
  joinAndConnect(alice, "c4");
  joinAndConnect(bob, "c4");

  // A conversation message from alice, in her own session.
  Json::Value mode(Json::objectValue);
  mode["uuid"] = alice.uuid;
  mode["mode"] = "audio";
  ASSERT_TRUE(alice.client->publish(alice.client->requestEnvelope("cs_rtc_mode", "vexo_biz", mode)).ok());
  ASSERT_TRUE(alice.client->waitFor("cs_rtc_mode", 1, true));
  // Bob receives it with the uuid replaced by his own session's, and alice is not sent her own
  // message back.
  ASSERT_TRUE(bob.client->waitFor("cs_rtc_mode"));
  const Json::Value relayed = bob.client->received("cs_rtc_mode").front();
  EXPECT_EQ("audio", text(relayed["body"], "mode"));
  EXPECT_EQ(bob.uuid, text(relayed["body"], "uuid"));
  EXPECT_TRUE(alice.client->received("cs_rtc_mode").empty());

  // The emulator rings and then disconnects bob directly. Waiting only for cs_disconnect relies on
  // the ring arriving first.
  ASSERT_TRUE(emulator_->sendRing("bob").ok());
  ASSERT_TRUE(emulator_->sendDisconnect("bob", 12, "对方已挂断").ok());
  ASSERT_TRUE(bob.client->waitFor("cs_disconnect"));
  // Both notices must name bob's session and the channel he is in.
  for (const char* type : {"cs_ring", "cs_disconnect"}) {
    SCOPED_TRACE(type);
    const Json::Value body = bob.client->received(type).front()["body"];
    EXPECT_EQ(bob.uuid, text(body, "uuid"));
    EXPECT_EQ("c4", text(body, "channelId"));
  }
}

}  // namespace
}  // namespace doridoraz
