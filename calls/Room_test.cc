/*
 * Checks, through an audio room, what the shared Room base does: the action handler's reports, the
 * lookup of the member an operation addresses, the member list by state, the engine and server
 * requests, and the bookkeeping of members joining and leaving. RoomBaseTest gives the room a
 * delegate whose callbacks append one line per event, naming the event, whether it came for
 * another room, and whether it ran on the main thread. Each test drives the room, runs the queued
 * work with env_.runUntilIdle, and then compares the recorded events, log lines, engine calls or
 * published messages. Reports are only queued, so nothing is recorded before the queue runs.
 * RoomMemberTest calls isSameMember directly.
 */
#include "calls/Room.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/AudioRoom.h"
#include "platform/dispatch.h"
#include "testing/calls/room_test_support.h"
#include "testing/json_literal.h"

namespace doridoraz::roomtest {
namespace {

using Strings = std::vector<std::string>;

// Sets only user id, uuid, number and the telephone flag; every other field keeps Participant's
// default. The expected lists below build their members the same way, so equality compares just
// these fields.
Participant member(const std::string& rtcId, const std::string& uuid, const std::string& phone = "",
                   bool isPstn = false) {
  Participant participant;
  participant.rtcId = rtcId;
  participant.uuid = uuid;
  participant.phoneNumber = phone;
  participant.isPstn = isPstn;
  return participant;
}

// The form that the recorded mute flags and the main= suffix take.
std::string flag(bool value) { return value ? "1" : "0"; }

// What the base room reports, through an audio room, with a delegate that records each event it receives as
// "<event> ... main=<0|1>".
class RoomBaseTest : public RoomTest {
 protected:
  // CH-9 is the channel that the engine calls carry, as in switchMedia(CH-9,...). Only the
  // delegate members that the tests observe are set; the rest stay empty, which the room treats as
  // not implemented.
  RoomBaseTest() {
    room_->setChannelId("CH-9");
    delegate_->onPlayModeChanged_withMode = [this](const std::shared_ptr<Room>& room, int64_t mode) {
      record(room, "playMode " + std::to_string(mode));
    };
    delegate_->onParticipantMuted_withParticipant_withMuted = [this](const std::shared_ptr<Room>& room,
                                                                    const std::optional<Participant>& participant,
                                                                    bool muted) {
      record(room, "muted " + (participant ? participant->uuid : "none") + " " + flag(muted));
    };
    delegate_->onParticipantOperationFailed_withParticipant_withOperationType_withCode_withErrorString =
        [this](const std::shared_ptr<Room>& room, const std::optional<Participant>& participant, int64_t type,
               int64_t code, const std::string& text) {
          record(room, "failed " + (participant ? participant->uuid : "none") + " " + std::to_string(type) + " " +
                           std::to_string(code) + " " + text);
        };
    delegate_->onParticipantJoin_withParticipant = [this](const std::shared_ptr<Room>& room, const Participant& p) {
      record(room, "join " + p.rtcId);
    };
    delegate_->onParticipantLeave_withParticipant = [this](const std::shared_ptr<Room>& room, const Participant& p) {
      record(room, "leave " + p.rtcId);
    };
    // The room holds the delegate weakly; the fixture's delegate_ keeps this one alive for the
    // whole test.
    room_->setDelegate(delegate_);
  }

  // The room argument is compared by pointer, so a report that names any other room object is
  // marked "(another room)". isMainThread is read when the callback runs, so main=1 shows the
  // report ran on the main queue.
  void record(const std::shared_ptr<Room>& room, const std::string& event) {
    events_.push_back(event + (room == room_ ? "" : " (another room)") + " main=" + flag(isMainThread()));
  }

