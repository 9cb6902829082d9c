#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>

#include "testing/service_emulator/engine_relay_test_support.h"
#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

class EngineRelayRoomTest : public EngineRelayTest {
 protected:
  // Asks the service for the channel of a room as the library does; the answer envelope.
  static Json::Value requestRoom(Party& party, const std::string& roomId, const std::string& kind, size_t answers = 1) {
    Json::Value body(Json::objectValue);
    body["doridoRazType"] = kind;
    body["uuid"] = party.uuid;
    body["customRoomId"] = roomId;
    if (kind == "multiVideo") {
      body["mcuTemplateCode"] = "system_grid_a_1x1";
      body["mcuWidth"] = 368;
      body["mcuHeight"] = 640;
    }
    EXPECT_TRUE(party.client->publish(party.client->requestEnvelope("cs_get_channel_id", "vexo_biz", body)).ok());
    EXPECT_TRUE(party.client->waitFor("cs_get_channel_id", answers, true));
    const auto received = party.client->received("cs_get_channel_id", true);
    return received.size() >= answers ? received[answers - 1] : Json::Value();
  }

  static Json::Value roomBody(const std::string& kind) {
    Json::Value body(Json::objectValue);
    body["doridoRazType"] = kind;
    return body;
  }

  // Sends a business request of the room's member and waits for its answer (the count-th of its type).
  static Json::Value ask(Party& party, const std::string& type, Json::Value body, size_t count = 1) {
    body["uuid"] = party.uuid;
    EXPECT_TRUE(party.client->publish(party.client->requestEnvelope(type, "vexo_biz", std::move(body))).ok());
    EXPECT_TRUE(party.client->waitFor(type, count, true));
    const auto received = party.client->received(type, true);
    return received.size() >= count ? received[count - 1] : Json::Value();
  }

  static std::set<std::string> uuidsOf(const Json::Value& participants) {
    std::set<std::string> uuids;
    for (const Json::Value& participant : participants) {
      uuids.insert(text(participant, "uuid"));
    }
    return uuids;
  }
};

