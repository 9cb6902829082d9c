/*
 * Drives the room event handlers against audio and video rooms built by the RoomTest fixture,
 * checking member lists, room states, what the delegate records and the view tree of the mixed
 * layout. Delegate calls arrive from posted tasks, so the tests run env_.runUntilIdle() before
 * reading events_; some tests also count log lines or heap allocations. The cases cover the layout
 * arithmetic, window replacement, the camera placeholder, mute switches, speaker lookup, the
 * bounds of the announced-peer store, joining, a refused removal and an ended room.
 */
#include "service/room_events.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/AudioRoom.h"
#include "calls/VideoRenderView.h"
#include "calls/VideoRoom.h"
#include "platform/image_view.h"
#include "testing/calls/room_test_support.h"
#include "testing/counted_allocations.h"

namespace doridoraz::roomtest {
namespace {

using Strings = std::vector<std::string>;

// Only rtcId and uuid are set; every other field keeps Participant's default, so two members
// differ only in these two texts.
Participant member(const std::string& rtcId, const std::string& uuid) {
  Participant participant;
  participant.rtcId = rtcId;
  participant.uuid = uuid;
  return participant;
}

// The service core's handling of a room's events, on rooms made as the service core makes them, with a delegate
// that records what the host hears.
class RoomEventsTest : public RoomTest {
 protected:
  // A template so the same recorders fit both AudioRoomDelegate and VideoRoomDelegate; each
  // callback appends one line to events_, such as "muted U-CAROL 1" or "failed U-BOB 3 3000404 …",
  // with "none" when no participant came along.
  template <typename Delegate>
  void watch(const std::shared_ptr<Delegate>& delegate) {
    delegate->onParticipantMuted_withParticipant_withMuted =
        [this](const std::shared_ptr<Room>&, const std::optional<Participant>& participant, bool muted) {
          events_.push_back("muted " + (participant ? participant->uuid : "none") + (muted ? " 1" : " 0"));
        };
    delegate->onParticipantOperationFailed_withParticipant_withOperationType_withCode_withErrorString =
        [this](const std::shared_ptr<Room>&, const std::optional<Participant>& participant, int64_t type, int64_t code,
               const std::string& text) {
          events_.push_back("failed " + (participant ? participant->uuid : "none") + " " + std::to_string(type) + " " +
                            std::to_string(code) + " " + text);
        };
    delegate->onParticipantJoin_withParticipant = [this](const std::shared_ptr<Room>&, const Participant& p) {
      events_.push_back("join " + p.rtcId);
    };
  }

  // Gives each member's uuid, with "(muted)" appended when isMute is set, in list order; a room
  // whose participantsArray is none yields an empty list, so tests can compare whole member lists.
  static Strings uuidsOf(const Room& room) {
    Strings uuids;
    for (const Participant& participant : room.participantsArray().value_or(std::vector<Participant>{})) {
      uuids.push_back(participant.uuid + (participant.isMute ? "(muted)" : ""));
    }
    return uuids;
  }