  // Its room id, room-1, appears in the join and leave log lines checked below.
  std::shared_ptr<AudioRoom> room_ = makeAudioRoom("room-1");
  std::shared_ptr<AudioRoomDelegate> delegate_ = std::make_shared<AudioRoomDelegate>();
  Strings events_;
};

// Each case sets play mode 3 before the call and 2 after it. Case 1 expecting "playMode 2"
// therefore shows the mode is read when the queued report runs. States 0, 4 and -1 fall outside 1
// to 3, so they produce neither an event nor a log line.
TEST_F(RoomBaseTest, ActionHandlerReportsTheNamedEventOnTheMainQueue) {
  struct Case {
    int64_t actionState;
    Strings debugLines;
    Strings events;
  };
  // Trace of case 3: operation type 3 (set below), code 3000404 and the message pass through
  // unchanged, giving "failed U-2 3 3000404 not a member main=1" with no debug line.
  const Case kCases[] = {
      {1, {"多方，音频路由变更"}, {"playMode 2 main=1"}},
      {2, {"有人被禁言或取消禁言！"}, {"muted U-2 1 main=1"}},
      {3, {}, {"failed U-2 3 3000404 not a member main=1"}},
      {0, {}, {}},
      {4, {}, {}},
      {-1, {}, {}},
  };
  Participant target = member("bob", "U-2");
  target.isMute = true;
  room_->setMultiOperationType(Room::kOperationRemoveParticipant);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.actionState);
    events_.clear();
    // Only lines logged after this index count, so lines left by earlier cases are not compared.
    const size_t linesBefore = logLines().size();
    room_->setMultiAudioPlayMode(3);
    room_->setRoomActionState(c.actionState);
    room_->handleRoomActionStateWithErrorCode_errorMessage_withParticipant(3000404, "not a member", target);
    // The play mode is read when the main queue runs the report.
    room_->setMultiAudioPlayMode(2);
    EXPECT_EQ(Strings{}, events_);
    env_.runUntilIdle();
    EXPECT_EQ(c.events, events_);
    Strings lines;
    for (size_t i = linesBefore; i < logLines().size(); ++i) {
      lines.push_back(logLines()[i].level + " " + logLines()[i].message);
    }
    Strings expected;
    for (const std::string& line : c.debugLines) {
      expected.push_back("debug " + line);
    }
    EXPECT_EQ(expected, lines);
  }
}

// Three reports are queued under three delegates. The first delegate is held by nothing else and
// expires at once. By the time the queue runs, silent is set again, so every report finds a
// delegate that implements nothing. That includes the one queued while delegate_ was set, and
// events_ stays empty.
TEST_F(RoomBaseTest, DelegateIsHeldWeaklyAndNeedNotImplementAnything) {
  room_->setRoomActionState(Room::kActionParticipantMuted);
  room_->setDelegate(std::make_shared<AudioRoomDelegate>());  // implements nothing, and is dropped at once
  room_->handleRoomActionStateWithErrorCode_errorMessage_withParticipant(0, "", member("bob", "U-2"));
  auto silent = std::make_shared<AudioRoomDelegate>();
  room_->setDelegate(silent);
  room_->handleRoomActionStateWithErrorCode_errorMessage_withParticipant(0, "", member("bob", "U-2"));
  // The recording delegate, set and then released before the report runs.
  room_->setDelegate(delegate_);
  room_->handleRoomActionStateWithErrorCode_errorMessage_withParticipant(0, "", member("bob", "U-2"));
  room_->setDelegate(silent);
  env_.runUntilIdle();
  EXPECT_EQ(Strings{}, events_);
}