TEST_F(EngineRelayRoomTest, MembersOfAnAudioRoomMeetLeaveAndAreRemoved) {
  Party alice = signIn("alice");
  Party bob = signIn("bob");
  Party carol = signIn("carol");
  ASSERT_TRUE(alice.client && bob.client && carol.client);

  const Json::Value first = requestRoom(alice, "room-7", "multiAudio");
  EXPECT_EQ(200, first["responseCode"].asInt());
  const std::string channel = text(first["body"], "channelId");
  ASSERT_EQ(32u, channel.size());
  EXPECT_EQ(alice.uuid, text(first["body"], "uuid"));
  // Everyone asking for the same room gets the same channel; another room gets another.
  EXPECT_EQ(channel, text(requestRoom(bob, "room-7", "multiAudio")["body"], "channelId"));
  EXPECT_EQ(channel, text(requestRoom(carol, "room-7", "multiAudio")["body"], "channelId"));
  EXPECT_NE(channel, text(requestRoom(carol, "room-8", "multiAudio", 2)["body"], "channelId"));
  EXPECT_EQ(channel, emulator_->roomChannel("room-7").value_or(""));
  // A room without an id has no channel.
  const Json::Value refused = requestRoom(carol, "", "multiAudio", 3);
  EXPECT_EQ(400, refused["responseCode"].asInt());
  EXPECT_EQ(400, refused["body"]["causeCode"].asInt());

  // The join answer lists the members already there, as participants with their session ids.
  joinAndConnect(alice, channel, 1, roomBody("multiAudio"));
  const Json::Value aliceJoined = alice.envelopeOf("joinChannel")["body"];
  ASSERT_TRUE(aliceJoined["peerInfos"].isArray());
  EXPECT_EQ(0u, aliceJoined["peerInfos"].size());
  EXPECT_EQ("multiAudio", text(aliceJoined, "doridoRazType"));
  joinAndConnect(bob, channel, 1, roomBody("multiAudio"));
  const Json::Value bobJoined = bob.envelopeOf("joinChannel")["body"];
  ASSERT_EQ(1u, bobJoined["peerInfos"].size());
  EXPECT_EQ("alice", text(bobJoined["peerInfos"][0], "rtcId"));
  EXPECT_EQ(alice.uuid, text(bobJoined["peerInfos"][0], "uuid"));
  EXPECT_EQ(bob.uuid, text(alice.waitEngine("peerJoinedChannel")["data"]["userInfo"], "userId"));
  EXPECT_EQ(bob.uuid, text(alice.envelopeOf("peerJoinedChannel")["body"]["peerInfo"], "uuid"));
  joinAndConnect(carol, channel, 1, roomBody("multiAudio"));
  EXPECT_EQ((std::set<std::string>{alice.uuid, bob.uuid}),
            uuidsOf(carol.envelopeOf("joinChannel")["body"]["peerInfos"]));
  bob.waitEngine("peerJoinedChannel");

  // Alice removes carol: carol hears "kicked" naming her and alice, the others hear her leave.
  Json::Value removal(Json::objectValue);
  removal["participant"]["uuid"] = carol.uuid;
  removal["participant"]["rtcId"] = "carol";
  EXPECT_EQ(200, ask(alice, "cs_remove_participant", removal)["responseCode"].asInt());
  const Json::Value kicked = carol.waitEngine("kicked");
  EXPECT_EQ(carol.engineUserId, text(kicked["data"]["kickUserInfo"], "userId"));
  EXPECT_EQ(alice.engineUserId, text(kicked["data"]["callerUserInfo"], "userId"));
  EXPECT_EQ(channel, text(kicked["data"], "channelId"));
  EXPECT_EQ(carol.uuid, text(carol.envelopeOf("kicked")["body"], "uuid"));
  for (Party* other : {&alice, &bob}) {
    const Json::Value left = other->waitEngine("peerLeftChannel");
    EXPECT_EQ(carol.uuid, text(left["data"]["userInfo"], "userId"));
    EXPECT_NE(0, left["data"]["userStatus"].asInt());
  }
  EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), emulator_->channelMembers(channel));

  // A member the room does not have, a removal of oneself and a sender outside the room are refused.
  removal["participant"]["uuid"] = "no-such-member";
  const Json::Value unknown = ask(alice, "cs_remove_participant", removal, 2);
  EXPECT_EQ(404, unknown["responseCode"].asInt());
  EXPECT_EQ(404, unknown["body"]["causeCode"].asInt());
  removal["participant"]["uuid"] = alice.uuid;
  EXPECT_EQ(400, ask(alice, "cs_remove_participant", removal, 3)["responseCode"].asInt());
  removal["participant"]["uuid"] = bob.uuid;
  EXPECT_EQ(404, ask(carol, "cs_remove_participant", removal)["responseCode"].asInt());
  EXPECT_EQ(1u, bob.client->received("peerLeftChannel").size());

  // The removed member's own leave changes nothing more; the last one out closes the room.
  carol.send("leaveChannel", leaveData(carol, channel), roomBody("multiAudio"));
  carol.waitEngine("leaveChannel");
  bob.send("leaveChannel", leaveData(bob, channel), roomBody("multiAudio"));
  bob.waitEngine("leaveChannel");
  EXPECT_EQ(bob.uuid, text(alice.waitEngine("peerLeftChannel", 2)["data"]["userInfo"], "userId"));
  alice.send("leaveChannel", leaveData(alice, channel), roomBody("multiAudio"));
  alice.waitEngine("leaveChannel");
  EXPECT_FALSE(emulator_->roomChannel("room-7").has_value());
  EXPECT_EQ(0u, emulator_->channelCount());
}