  // What the host heard, in the order the posted delegate calls ran.
  Strings events_;
};

// Worked numbers for the first row: a 360x640 view over a 720x1280 video scales by 0.5, so
// 100,200,360,640 becomes 50,100,180,320. The wider 400x640 view still shows a 360-wide picture,
// leaving (400 - 360) / 2 = 20 points on each side, so x becomes 70; the taller 360x700 view
// leaves (700 - 640) / 2 = 30 above, so y becomes 30.
TEST_F(RoomEventsTest, LayoutWindowsScaleTheMixedVideoIntoTheBackgroundViewPastItsBars) {
  struct Case {
    double viewWidth, viewHeight;                    // the background view
    double mixedWidth, mixedHeight;                  // the room's mixed video, which sets the bars
    int32_t x, y, width, height, bgWidth, bgHeight;  // the event
    std::optional<Rect> window;
  };
  // The last two rows keep a valid rectangle but give the mixed video a zero width or a negative
  // height, which yields no frame.
  const Case kCases[] = {
      // Half size, no bars.
      {360, 640, 720, 1280, 100, 200, 360, 640, 720, 1280, makeRect(50, 100, 180, 320)},
      // A wider view: the picture is centred between 20-point bars.
      {400, 640, 720, 1280, 100, 200, 360, 640, 720, 1280, makeRect(70, 100, 180, 320)},
      // A taller view: bars above and below.
      {360, 700, 720, 1280, 0, 0, 720, 1280, 720, 1280, makeRect(0, 30, 360, 640)},
      // A mixed video without a size places no window.
      {360, 640, 720, 1280, 1, 2, 3, 4, 0, 1280, std::nullopt},
      {360, 640, 720, 1280, 1, 2, 3, 4, 720, -5, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.viewWidth) + "x" + std::to_string(c.viewHeight) + " bg " + std::to_string(c.bgWidth) +
                 "x" + std::to_string(c.bgHeight));
    // The room's mixed size goes to makeVideoRoom and the event carries its own bgWidth x
    // bgHeight; in every row that expects a frame the two agree.
    auto room = makeVideoRoom("room-1", c.mixedWidth, c.mixedHeight);
    auto background = VideoRenderView::initBackgroundRenderViewWithFrame(makeRect(0, 0, c.viewWidth, c.viewHeight));
    EXPECT_EQ(c.window, mixedLayoutWindowFrame(*background, c.x, c.y, c.width, c.height, c.bgWidth, c.bgHeight));
  }
}

// At the 0.5 scale of a 360x640 view over 720x1280, the second own window 0,640,360,640 lands at
// 0,320,180,320; bob's window and then carol's share the peer tag, so only carol's 180,0,180,320
// remains.
TEST_F(RoomEventsTest, OwnAndPeerWindowsAreReplacedAndCarryTheirViews) {
  auto room = makeVideoRoom("room-1", 720, 1280);
  auto background = VideoRenderView::initBackgroundRenderViewWithFrame(makeRect(0, 0, 360, 640));
  // The windows are placed in the room's background view, so this view must be it; without one
  // placeMixedLayoutWindow places nothing.
  ASSERT_EQ(background, room->bgVideoRenderView());
  const std::string self = room->mySelf()->uuid;
  // Bob's host view starts at 30,40, so the test can see that moving into a window puts its origin
  // at 0,0 while its 90x160 size stays.
  auto hostView = std::make_shared<View>(makeRect(30, 40, 90, 160));
  room->addSubTemplateView_withParticipant(hostView, member("bob", "U-BOB"));

  // Two own windows in a row: the second replaces the first instead of adding one, as the subview
  // count below checks.
  placeMixedLayoutWindow(*room, self, 0, 0, 720, 640, 720, 1280);
  placeMixedLayoutWindow(*room, self, 0, 640, 360, 640, 720, 1280);
  placeMixedLayoutWindow(*room, "U-BOB", 0, 0, 360, 640, 720, 1280);
  // Carol has no host view kept, so her window replaces bob's and stays empty.
  placeMixedLayoutWindow(*room, "U-CAROL", 360, 0, 360, 640, 720, 1280);

  // The first subview is the mixed picture's inner view; then one own window and one peer window.
  ASSERT_EQ(3u, background->subviews().size());
  const auto ownWindow = background->viewWithTag(kOwnLayoutWindowTag);
  const auto peerWindow = background->viewWithTag(kPeerLayoutWindowTag);
  ASSERT_TRUE(ownWindow && peerWindow);
  EXPECT_EQ(makeRect(0, 320, 180, 320), ownWindow->frame());
  EXPECT_EQ((Color{0.0, 1.0, 0.0, 1.0}), ownWindow->borderColor());
  EXPECT_EQ(1.0, ownWindow->borderWidth());
  EXPECT_EQ(Color::clear(), ownWindow->backgroundColor());
  ASSERT_EQ(1u, ownWindow->subviews().size());
  // The own render view did not exist before the first own window made it; it fills the window's
  // 180x320 bounds.
  ASSERT_TRUE(room->myselfRenderView());
  EXPECT_EQ(room->myselfRenderView(), ownWindow->subviews().front());
  EXPECT_EQ(makeRect(0, 0, 180, 320), room->myselfRenderView()->frame());
  EXPECT_FALSE(room->myselfRenderView()->isHidden());
  // Carol's window replaced bob's; bob's host view went with his window, at its own size.
  EXPECT_EQ(makeRect(180, 0, 180, 320), peerWindow->frame());
  EXPECT_EQ((Color{1.0, 0.5, 0.0, 1.0}), peerWindow->borderColor());
  EXPECT_TRUE(peerWindow->subviews().empty());
  EXPECT_EQ(makeRect(0, 0, 90, 160), hostView->frame());
  // Bob's view left together with his replaced window, so it is no longer under the current peer
  // window.
  EXPECT_NE(peerWindow, hostView->superview());
  // Bob's next window takes his view back.
  placeMixedLayoutWindow(*room, "U-BOB", 0, 0, 360, 640, 720, 1280);
  EXPECT_EQ(background->viewWithTag(kPeerLayoutWindowTag), hostView->superview());
}

// The placeholder is an ImageView under the host view's parent, which holds tag 70, and is found
// there under tag 71; the first event makes it even with the camera on, and later events reuse it,
// so the parent keeps two subviews.
TEST_F(RoomEventsTest, APeersCameraHidesItsViewBehindThePlaceholder) {
  auto room = makeVideoRoom("room-1");
  auto parent = std::make_shared<View>(makeRect(0, 0, 90, 160));
  parent->setTag(70);
  auto hostView = std::make_shared<View>(makeRect(0, 0, 90, 160));
  parent->addSubview(hostView);
  room->addSubTemplateView_withParticipant(hostView, member("bob", "U-BOB"));

  // The first event being camera on leaves the placeholder hidden.
  showPeerCameraInVideoRoom(*room, "U-BOB", false);
  auto placeholder = std::dynamic_pointer_cast<ImageView>(parent->viewWithTag(71));
  ASSERT_TRUE(placeholder);
  EXPECT_TRUE(placeholder->isHidden());
  EXPECT_FALSE(hostView->isHidden());
  showPeerCameraInVideoRoom(*room, "U-BOB", true);
  EXPECT_TRUE(hostView->isHidden());
  EXPECT_FALSE(placeholder->isHidden());
  // value_or makes an unset image fail the comparison instead of throwing.
  EXPECT_EQ(VideoRoom::kClosedCameraImageName, placeholder->imageName().value_or(""));
  showPeerCameraInVideoRoom(*room, "U-BOB", false);
  EXPECT_FALSE(hostView->isHidden());
  EXPECT_TRUE(placeholder->isHidden());
  EXPECT_EQ(2u, parent->subviews().size());
  // A member without a host view changes nothing.
  showPeerCameraInVideoRoom(*room, "U-NOBODY", true);
  // A user with no host view kept gets no placeholder, so the count stays at two.
  EXPECT_EQ(2u, parent->subviews().size());
}

// Type 0 is audio: carol's mute sets her isMute, sets the action state to kActionParticipantMuted
// and posts one mute event; an unknown uuid returns none and posts nothing.
TEST_F(RoomEventsTest, MediaSwitchesMarkTheMemberAndAudioReachesTheHost) {
  auto audio = makeAudioRoom("room-a");
  auto audioDelegate = std::make_shared<AudioRoomDelegate>();
  watch(audioDelegate);
  audio->setDelegate(audioDelegate);
  audio->setParticipantsArray(std::vector<Participant>{member("bob", "U-BOB"), member("carol", "U-CAROL")});

  ASSERT_TRUE(roomMediaSwitched(audio, "U-CAROL", 0, false));
  EXPECT_FALSE(roomMediaSwitched(audio, "U-NOBODY", 0, false));
  // The host hears of the mute from a posted task, so the queue is drained before events_ is read.
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"U-BOB", "U-CAROL(muted)"}), uuidsOf(*audio));
  EXPECT_EQ((Strings{"muted U-CAROL 1"}), events_);
  EXPECT_EQ(Room::kActionParticipantMuted, audio->roomActionState());
  // Any other medium marks the member without telling the host.
  ASSERT_TRUE(roomMediaSwitched(audio, "U-BOB", 1, false));
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"U-BOB(muted)", "U-CAROL(muted)"}), uuidsOf(*audio));
  // Still only carol's event: type 1 changed bob's isMute and nothing else.
  EXPECT_EQ(1u, events_.size());
}