TEST_F(RoomBaseTest, OperationsAddressTheMemberTheParticipantNames) {
  struct Case {
    const char* name;
    std::optional<Participant> participant;
    std::optional<std::string> foundUuid;
  };
  // Bob appears twice (U-B first) to show the first match wins. U-NOID has an empty user id, to
  // show that an empty id matches nothing. The telephone party is found only by its number.
  room_->setParticipantsArray(std::vector<Participant>{
      member("", "U-NOID"), member("bob", "U-B"), member("", "U-P", "13800000000", true), member("bob", "U-B2")});
  // The fourth case carries user id bob but is a telephone party with no number, so the search
  // goes by number and finds nothing, although bob is a member.
  const Case kCases[] = {
      {"a uuid is enough, member or not", member("zed", "U-Z"), "U-Z"},
      {"user id, first match", member("bob", ""), "U-B"},
      {"telephone party by number", member("", "", "13800000000", true), "U-P"},
      {"telephone party is not looked up by user id", member("bob", "", "", true), std::nullopt},
      {"unknown user id", member("carol", ""), std::nullopt},
      {"no user id matches no member without one", member("", ""), std::nullopt},
      {"no participant", std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<Participant> found = room_->verifyUuidWithParticipant(c.participant);
    EXPECT_EQ(c.foundUuid, found ? std::optional<std::string>(found->uuid) : std::nullopt);
  }
  // With no member list at all, even a known user id finds nothing.
  room_->setParticipantsArray(std::nullopt);
  EXPECT_FALSE(room_->verifyUuidWithParticipant(member("bob", "")));
}

// Only state 3 lists the members; the comparison expects the same two members in the same order.
TEST_F(RoomBaseTest, MembersAreListedOnlyInConversation) {
  const std::vector<Participant> members = {member("alice", "U-A"), member("bob", "U-B")};
  room_->setParticipantsArray(members);
  for (int64_t state : {Room::kStateNew, Room::kStateConnectingSignaling, Room::kStateMediaNegotiation}) {
    room_->setMultiRoomState(state);
    EXPECT_FALSE(room_->getRoomParticipants()) << state;
  }
  room_->setMultiRoomState(Room::kStateInConversation);
  EXPECT_EQ(members, room_->getRoomParticipants());
  room_->setMultiRoomState(Room::kStateDestroyed);
  EXPECT_FALSE(room_->getRoomParticipants());
  // State 4 is final.
  room_->setMultiRoomState(Room::kStateInConversation);
  EXPECT_EQ(Room::kStateDestroyed, room_->multiRoomState());
  EXPECT_FALSE(room_->getRoomParticipants());
}

// In the engine call, the last argument is 0 for mute and 1 for unMute, after the channel CH-9 and
// the member's uuid. The two calls without a participant reach no engine call and log one error
// each.
TEST_F(RoomBaseTest, MuteAndUnmuteAskTheEngineToSwitchTheMembersAudio) {
  const Participant bob = member("bob", "U-B");
  room_->setParticipantsArray(std::vector<Participant>{bob});
  room_->mute(bob);
  room_->unMute(bob);
  room_->mute(std::nullopt);
  room_->unMute(std::nullopt);
  EXPECT_EQ((Strings{"switchMedia(CH-9,U-B,0,0)", "switchMedia(CH-9,U-B,0,1)"}), engineCallsNamed({"switchMedia"}));
  EXPECT_EQ(1u, countLogged("error", "参与者为空，无法禁言！"));
  EXPECT_EQ(1u, countLogged("error", "参与者为空，无法取消禁言！"));
  // The member's mark changes only when the engine reports the switch.
  EXPECT_FALSE((*room_->participantsArray())[0].isMute);
  env_.runUntilIdle();
  EXPECT_EQ(Strings{}, events_);
}

// The invitation gets a new 36-character uuid rather than the party's own. callPstn receives the
// channel, the number, the shown number and that uuid, with the last field empty.
TEST_F(RoomBaseTest, InvitedTelephonePartyGetsAFreshUuid) {
  Participant phone = member("", "OLD-UUID", "13800000000", true);
  phone.showNumber = "01088880000";
  room_->addParticipant(phone);
  const std::optional<Participant> invited = room_->addedCalleeInfo();
  ASSERT_TRUE(invited);
  EXPECT_NE("OLD-UUID", invited->uuid);
  EXPECT_EQ(36u, invited->uuid.size());
  EXPECT_EQ("13800000000", invited->phoneNumber);
  EXPECT_EQ(Strings{"callPstn(CH-9,13800000000,01088880000," + invited->uuid + ",)"}, engineCallsNamed({"callPstn"}));

  // A missing participant changes nothing: there is no second engine call, and the invited party
  // stays as it was.
  room_->addParticipant(std::nullopt);
  EXPECT_EQ(1u, countLogged("error", "参与者为空，无法邀请！"));
  EXPECT_EQ(1u, engineCallsNamed({"callPstn"}).size());
  EXPECT_EQ(invited, room_->addedCalleeInfo());
}

// Bob's custom id exists only in the list entry, not in the removal's argument. Its presence in
// the stored record shows that the record is the member found in the list.
TEST_F(RoomBaseTest, RemovalOfAMemberGoesToTheServerAndAnUnknownOneIsOnlyLogged) {
  Participant bob = member("bob", "U-B");
  bob.customId = "c-bob";
  room_->setParticipantsArray(std::vector<Participant>{bob});

  // Both the unknown user id and the missing participant find no member, so each logs the error
  // and nothing is published.
  room_->removeParticipant(member("carol", ""));
  room_->removeParticipant(std::nullopt);
  env_.runUntilIdle();
  EXPECT_EQ(2u, countLogged("error", "参与者组成不合法，没有移除权限！"));
  EXPECT_TRUE(publishedOfType("cs_remove_participant").empty());

  room_->removeParticipant(member("bob", ""));
  env_.runUntilIdle();
  const auto sent = publishedOfType("cs_remove_participant");
  ASSERT_EQ(1u, sent.size());
  const Json::Value record = parseJsonLiteral(R"({"isPstn": false, "rtcId": "bob", "customId": "c-bob",
      "phoneNumber": "", "showNumber": "", "uuid": "U-B"})");
  // The server is told the member's uuid; the whole record stays with the service core.
  EXPECT_EQ(parseJsonLiteral(R"({"uuid": "U-B"})"), sent[0]["body"]["participant"]);
  // The body's uuid is the room's session id; the member is named only inside body.participant.
  EXPECT_EQ(room_->sid(), sent[0]["body"]["uuid"].asString());
  EXPECT_EQ("vexo_biz", sent[0]["topic"].asString());
  EXPECT_EQ("conf/p2p/server-1", sessions_.last()->publishes().back().topic);
  // Kept for a refusal, and the member stays until the engine says it left.
  EXPECT_EQ(record, toolHost_->storedRequests()[sent[0]["requestId"].asString()]);
  EXPECT_EQ(1u, room_->participantsArray()->size());
}