TEST_F(EngineRelayRoomTest, AVideoRoomKeepsItsLayoutAndTakesItsMembersChanges) {
  Party alice = signIn("alice");
  Party bob = signIn("bob");
  ASSERT_TRUE(alice.client && bob.client);
  const std::string channel = text(requestRoom(alice, "studio", "multiVideo")["body"], "channelId");
  std::optional<RoomLayout> layout = emulator_->roomLayout("studio");
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ("system_grid_a_1x1", layout->templateCode);
  EXPECT_EQ(368, layout->width);
  EXPECT_EQ(640, layout->height);

  // Before joining, the layout cannot be changed.
  Json::Value templateBody = roomBody("multiVideo");
  templateBody["mcuTemplateCode"] = "system_grid_b_2x2";
  EXPECT_EQ(404, ask(alice, "cs_set_template", templateBody)["responseCode"].asInt());

  joinAndConnect(alice, channel, 1, roomBody("multiVideo"));
  joinAndConnect(bob, channel, 1, roomBody("multiVideo"));
  EXPECT_EQ(200, ask(alice, "cs_set_template", templateBody, 2)["responseCode"].asInt());
  Json::Value mainBody = roomBody("multiVideo");
  mainBody["mainParticipants"].append(bob.uuid);
  mainBody["mainParticipants"].append(alice.uuid);
  EXPECT_EQ(200, ask(bob, "cs_main_participants", mainBody)["responseCode"].asInt());
  layout = emulator_->roomLayout("studio");
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ("system_grid_b_2x2", layout->templateCode);
  EXPECT_EQ((std::vector<std::string>{bob.uuid, alice.uuid}), layout->mainParticipants);
  EXPECT_EQ(368, layout->width);
  // An empty template is refused and changes nothing.
  templateBody["mcuTemplateCode"] = "";
  EXPECT_EQ(400, ask(alice, "cs_set_template", templateBody, 3)["responseCode"].asInt());
  EXPECT_EQ("system_grid_b_2x2", emulator_->roomLayout("studio")->templateCode);
}

TEST_F(EngineRelayRoomTest, AnAudioRoomHasNoLayout) {
  Party alice = signIn("alice");
  ASSERT_TRUE(alice.client);
  const std::string channel = text(requestRoom(alice, "talk", "multiAudio")["body"], "channelId");
  joinAndConnect(alice, channel, 1, roomBody("multiAudio"));
  Json::Value templateBody = roomBody("multiAudio");
  templateBody["mcuTemplateCode"] = "system_grid_b_2x2";
  EXPECT_EQ(400, ask(alice, "cs_set_template", templateBody)["responseCode"].asInt());
  EXPECT_EQ(400, ask(alice, "cs_main_participants", roomBody("multiAudio"))["responseCode"].asInt());
  EXPECT_EQ("", emulator_->roomLayout("talk")->templateCode);
}