// In a video room, type 3 with enable false marks the member muted and writes one debug line
// naming its rtcId, with no delegate call; the later enable true clears isMute and writes no
// second line.
TEST_F(RoomEventsTest, AVideoModeSwitchedOffInAVideoRoomIsOnlyLogged) {
  auto video = makeVideoRoom("room-v");
  auto videoDelegate = std::make_shared<VideoRoomDelegate>();
  watch(videoDelegate);
  video->setDelegate(videoDelegate);
  video->setParticipantsArray(std::vector<Participant>{member("bob", "U-BOB")});

  ASSERT_TRUE(roomMediaSwitched(video, "U-BOB", 3, false));
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"U-BOB(muted)"}), uuidsOf(*video));
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(1u, countLogged("debug", "onUserSwitchedMedia: Participant.rtcId = bob，切换成语音模式了"));
  ASSERT_TRUE(roomMediaSwitched(video, "U-BOB", 3, true));
  // No drain is needed here: the member list changes within the call itself.
  EXPECT_EQ((Strings{"U-BOB"}), uuidsOf(*video));
  EXPECT_EQ(1u, countLogged("debug", "onUserSwitchedMedia: Participant.rtcId = bob，切换成语音模式了"));
}

// Speakers come back in the order of the event's ids, not the member order: dave before bob, with
// U-NOBODY skipped; ids that match no member give an empty list.
TEST_F(RoomEventsTest, SpeakersAreTheKnownMembersInTheOrderOfTheEvent) {
  auto audio = makeAudioRoom("room-a");
  audio->setParticipantsArray(
      std::vector<Participant>{member("bob", "U-BOB"), member("carol", "U-CAROL"), member("dave", "U-DAVE")});
  std::vector<std::string> rtcIds;
  for (const Participant& speaker : roomSpeakers(*audio, {"U-DAVE", "U-NOBODY", "U-BOB"})) {
    rtcIds.push_back(speaker.rtcId);
  }
  EXPECT_EQ((Strings{"dave", "bob"}), rtcIds);
  EXPECT_TRUE(roomSpeakers(*audio, {"U-NOBODY"}).empty());
}