// A room that has ended, or that a newer conversation has followed, no longer owns the engine kit's channel or the
// service's answers: its member operations are only logged.
TEST_F(RoomBaseTest, MemberOperationsOfAStaleRoomReachNothing) {
  // Every operation is tried on each kind of staleness, each time on a new room with channel CH-2
  // and bob as a member. The expected warning is the same for both kinds. addedCalleeInfo staying
  // absent shows the ignored invitation recorded no party.
  const Participant bob = member("bob", "U-B");
  struct Case {
    const char* name;
    std::function<void(AudioRoom&)> operate;
    std::string warning;
  };
  const Case kCases[] = {
      {"mute", [&](AudioRoom& room) { room.mute(bob); }, "AudioRoom mute(): the room has ended, ignored"},
      {"unmute", [&](AudioRoom& room) { room.unMute(bob); }, "AudioRoom unMute(): the room has ended, ignored"},
      {"invitation", [](AudioRoom& room) { room.addParticipant(member("", "", "13800000000", true)); },
       "AudioRoom addParticipant(): the room has ended, ignored"},
      {"removal", [&](AudioRoom& room) { room.removeParticipant(bob); },
       "AudioRoom removeParticipant(): the room has ended, ignored"},
      {"channel request", [](AudioRoom& room) { room.requestChannelIdFromServer(); },
       "AudioRoom requestChannelIdFromServer(): the room has ended, ignored"},
  };
  for (Staleness staleness : kStalenesses) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", " + nameOf(staleness));
      auto room = makeAudioRoom("room-2");
      room->setChannelId("CH-2");
      room->setParticipantsArray(std::vector<Participant>{bob});
      makeStale(*room, staleness);
      expectIgnored([&] { c.operate(*room); }, c.warning);
      EXPECT_FALSE(room->addedCalleeInfo());
    }
  }
}