TEST_F(EngineRelayRoomTest, MediaSwitchesAndModesReachTheOtherMembers) {
  Party alice = signIn("alice");
  Party bob = signIn("bob");
  Party carol = signIn("carol");
  ASSERT_TRUE(alice.client && bob.client && carol.client);
  const std::string channel = text(requestRoom(alice, "room-9", "multiVideo")["body"], "channelId");
  for (Party* party : {&alice, &bob, &carol}) {
    joinAndConnect(*party, channel, 1, roomBody("multiVideo"));
  }

  // Alice switches bob's audio off: she hears the switch done, bob and carol hear it announced.
  Json::Value switchData(Json::objectValue);
  switchData["userInfo"] = alice.identity();
  switchData["channelId"] = channel;
  switchData["userId"] = bob.uuid;
  switchData["type"] = 0;
  switchData["enable"] = 0;
  alice.send("switchMedia", switchData, roomBody("multiVideo"));
  const Json::Value done = alice.waitEngine("switchMedia");
  EXPECT_EQ(bob.uuid, text(done["data"], "userId"));
  EXPECT_FALSE(done["data"]["enable"].asBool());
  for (Party* other : {&bob, &carol}) {
    const Json::Value announced = other->waitEngine("peerSwitchedMedia");
    EXPECT_EQ(bob.uuid, text(announced["data"], "userId"));
    EXPECT_EQ(0, announced["data"]["type"].asInt());
    EXPECT_FALSE(announced["data"]["enable"].asBool());
  }

  // Carol closes her camera: the others hear it with her engine id.
  Json::Value muteData(Json::objectValue);
  muteData["channelId"] = channel;
  muteData["userInfo"] = carol.identity();
  muteData["muteType"] = 2;
  muteData["mute"] = 1;
  carol.send("muteLocal", muteData, roomBody("multiVideo"));
  for (Party* other : {&alice, &bob}) {
    const Json::Value muted = other->waitEngine("peerMutedLocal");
    EXPECT_EQ(carol.engineUserId, text(muted["data"]["userInfo"], "userId"));
    EXPECT_EQ(2, muted["data"]["muteType"].asInt());
    EXPECT_TRUE(muted["data"]["mute"].asBool());
  }
  EXPECT_TRUE(carol.client->received("peerMutedLocal").empty());

  // A media mode goes to every other member of the room, each with its own session id.
  Json::Value mode(Json::objectValue);
  mode["mode"] = "audio";
  EXPECT_EQ(200, ask(bob, "cs_rtc_mode", mode)["responseCode"].asInt());
  for (Party* other : {&alice, &carol}) {
    ASSERT_TRUE(other->client->waitFor("cs_rtc_mode"));
    const Json::Value body = other->client->received("cs_rtc_mode").front()["body"];
    EXPECT_EQ("audio", text(body, "mode"));
    EXPECT_EQ(other->uuid, text(body, "uuid"));
  }
  EXPECT_TRUE(bob.client->received("cs_rtc_mode").empty());

  // A switch for a channel the sender is not in goes nowhere.
  switchData["channelId"] = "ffffffffffffffffffffffffffffffff";
  switchData["userInfo"] = bob.identity();
  bob.send("switchMedia", switchData, roomBody("multiVideo"));
  ASSERT_TRUE(bob.client->waitFor("switchMedia", 1, true));
  // The service handles bob's message before alice's next one: carol's next announcement is alice's.
  switchData["channelId"] = channel;
  switchData["userInfo"] = alice.identity();
  switchData["enable"] = 1;
  alice.send("switchMedia", switchData, roomBody("multiVideo"));
  EXPECT_TRUE(carol.waitEngine("peerSwitchedMedia", 2)["data"]["enable"].asBool());
  EXPECT_EQ(2u, carol.client->received("peerSwitchedMedia").size());
  EXPECT_TRUE(bob.client->received("switchMedia").empty());
}

TEST_F(EngineRelayRoomTest, AVideoCallCarriesVideoAndThePeersCameraSwitches) {
  Party alice = signIn("alice");
  Party bob = signIn("bob");
  ASSERT_TRUE(alice.client && bob.client);
  const std::string channel = "00000000000000000000000000000abc";
  Json::Value videoCall = roomBody("video2video");
  Json::Value join = joinData(alice, channel);
  join["channelConfig"]["allowVideo"] = 1;
  alice.send("joinChannel", join, videoCall);
  alice.waitEngine("joinChannel");
  EXPECT_FALSE(alice.envelopeOf("joinChannel")["body"].isMember("peerInfos"));
  alice.send("sdpCandidate", offerData(alice, channel, true), videoCall);
  alice.waitEngine("sdpCandidate");
  Json::Value call = callData(alice, channel, {"bob"});
  call["channelConfig"]["allowVideo"] = 1;
  alice.send("call", call, videoCall);
  const Json::Value called = bob.waitEngine("called");
  EXPECT_TRUE(called["data"]["channelConfig"]["allowVideo"].asBool());
  EXPECT_EQ("video2video", text(bob.envelopeOf("called")["body"], "doridoRazType"));
  bob.send("answer", answerData(bob, called, 1, ""), videoCall);
  alice.waitEngine("answered");
  joinAndConnect(bob, channel, 1, videoCall);

  // Bob closes and opens his camera: alice hears both, in order.
  Json::Value muteData(Json::objectValue);
  muteData["channelId"] = channel;
  muteData["userInfo"] = bob.identity();
  muteData["muteType"] = 2;
  for (int mute : {1, 0}) {
    muteData["mute"] = mute;
    bob.send("muteLocal", muteData, videoCall);
  }
  EXPECT_TRUE(alice.waitEngine("peerMutedLocal", 1)["data"]["mute"].asBool());
  EXPECT_FALSE(alice.waitEngine("peerMutedLocal", 2)["data"]["mute"].asBool());
  EXPECT_EQ(bob.engineUserId, text(alice.engine("peerMutedLocal")[0]["data"]["userInfo"], "userId"));
  EXPECT_EQ(alice.uuid, text(alice.envelopeOf("peerMutedLocal")["body"], "uuid"));
}

