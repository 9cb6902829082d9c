/*
 * Turns server room events into changes of a Room and its views. Most handlers set the room's
 * state or action first and then tell the room through handleRoomState, which picks the audio or
 * video handler by the room's dynamic type, so the handler sees the new state. Announced peers
 * wait in a map keyed by uuid (keepAnnouncedPeer) until their join arrives (roomMemberJoined),
 * which moves them into the room. Placing a mixed-layout window scales the server's pixel
 * rectangle into view coordinates (mixedLayoutWindowFrame) and puts a bordered window over the
 * background render view.
 */
#include "service/room_events.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "calls/AudioRoom.h"
#include "calls/VideoRenderView.h"
#include "calls/VideoRoom.h"
#include "calls/render_geometry.h"
#include "platform/view.h"
#include "signaling/NVLogger.h"

namespace doridoraz {

namespace {

// Added to a removal's cause code before the room handler sees it: cause 12 is reported as
// 3000012.
constexpr int64_t kServerErrorBase = 3000000;
// Values of the media type passed to roomMediaSwitched.
constexpr int32_t kAudioMedia = 0;
constexpr int32_t kVideoModeMedia = 3;
constexpr Color kOwnWindowBorder{0.0, 1.0, 0.0, 1.0};   // green
constexpr Color kPeerWindowBorder{1.0, 0.5, 0.0, 1.0};  // orange

}  // namespace

// A room that is neither an AudioRoom nor a VideoRoom, or a null room, gets no call, since both
// casts then give null.
void handleRoomState(const std::shared_ptr<Room>& room, int64_t code, const std::string& message,
                     const std::optional<Participant>& participant) {
  if (auto audio = std::dynamic_pointer_cast<AudioRoom>(room)) {
    audio->handleAudioRoomStateWithErrorCode_errorMessage_withParticipant(code, message, participant);
  } else if (auto video = std::dynamic_pointer_cast<VideoRoom>(room)) {
    video->handleVideoRoomStateWithErrorCode_errorMessage_withParticipant(code, message, participant);
  }
}

// The state is set to destroyed before the handler runs, so the handler sees the room as ended.
void endRoomWithCode(const std::shared_ptr<Room>& room, int64_t code, const std::string& message) {
  if (!room) {
    return;
  }
  room->setMultiRoomState(Room::kStateDestroyed);
  handleRoomState(room, code, message);
}

// The room must not be null. The channel id and the media-negotiation state are set before the
// handler is told.
void roomChannelIdArrived(const std::shared_ptr<Room>& room, const std::string& channelId) {
  room->setChannelId(channelId);
  room->setMultiRoomState(Room::kStateMediaNegotiation);
  handleRoomState(room, 0, "");
}

// The room must not be null. The failed state and the removal operation type are both set before
// the handler runs, with the cause code offset by kServerErrorBase.
void roomRemovalRefused(const std::shared_ptr<Room>& room, int64_t causeCode, const std::string& cause,
                        const std::optional<Participant>& participant) {
  room->setRoomActionState(Room::kActionOperationFailed);
  room->setMultiOperationType(Room::kOperationRemoveParticipant);
  room->handleRoomActionStateWithErrorCode_errorMessage_withParticipant(kServerErrorBase + causeCode, cause,
                                                                        participant);
}

// A missing member list becomes an empty one. Without a self, the list is left as it was, and only
// the state changes.
void roomChannelJoined(const std::shared_ptr<Room>& room) {
  std::optional<Participant> self = room->mySelf();
  room->updateParticipantsArray([&](std::optional<std::vector<Participant>>& members) {
    if (!members) {
      members.emplace();
    }
    if (self) {
      // One entry per member: the join answer may list the own user too (a session of an earlier run).
      std::erase_if(*members, [&](const Participant& member) { return Room::isSameMember(member, *self); });
      members->insert(members->begin(), *self);
    }
  });
  room->setMultiRoomState(Room::kStateInConversation);
  handleRoomState(room, 0, "");
}

// Returns whether the peer is kept. Any of the six fields above the byte limit drops the peer. A
// uuid already announced is replaced even when the map is full. Only a new uuid is refused, once
// kMaxRoomMembers peers wait.
bool keepAnnouncedPeer(std::map<std::string, Participant>& peerInfoDic, const Participant& peer) {
  const size_t longest = std::max({peer.rtcId.size(), peer.customId.size(), peer.phoneNumber.size(),
                                   peer.showNumber.size(), peer.streamId.size(), peer.uuid.size()});
  if (longest > kMaxAnnouncedPeerFieldBytes) {
    nvLog(kLogWarn, "Dropped an announced peer with a field of " + std::to_string(longest) + " bytes, above " +
                        std::to_string(kMaxAnnouncedPeerFieldBytes));
    return false;
  }
  auto announced = peerInfoDic.find(peer.uuid);
  if (announced != peerInfoDic.end()) {
    announced->second = peer;
    return true;
  }
  if (peerInfoDic.size() >= kMaxRoomMembers) {
    nvLog(kLogWarn,
          "Dropped an announced peer: " + std::to_string(kMaxRoomMembers) + " announced peers wait to join already");
    return false;
  }
  peerInfoDic.emplace(peer.uuid, peer);
  return true;
}

// An id never announced is ignored. The entry is erased before participantDidJoin, so a repeated
// join for the same id finds nothing and does nothing.
void roomMemberJoined(const std::shared_ptr<Room>& room, std::map<std::string, Participant>& peerInfoDic,
                      const std::string& userId) {
  auto announced = peerInfoDic.find(userId);
  if (announced == peerInfoDic.end()) {
    return;
  }
  Participant participant = std::move(announced->second);
  peerInfoDic.erase(announced);
  room->participantDidJoin(std::move(participant));
}

// The first member with userId gets isMute = !enable for any media type, and a copy of it is
// returned. With no member list or no such member, nothing is told and none is returned. Only
// audio sets the muted action and calls the handler. A video-mode switch to off in a video room is
// only logged.
std::optional<Participant> roomMediaSwitched(const std::shared_ptr<Room>& room, const std::string& userId, int32_t type,
                                             bool enable) {
  std::optional<Participant> switched;
  room->updateParticipantsArray([&](std::optional<std::vector<Participant>>& members) {
    if (!members) {
      return;
    }
    auto found = std::find_if(members->begin(), members->end(), [&](const Participant& m) { return m.uuid == userId; });
    if (found != members->end()) {
      found->isMute = !enable;
      switched = *found;
    }
  });
  if (!switched) {
    return std::nullopt;
  }
  if (type == kAudioMedia) {
    room->setRoomActionState(Room::kActionParticipantMuted);
    room->handleRoomActionStateWithErrorCode_errorMessage_withParticipant(0, "", switched);
  }
  if (type == kVideoModeMedia && !enable && std::dynamic_pointer_cast<VideoRoom>(room)) {
    nvLog(kLogDebug, "onUserSwitchedMedia: Participant.rtcId = " + switched->rtcId + "，切换成语音模式了");
  }
  return switched;
}

// Keys are views into userIds, which outlive the map. A duplicated id has one key, so its member
// is copied once per occurrence. Ids with no member are skipped, and the rest keep the order of
// userIds. The members are copied inside the callback because the pointers are only used there.
std::vector<Participant> roomSpeakers(const Room& room, const std::vector<std::string>& userIds) {
  // One pass over the members, in place, for all the speakers: the first member with each uuid.
  std::unordered_map<std::string_view, const Participant*> found;
  for (const std::string& userId : userIds) {
    found.emplace(userId, nullptr);
  }
  std::vector<Participant> speakers;
  room.readParticipantsArray([&](const std::optional<std::vector<Participant>>& members) {
    if (!members) {
      return;
    }
    size_t unfound = found.size();
    // Stops as soon as every id has its member.
    for (auto member = members->begin(); member != members->end() && unfound > 0; ++member) {
      auto speaker = found.find(member->uuid);
      if (speaker != found.end() && speaker->second == nullptr) {
        speaker->second = &*member;
        --unfound;
      }
    }
    for (const std::string& userId : userIds) {
      // Every userId is already a key, so this lookup inserts nothing.
      if (const Participant* member = found[userId]) {
        speakers.push_back(*member);
      }
    }
  });
  return speakers;
}

// A muted peer's view is hidden and its closed-camera placeholder shown, and the reverse for an
// unmuted one. Missing views, or no view for the user, leave everything as it is.
void showPeerCameraInVideoRoom(VideoRoom& room, const std::string& userId, bool muted) {
  auto views = room.getSubTemplateViews();
  if (!views) {
    return;
  }
  auto found = views->find(userId);
  if (found == views->end() || !found->second) {
    return;
  }
  found->second->setHidden(muted);
  VideoRoom::setClosedCameraPlaceholderHidden(found->second->superview(), !muted);
}

// Scales the server rectangle by the fitting ratio and offsets it by the black bars. With ratio
// 0.5, x = 100 and blackBgLeftX = 20, the window's x is 70. A non-positive background size or a
// non-finite ratio gives none.
std::optional<Rect> mixedLayoutWindowFrame(const VideoRenderView& background, int32_t x, int32_t y, int32_t width,
                                           int32_t height, int32_t bgWidth, int32_t bgHeight) {
  if (bgWidth <= 0 || bgHeight <= 0) {
    return std::nullopt;
  }
  const Rect frame = background.frame();
  const double ratio =
      getRatioWithViewWidth_viewHeight_videoWidth_videoHeight(frame.size.width, frame.size.height, bgWidth, bgHeight);
  if (!std::isfinite(ratio)) {
    return std::nullopt;
  }
  return makeRect(x * ratio + background.blackBgLeftX(), y * ratio + background.blackBgTopY(), width * ratio,
                  height * ratio);
}

void placeMixedLayoutWindow(VideoRoom& room, const std::string& userId, int32_t x, int32_t y, int32_t width,
                            int32_t height, int32_t bgWidth, int32_t bgHeight) {
  std::shared_ptr<VideoRenderView> background = room.bgVideoRenderView();
  if (!background) {
    return;
  }
  std::optional<Rect> frame = mixedLayoutWindowFrame(*background, x, y, width, height, bgWidth, bgHeight);
  if (!frame) {
    nvLog(kLogWarn, "onUserPublishVideo: the mixed video has no size, the window is not placed");
    return;
  }
  std::optional<Participant> self = room.mySelf();
  const bool own = self && self->uuid == userId;
  const int64_t tag = own ? kOwnLayoutWindowTag : kPeerLayoutWindowTag;
  // One window per tag: the earlier one is removed first. The check keeps the background itself
  // from being removed when it carries the tag.
  if (std::shared_ptr<View> earlier = background->viewWithTag(tag); earlier && earlier != background) {
    earlier->removeFromSuperview();
  }
  auto window = std::make_shared<View>(*frame);
  // The own render view is reused or made once, then moved into the window, filling its bounds.
  if (own) {
    std::shared_ptr<VideoRenderView> ownView = room.myselfRenderView();
    if (!ownView) {
      ownView = VideoRenderView::initLocalRenderViewWithFrame(*frame);
      room.setMyselfRenderView(ownView);
    }
    ownView->removeFromSuperview();
    ownView->setFrame(window->bounds());
    ownView->setHidden(false);
    window->addSubview(ownView);
  }
  window->setTag(tag);
  window->setBackgroundColor(Color::clear());
  window->setBorderWidth(1.0);
  window->setBorderColor(own ? kOwnWindowBorder : kPeerWindowBorder);
  background->addSubview(window);
  // The user's template view moves into the window at its origin, keeping its size, for the own
  // window too.
  if (auto views = room.getSubTemplateViews()) {
    if (auto kept = views->find(userId); kept != views->end() && kept->second) {
      std::shared_ptr<View> view = kept->second;
      view->removeFromSuperview();
      view->setFrame(makeRect(0, 0, view->frame().size.width, view->frame().size.height));
      window->addSubview(view);
    }
  }
}

}  // namespace doridoraz