// Bob joins while the room is in state 2, so he is listed but the host never hears of him joining.
// Later his leave is still reported, because by then the room is in conversation. The leave of an
// unknown uuid produces nothing.
TEST_F(RoomBaseTest, MembersJoiningAndLeavingReachTheHostOnlyInConversation) {
  room_->setParticipantsArray(std::nullopt);
  room_->setMultiRoomState(Room::kStateMediaNegotiation);
  room_->participantDidJoin(member("bob", "U-B"));
  env_.runUntilIdle();
  EXPECT_EQ(Strings{}, events_);

  room_->setMultiRoomState(Room::kStateInConversation);
  room_->participantDidJoin(member("carol", "U-C"));
  room_->participantDidLeave("U-B");
  room_->participantDidLeave("U-NOBODY");
  EXPECT_EQ(Strings{}, events_);
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"join carol main=1", "leave bob main=1"}), events_);
  EXPECT_EQ((std::vector<Participant>{member("carol", "U-C")}), room_->participantsArray());
  EXPECT_EQ(1u, countLogged("info", "onParticipantJoin，person.id = carol, roomId = room-1"));
  EXPECT_EQ(1u, countLogged("info", "onParticipantLeave，person.id = bob, roomId = room-1"));

  // Once the room has ended the list is still kept, but the host hears nothing more.
  events_.clear();
  room_->setMultiRoomState(Room::kStateDestroyed);
  room_->participantDidLeave("U-C");
  env_.runUntilIdle();
  EXPECT_EQ(Strings{}, events_);
  // Removing the last member leaves an empty list, not an absent one.
  EXPECT_EQ(std::vector<Participant>{}, room_->participantsArray());
}

// A member who joins again, in a new session after their process died or in the same one, replaces their entry in
// its place: the room lists each member once, and the host hears the old entry leave before the new one joins. A
// later leave of the replaced session finds nothing; a full room still takes a member who comes back.
TEST_F(RoomBaseTest, AMemberWhoJoinsAgainReplacesTheirEntry) {
  // Bob rejoins under U-B2 and takes U-B1's first place, ahead of carol. The host hears the leave
  // before the join.
  room_->setParticipantsArray(std::vector<Participant>{member("bob", "U-B1"), member("carol", "U-C")});
  room_->setMultiRoomState(Room::kStateInConversation);
  room_->participantDidJoin(member("bob", "U-B2"));
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"leave bob main=1", "join bob main=1"}), events_);
  EXPECT_EQ((std::vector<Participant>{member("bob", "U-B2"), member("carol", "U-C")}), room_->participantsArray());

  events_.clear();
  // A join repeating the same session also counts as a rejoin, giving leave then join. The later
  // leave of U-B1 matches no uuid and adds nothing.
  room_->participantDidJoin(member("bob", "U-B2"));
  room_->participantDidLeave("U-B1");
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"leave bob main=1", "join bob main=1"}), events_);
  EXPECT_EQ((std::vector<Participant>{member("bob", "U-B2"), member("carol", "U-C")}), room_->participantsArray());

  // kMaxRoomMembers - 1 other users plus bob, last, fill the room exactly. Bob's rejoin as U-B3
  // still replaces his entry, because a replacement does not grow the list.
  std::vector<Participant> full;
  for (size_t n = 1; n < kMaxRoomMembers; ++n) {
    full.push_back(member("user-" + std::to_string(n), "U-" + std::to_string(n)));
  }
  full.push_back(member("bob", "U-B2"));
  room_->setParticipantsArray(std::move(full));
  events_.clear();
  room_->participantDidJoin(member("bob", "U-B3"));
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"leave bob main=1", "join bob main=1"}), events_);
  ASSERT_EQ(kMaxRoomMembers, room_->participantsArray()->size());
  EXPECT_EQ("U-B3", room_->participantsArray()->back().uuid);
}