// The speakers are found in place, in one pass over the members: no copy of the list for each speaker.
TEST_F(RoomEventsTest, SpeakersAreFoundWithoutACopyOfTheMembers) {
  // kMaxRoomMembers members; the speaker id ending in 4095 is found, so it names a member near the
  // end and the lookup walks almost the whole list.
  auto audio = makeAudioRoom("room-a");
  std::vector<Participant> members;
  for (size_t n = 0; n < kMaxRoomMembers; ++n) {
    // Uuids too long for a text's own buffer: each copy of a member allocates.
    members.push_back(member("user-" + std::to_string(n), "5C0FFEE0-1D2E-4F3A-8B9C-" + std::to_string(n)));
  }
  audio->setParticipantsArray(std::move(members));
  const std::vector<std::string> speakerIds = {"5C0FFEE0-1D2E-4F3A-8B9C-4095", "U-NOBODY", "5C0FFEE0-1D2E-4F3A-8B9C-7"};
  std::vector<Participant> speakers;
  // allocationsDuring counts heap allocations inside the lambda, including the copies of the two
  // members found; 64 leaves room for those but not for a copy of every member.
  const size_t allocations = allocationsDuring([&] { speakers = roomSpeakers(*audio, speakerIds); });
  ASSERT_EQ(2u, speakers.size());
  EXPECT_EQ("user-4095", speakers[0].rtcId);
  EXPECT_EQ("user-7", speakers[1].rtcId);
  EXPECT_LT(allocations, size_t{64});
  // What a copy of the members costs, counted the same way.
  EXPECT_GT(allocationsDuring([&] { (void)audio->participantsArray(); }), kMaxRoomMembers);
}