// The service's clock is the steady clock moved on by the test, so that registrations grow old without the test
// waiting for them; the service looks for members that stopped answering every 20 ms of real time.
class EngineRelayPresenceTest : public EngineRelayRoomTest {
 protected:
  void SetUp() override {
    ServiceEmulatorOptions options;
    options.steadyClock = [this] { return std::chrono::steady_clock::now() + std::chrono::seconds(skipped_.load()); };
    options.presenceCheckInterval = std::chrono::milliseconds(20);
    auto started = startQuietEmulator(options);
    ASSERT_TRUE(started.ok()) << started.result().message();
    emulator_ = std::move(started.value());
  }
  // The emulator reads the clock above on its own thread: it goes first.
  void TearDown() override { emulator_.reset(); }

  void skip(std::chrono::seconds seconds) { skipped_ += seconds.count(); }
  // The party's heartbeat: it registers again and waits for the count-th answer.
  static void registerAgain(Party& party, size_t count) {
    EXPECT_TRUE(party.client->publish(party.client->requestEnvelope("cs_register", "vexo_biz")).ok());
    EXPECT_TRUE(party.client->waitFor("cs_register", count, true));
  }

  std::atomic<int64_t> skipped_{0};
};

// A member whose client stops registering (its process died) is dropped once its registration is older than the
// library's heartbeat allows (90 s), even when the same user has signed in again from another process: the others
// hear it leave, a newcomer does not meet it, and a room whose members all stopped answering is gone. Members who
// keep registering stay.
TEST_F(EngineRelayPresenceTest, AMemberWhoseClientStopsAnsweringIsDroppedAndTheOthersHearItLeave) {
  Party alice = signIn("alice");
  Party bob = signIn("bob");
  Party carol = signIn("carol");
  ASSERT_TRUE(alice.client && bob.client && carol.client);
  const std::string channel = text(requestRoom(alice, "room-9", "multiAudio")["body"], "channelId");
  ASSERT_FALSE(channel.empty());
  for (Party* party : {&alice, &bob, &carol}) {
    joinAndConnect(*party, channel, 1, roomBody("multiAudio"));
  }

  skip(std::chrono::seconds(60));
  registerAgain(alice, 2);
  registerAgain(bob, 2);
  Party carolAgain = signIn("carol");  // her new process; her old client stays silent
  ASSERT_TRUE(carolAgain.client);
  EXPECT_EQ((std::vector<std::string>{"alice", "bob", "carol"}), emulator_->channelMembers(channel));

  skip(std::chrono::seconds(31));
  for (Party* party : {&alice, &bob}) {
    const Json::Value left = party->waitEngine("peerLeftChannel");
    EXPECT_EQ(carol.engineUserId, text(left["data"]["userInfo"], "userId"));
    EXPECT_EQ(5, left["data"]["userStatus"].asInt());
    EXPECT_EQ(1u, party->engine("peerLeftChannel").size());
  }
  EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), emulator_->channelMembers(channel));

  Party dave = signIn("dave");
  ASSERT_TRUE(dave.client);
  EXPECT_EQ(channel, text(requestRoom(dave, "room-9", "multiAudio")["body"], "channelId"));
  joinAndConnect(dave, channel, 1, roomBody("multiAudio"));
  EXPECT_EQ((std::set<std::string>{alice.uuid, bob.uuid}),
            uuidsOf(dave.envelopeOf("joinChannel")["body"]["peerInfos"]));

  skip(std::chrono::seconds(91));
  EXPECT_TRUE(waitUntilHolds([&] { return !emulator_->roomChannel("room-9"); }));
  EXPECT_EQ(0u, emulator_->channelCount());
}

}  // namespace
}  // namespace doridoraz