// One member: the same session, or the same user in another one (by user id, else custom id; a telephone party by
// its number). Empty texts say nothing.
TEST(RoomMemberTest, OneMemberIsTheSameSessionOrTheSameUser) {
  // Has a custom id and uuid but no user id, so isSameMember falls back to the custom id.
  auto custom = [](const std::string& customId, const std::string& uuid) {
    Participant participant = member("", uuid);
    participant.customId = customId;
    return participant;
  };
  struct Case {
    const char* name;
    Participant a;
    Participant b;
    bool same;
  };
  // In "custom id against user id", the left side has no user id, so its custom id bob is compared
  // with the other's user id bob and they match. In "number against a user", the right side is not
  // a telephone party, so the shared 10086 does not make them one member.
  const Case kCases[] = {
      {"same session", member("bob", "U-1"), member("", "U-1"), true},
      {"same user, new session", member("bob", "U-1"), member("bob", "U-2"), true},
      {"other user", member("bob", "U-1"), member("carol", "U-2"), false},
      {"same custom id", custom("c-bob", "U-1"), custom("c-bob", "U-2"), true},
      {"custom id against user id", custom("bob", "U-1"), member("bob", "U-2"), true},
      {"no ids", member("", "U-1"), member("", "U-2"), false},
      {"no uuids, no ids", member("", ""), member("", ""), false},
      {"same number", member("", "U-1", "10086", true), member("", "U-2", "10086", true), true},
      {"other number", member("", "U-1", "10086", true), member("", "U-2", "10010", true), false},
      {"number against a user", member("", "U-1", "10086", true), member("10086", "U-2", "10086"), false},
      {"no numbers", member("", "U-1", "", true), member("", "U-2", "", true), false},
  };
  // Both argument orders are checked, so the relation must be symmetric.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.same, Room::isSameMember(c.a, c.b));
    EXPECT_EQ(c.same, Room::isSameMember(c.b, c.a));
  }
}

// A room holds no more members than the engine keeps users of a channel: one joining past them is dropped, and the
// host does not hear of it.
TEST_F(RoomBaseTest, AMemberJoiningAFullRoomIsDropped) {
  // All of these share user id "user", which neither newcomer has, so neither join counts as a
  // rejoin and the cap applies. "last" brings the list to exactly kMaxRoomMembers, and "late" is
  // dropped.
  std::vector<Participant> members;
  for (size_t n = 1; n < kMaxRoomMembers; ++n) {
    members.push_back(member("user", "U-" + std::to_string(n)));
  }
  room_->setParticipantsArray(std::move(members));
  room_->setMultiRoomState(Room::kStateInConversation);
  room_->participantDidJoin(member("last", "U-LAST"));
  room_->participantDidJoin(member("late", "U-LATE"));
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"join last main=1"}, events_);
  ASSERT_EQ(kMaxRoomMembers, room_->participantsArray()->size());
  EXPECT_EQ("U-LAST", room_->participantsArray()->back().uuid);
  // The warning carries the number of members the room already held when it refused the join.
  EXPECT_EQ(1u, countLogged("warn", "onParticipantJoin dropped: the room holds 4096 members already"));
}

// The log lines name a member by its user id, and one that has none (a custom account) by its custom id.
TEST_F(RoomBaseTest, MembersJoiningAndLeavingAreLoggedByUserIdElseCustomId) {
  struct Case {
    std::string rtcId;
    std::string customId;
    std::string logged;
  };
  // A user id wins over a custom id; the custom id is used only without one. With neither, the
  // name logged is empty.
  const Case kCases[] = {{"bob", "", "bob"}, {"carol", "c-carol", "carol"}, {"", "c-dave", "c-dave"}, {"", "", ""}};
  room_->setMultiRoomState(Room::kStateInConversation);
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rtcId + "|" + c.customId);
    // Each case uses a new uuid and leaves before the next one joins, so no join replaces an
    // earlier entry. A count of exactly one confirms that each case logged its own name.
    Participant joining = member(c.rtcId, "U-" + std::to_string(++index));
    joining.customId = c.customId;
    room_->participantDidJoin(joining);
    room_->participantDidLeave(joining.uuid);
    env_.runUntilIdle();
    EXPECT_EQ(1u, countLogged("info", "onParticipantJoin，person.id = " + c.logged + ", roomId = room-1"));
    EXPECT_EQ(1u, countLogged("info", "onParticipantLeave，person.id = " + c.logged + ", roomId = room-1"));
  }
}

}  // namespace
}  // namespace doridoraz::roomtest