// A peer announced by "peerJoinedChannel" waits for its join in a bounded store: no field longer than any real
// peer's, no more peers than a room holds members.
TEST_F(RoomEventsTest, AnnouncedPeersAreKeptWithinTheirBounds) {
  // Each row sets one field, through a pointer to member, to a text of that many 'x' bytes: 256 is
  // kept, and 257 is dropped with a warning naming 257 and 256.
  struct FieldCase {
    std::string Participant::*field;
    size_t length;
    bool kept;
  };
  const FieldCase kFieldCases[] = {
      {&Participant::rtcId, 256, true},       {&Participant::rtcId, 257, false},
      {&Participant::customId, 257, false},   {&Participant::phoneNumber, 257, false},
      {&Participant::showNumber, 257, false}, {&Participant::streamId, 257, false},
      {&Participant::uuid, 256, true},        {&Participant::uuid, 257, false},
  };
  std::map<std::string, Participant> announced;
  int index = 0;
  for (const FieldCase& c : kFieldCases) {
    SCOPED_TRACE(std::to_string(++index) + ": " + std::to_string(c.length));
    Participant peer = member("bob", "U-" + std::to_string(index));
    peer.*c.field = std::string(c.length, 'x');
    announced.clear();
    // The warning count is read before and after the call, so only this row's line counts.
    const size_t logged = countLogged("warn", "Dropped an announced peer with a field of 257 bytes, above 256");
    EXPECT_EQ(c.kept, keepAnnouncedPeer(announced, peer));
    EXPECT_EQ(c.kept ? 1u : 0u, announced.size());
    EXPECT_EQ(logged + (c.kept ? 0 : 1),
              countLogged("warn", "Dropped an announced peer with a field of 257 bytes, above 256"));
  }

  announced.clear();
  // Fills the store with kMaxRoomMembers distinct uuids from U-0 on; the next new uuid is refused
  // with the warning naming 4096.
  for (size_t n = 0; n < kMaxRoomMembers; ++n) {
    ASSERT_TRUE(keepAnnouncedPeer(announced, member("peer", "U-" + std::to_string(n))));
  }
  EXPECT_FALSE(keepAnnouncedPeer(announced, member("late", "U-LATE")));
  EXPECT_EQ(1u, countLogged("warn", "Dropped an announced peer: 4096 announced peers wait to join already"));
  // A peer announced again replaces what was kept for it, also when the store is full.
  EXPECT_TRUE(keepAnnouncedPeer(announced, member("bob", "U-7")));
  // U-7 was kept already, so its replacement leaves the size at the bound and its rtcId becomes
  // bob.
  EXPECT_EQ(kMaxRoomMembers, announced.size());
  EXPECT_EQ("bob", announced.at("U-7").rtcId);
  EXPECT_EQ(0u, announced.count("U-LATE"));
}

// The channel id moves the room to kStateMediaNegotiation and the join to kStateInConversation
// with the own participant ahead of bob. Of three joins, U-DAVE was never announced, the first
// U-CAROL takes her out of the store and adds her, and the second finds nothing, so the host hears
// one join.
TEST_F(RoomEventsTest, AJoinedRoomListsItselfFirstAndHearsOfAnnouncedMembersOnly) {
  auto audio = makeAudioRoom("room-a");
  auto audioDelegate = std::make_shared<AudioRoomDelegate>();
  watch(audioDelegate);
  audio->setDelegate(audioDelegate);
  roomChannelIdArrived(audio, "CH-1");
  EXPECT_EQ("CH-1", audio->channelId());
  EXPECT_EQ(Room::kStateMediaNegotiation, audio->multiRoomState());
  // The join answer's members, then the join itself.
  audio->setParticipantsArray(std::vector<Participant>{member("bob", "U-BOB")});
  roomChannelJoined(audio);
  const std::string self = audio->mySelf()->uuid;
  EXPECT_EQ((Strings{self, "U-BOB"}), uuidsOf(*audio));
  EXPECT_EQ(Room::kStateInConversation, audio->multiRoomState());

  std::map<std::string, Participant> announced{{"U-CAROL", member("carol", "U-CAROL")}};
  roomMemberJoined(audio, announced, "U-DAVE");
  roomMemberJoined(audio, announced, "U-CAROL");
  roomMemberJoined(audio, announced, "U-CAROL");
  env_.runUntilIdle();
  EXPECT_TRUE(announced.empty());
  EXPECT_EQ((Strings{self, "U-BOB", "U-CAROL"}), uuidsOf(*audio));
  EXPECT_EQ((Strings{"join carol"}), events_);
}

// The join answer may list the own user in another session (one of an earlier run that the service still keeps):
// the room lists itself once, first.
TEST_F(RoomEventsTest, AJoinedRoomListsItsOwnUserOnce) {
  // The listed earlier self differs from mySelf only in uuid, yet it is dropped, leaving the own
  // uuid and then bob.
  auto audio = makeAudioRoom("room-a");
  roomChannelIdArrived(audio, "CH-1");
  Participant earlierSelf = *audio->mySelf();
  earlierSelf.uuid = "U-EARLIER-RUN";
  audio->setParticipantsArray(std::vector<Participant>{member("bob", "U-BOB"), earlierSelf});
  roomChannelJoined(audio);
  EXPECT_EQ((Strings{audio->mySelf()->uuid, "U-BOB"}), uuidsOf(*audio));
}

// The host's code is 3000000 plus the cause code, here 3000000 + 404 = 3000404; the cause text
// passes as is and the operation type becomes kOperationRemoveParticipant.
TEST_F(RoomEventsTest, ARefusedRemovalReachesTheHostWithTheServersCause) {
  auto video = makeVideoRoom("room-v");
  auto videoDelegate = std::make_shared<VideoRoomDelegate>();
  watch(videoDelegate);
  video->setDelegate(videoDelegate);
  roomRemovalRefused(video, 404, "no such member in the room", member("bob", "U-BOB"));
  env_.runUntilIdle();
  EXPECT_EQ((Strings{"failed U-BOB 3 3000404 no such member in the room"}), events_);
  EXPECT_EQ(Room::kOperationRemoveParticipant, video->multiOperationType());
}

// kRoomKickedCode ends the room in kStateDestroyed; a channel id arriving afterwards leaves that
// state, and draining the queue runs what the end posted.
TEST_F(RoomEventsTest, AnEndedRoomStaysEnded) {
  auto audio = makeAudioRoom("room-a");
  endRoomWithCode(audio, kRoomKickedCode, kRoomKickedText);
  EXPECT_EQ(Room::kStateDestroyed, audio->multiRoomState());
  roomChannelIdArrived(audio, "CH-late");
  EXPECT_EQ(Room::kStateDestroyed, audio->multiRoomState());
  env_.runUntilIdle();
}

}  // namespace
}  // namespace doridoraz::roomtest
