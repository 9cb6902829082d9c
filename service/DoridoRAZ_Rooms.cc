// The façade's rooms: creation of audio and video rooms, the service's messages about them (channel id, members at
// join, a refused removal, "kicked") and the engine's events on the room paths (join, members joining and leaving,
// errors and the channel's end, media switches, a peer's camera, active speakers, the mixed layout's windows and the
// background view). Room work runs on the main queue; the engine's events hop there.

#include <cassert>
#include <utility>

#include "bridge/VexoEngineDelegate.h"
#include "calls/AudioRoom.h"
#include "calls/CallDelegate.h"
#include "calls/VideoCall.h"
#include "calls/VideoRenderView.h"
#include "calls/VideoRoom.h"
#include "platform/dispatch.h"
#include "platform/text_values.h"
#include "service/DoridoRAZ.h"
#include "service/facade_shared.h"
#include "service/id_bound.h"
#include "service/room_events.h"
#include "signaling/BodyModel.h"
#include "signaling/InfoModel.h"
#include "signaling/NVLogger.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

namespace {

// Chat-type values kept in chatType_. currentRoom maps 1 to the audio room and 3 to the video
// room, and it yields null for a video call (2) or any other value.
constexpr int64_t kAudioRoomChat = 1;
constexpr int64_t kVideoRoomChat = 3;
constexpr int64_t kVideoCallChat = 2;
// Only this mute type makes onPeerCameraMuted tell a video call's delegate of a media mode change.
// Other mute types reach no call delegate.
constexpr int32_t kVideoMuteType = 2;

// True only for the two room kinds. The media-switch and speaker handlers use it to return early
// during a call or when no conversation runs.
bool isRoomChat(int64_t chatType) { return chatType == kAudioRoomChat || chatType == kVideoRoomChat; }

}  // namespace

// --- Creation.

std::shared_ptr<AudioRoom> DoridoRAZ::createAudioRoomWithRoomId_withExtendString(const std::string& roomId,
                                                                                 const std::string& extendString) {
  std::shared_ptr<AudioRoom> made;
  // The lambda writes made by reference, and the caller reads it once onMain returns. A refused
  // creation yields null, and the cast also yields null if the made room is not an AudioRoom.
  onMain([&] { made = std::dynamic_pointer_cast<AudioRoom>(createRoomOnMain(false, roomId, extendString)); });
  return made;
}

std::shared_ptr<VideoRoom> DoridoRAZ::createVideoRoomWithRoomId_withExtendString(const std::string& roomId,
                                                                                 const std::string& extendString) {
  std::shared_ptr<VideoRoom> made;
  onMain([&] { made = std::dynamic_pointer_cast<VideoRoom>(createRoomOnMain(true, roomId, extendString)); });
  return made;
}

// Three refusals, each returning null: a service state other than 2 reports the service
// unavailable, an overlong id ends a fresh room, and an overlong extension ends the built room.
// The tests see 2 once the registrations are answered and 3 while a room runs, so a second room
// started while one runs is refused here.
std::shared_ptr<Room> DoridoRAZ::createRoomOnMain(bool video, const std::string& roomId,
                                                  const std::string& extendString) {
  assert(isMainThread());
  if (rtcState() != 2) {
    showOnServiceUnavailableWithCode_andMsg_sessionId(
        kNotAvailableCode,
        video ? "DoridoRAZ服务状态异常，不能创建多方视频通话" : "DoridoRAZ服务状态异常，不能创建多方音频通话", "");
    return nullptr;
  }
  if (idTooLong(roomId)) {
    // Ended as a room without an id ends, before the id is logged or kept.
    errorCode_ = Room::kCodeEmptyRoomId;
    // A room is still made so that the end reaches the host through the façade's room. The id is
    // never set on it, and only the id's size goes into the end text.
    endRoomWithCode(creatNewRoom(video), Room::kCodeEmptyRoomId, idTooLongText("roomid", roomId.size()));
    return nullptr;
  }
  // Logged only after the id check, so an overlong id never reaches the log.
  nvLog(kLogInfo, std::string(video ? "createVideoRoomWithRoomId" : "createAudioRoomWithRoomId") +
                      ",roomid = " + roomId + ",extendString = " + extendString);
  // creatNewRoom sets state 3, the chat type and the new conversation generation before the room
  // gets its id, sid and own participant.
  std::shared_ptr<Room> room = creatNewRoom(video);
  room->setRoomId(roomId);
  // One new session id serves both as the room's sid and as the own participant's last argument.
  const std::string sid = newCallSessionId();
  room->setSid(sid);
  // The custom id is passed only for a custom account, otherwise an empty string.
  room->setMySelf(createParticipantWithRtcId_withCustomId_withIsPsth_withPhoneNumber_withShowNumber_withUuid(
      rtcIdString(), isCustomAccount_ ? customIdString() : std::string(), false, "", "", sid));
  // The extension is checked only after the room is fully built, so the ended room carries its id,
  // sid and own participant. The caller gets null, while the façade still holds the room. In the
  // tests, 128 bytes pass and 129 bytes, or text that is not UTF-8, end the room with 2000115.
  if (extendTooLong(extendString)) {
    errorCode_ = kExtendTooLongCode;
    endRoomWithCode(room, kExtendTooLongCode, kExtendTooLong);
    return nullptr;
  }
  room->setExtendString(extendString);
  return room;
}

std::shared_ptr<Room> DoridoRAZ::creatNewRoom(bool video) {
  // Each branch wraps its concrete room as a shared_ptr<Room>, so both kinds share one return
  // type.
  return video ? std::shared_ptr<Room>(creatNewVideoRoom()) : std::shared_ptr<Room>(creatNewAudioRoom());
}

std::shared_ptr<AudioRoom> DoridoRAZ::creatNewAudioRoom() {
  assert(isMainThread());
  setRtcState(3);
  // Set before the room exists, so that currentRoom and the room handlers already route to this
  // kind of room.
  chatType_.store(kAudioRoomChat);
  // Before the room is made: it keeps the number it is made under.
  ++conversationGeneration_;
  auto room = AudioRoom::create();
  {
    // The façade's audio room pointer is replaced under sharedMu_. Any earlier audio room is no
    // longer the one that currentRoom returns.
    std::lock_guard<std::mutex> lock(sharedMu_);
    audioRoom_ = room;
  }
  room->setMultiRoomState(Room::kStateNew);
  // Reports the fresh New state to the room's handler with no error code, no message and no
  // participant.
  room->handleAudioRoomStateWithErrorCode_errorMessage_withParticipant(0, "", std::nullopt);
  return room;
}

std::shared_ptr<VideoRoom> DoridoRAZ::creatNewVideoRoom() {
  assert(isMainThread());
  setRtcState(3);
  chatType_.store(kVideoRoomChat);
  // Before the room is made: it keeps the number it is made under.
  ++conversationGeneration_;
  auto room = VideoRoom::create();
  {
    std::lock_guard<std::mutex> lock(sharedMu_);
    videoRoom_ = room;
  }
  room->setMultiRoomState(Room::kStateNew);
  room->handleVideoRoomStateWithErrorCode_errorMessage_withParticipant(0, "", std::nullopt);
  return room;
}

std::shared_ptr<Room> DoridoRAZ::currentRoom() const {
  // The chat type, not the room pointers, decides, so a stale room pointer left from before a call
  // is never returned during that call.
  switch (chatType()) {
    case kAudioRoomChat:
      return audioRoom();
    case kVideoRoomChat:
      return videoRoom();
    default:
      return nullptr;
  }
}

// --- The service's messages.

void DoridoRAZ::cs_get_channel_idInfoWithModel(const InfoModel& model) {
  // A body or channel id that is missing becomes an empty string.
  const BodyModel& body = model.bodyOrEmpty();
  const std::string channelId = body.channelId.value_or("");
  std::shared_ptr<Room> room = currentRoom();
  if (room) {
    // The room takes the answer, even an empty one, before the join is decided.
    roomChannelIdArrived(room, channelId);
  }
  // Only a room has a channel id to join: asking the engine to join no channel would only fail there.
  if (!room || channelId.empty()) {
    nvLog(kLogWarn,
          "cs_get_channel_id ignored: " + std::string(room ? "the answer carries no channel id" : "there is no room"));
    return;
  }
  // The engine is asked to report the channel's users on the engine queue, right before the join and only with it:
  // the main queue never waits for the engine, which may be leaving the last channel, and a room that ends before
  // its join reaches the engine joins nothing.
  joinEngineChannel(channelId, conversationGeneration_.load(), true);
}

void DoridoRAZ::roomMediaMessage(const std::string& type, const BodyModel& body) {
  std::shared_ptr<Room> room = currentRoom();
  // An ended room ignores both messages, so members listed after its end are not taken and a late
  // "kicked" does not end it again.
  if (!room || room->multiRoomState() == Room::kStateDestroyed) {
    return;
  }
  if (type == "joinChannel") {
    // joinChannel replaces the room's participant list with the service's list.
    room->setParticipantsArray(body.participantArray);
  } else if (type == "kicked") {
    endRoomWithCode(room, kRoomKickedCode, kRoomKickedText);
  }
}

void DoridoRAZ::cs_remove_participantInfoWithModel(const InfoModel& model) {
  // Only 200 counts as success. A missing response code reads as 0 and is handled as a refusal.
  if (model.responseCode.value_or(0) == 200) {
    return;
  }
  nvLog(kLogDebug, "移除参与者失败！");
  std::shared_ptr<Room> room = currentRoom();
  if (!room) {
    return;
  }
  const BodyModel& body = model.bodyOrEmpty();
  errorCode_ = kServerErrorBase;
  // The refusal goes to the room with the cause code and text, 0 and "" when they are absent, and
  // with the object registered under the request id.
  roomRemovalRefused(room, body.causeCode.value_or(0), body.cause.value_or(""),
                     objectForRequestId(model.requestId.value_or("")));
}

// --- The engine's events on the room paths.

std::shared_ptr<Room> DoridoRAZ::currentRoomOfChannel(const std::string& channelId, const char* event) const {
  std::shared_ptr<Room> room = currentRoom();
  // A room on another channel makes the event ignored, with a log line. For example, a room on
  // chan-2 drops a late chan-1 join. With no room, the result is null and nothing is logged.
  if (room && room->channelId() != channelId) {
    nvLog(kLogInfo, std::string(event) + ": channelId = " + channelId + " is not the current room's, ignored");
    return nullptr;
  }
  return room;
}

void DoridoRAZ::roomJoinedChannel(const std::string& channelId) {
  std::shared_ptr<Room> room = currentRoomOfChannel(channelId, "onJoinChannelSuccess");
  if (!room) {
    return;
  }
  // The channel matches, but the room has ended. A join that arrives after the stop must not bring
  // the room back into conversation.
  if (room->multiRoomState() == Room::kStateDestroyed) {
    nvLog(kLogInfo, "onJoinChannelSuccess: the room of channelId = " + channelId + " has ended, ignored");
    return;
  }
  roomChannelJoined(room);
}

void DoridoRAZ::roomChannelClosed(const std::string& channelId, int64_t code, const std::string& message) {
  if (std::shared_ptr<Room> room = currentRoomOfChannel(channelId, "onChannelClosed")) {
    // A close for another channel is ignored, so an earlier channel's close never ends the next
    // room.
    endRoomWithCode(room, code, message);
  }
}

void DoridoRAZ::roomUserJoined(const std::string& remoteUserId) {
  // Member joins and leaves are not checked against the channel; they go to whichever room is
  // current.
  if (std::shared_ptr<Room> room = currentRoom()) {
    roomMemberJoined(room, peerInfoDic_, remoteUserId);
  }
}

void DoridoRAZ::roomUserLeft(const std::string& remoteUserId) {
  if (std::shared_ptr<Room> room = currentRoom()) {
    room->participantDidLeave(remoteUserId);
  }
}

void DoridoRAZ::roomEnded(const std::string& channelId, int64_t code, const std::string& message) {
  // An empty channel id means an error tied to no channel, which ends the current room. A
  // non-empty id must match the current room's channel.
  std::shared_ptr<Room> room = channelId.empty() ? currentRoom() : currentRoomOfChannel(channelId, "onError");
  if (room) {
    endRoomWithCode(room, code, message);
  }
}

// --- Room media and the video layout (engine events, on the main queue).

void DoridoRAZ::onRoomMediaSwitched(const std::string& userId, int32_t type, bool enable) {
  if (!isRoomChat(chatType())) {
    return;
  }
  if (std::shared_ptr<Room> room = currentRoom()) {
    (void)roomMediaSwitched(room, userId, type, enable);
  }
}

void DoridoRAZ::onPeerCameraMuted(const std::string& userId, int32_t muteType, bool mute) {
  const int64_t chat = chatType();
  // For a video call, the delegate is told only when the call, the camera mute type, the delegate
  // and its callback are all present.
  if (chat == kVideoCallChat) {
    std::shared_ptr<VideoCall> current = videoCall();
    std::shared_ptr<CallDelegate> delegate = current ? current->delegate() : nullptr;
    if (current && muteType == kVideoMuteType && delegate && delegate->onMediaModeChanged_withMode) {
      nvLog(kLogInfo, "onMediaModeChanged, videoCall isMute = " + flagText(mute));
      delegate->onMediaModeChanged_withMode(current, mute);
    }
  } else if (chat == kVideoRoomChat) {
    // For a video room, the room updates the peer's camera itself. An audio room or no
    // conversation gets nothing.
    if (std::shared_ptr<VideoRoom> room = videoRoom()) {
      showPeerCameraInVideoRoom(*room, userId, mute);
    }
  }
}

void DoridoRAZ::onRoomSpeakers(const std::vector<std::string>& userIds) {
  if (!isRoomChat(chatType())) {
    return;
  }
  std::shared_ptr<Room> room = currentRoom();
  if (!room) {
    return;
  }
  // The room maps the ids to its participants. When none match, the delegate is not called.
  std::vector<Participant> speakers = roomSpeakers(*room, userIds);
  std::shared_ptr<RoomDelegate> delegate = room->roomDelegate();
  if (speakers.empty() || !delegate || !delegate->onParticipantSpeaking_withParticipants) {
    return;
  }
  nvLog(kLogInfo, "参与者说话状态");
  delegate->onParticipantSpeaking_withParticipants(room, speakers);
}

void DoridoRAZ::onRoomLayoutWindow(const std::string& userId, int32_t x, int32_t y, int32_t width, int32_t height,
                                   int32_t bgWidth, int32_t bgHeight) {
  // Layout windows apply only to the video room. With no video room, the event is dropped.
  if (std::shared_ptr<VideoRoom> room = videoRoom()) {
    placeMixedLayoutWindow(*room, userId, x, y, width, height, bgWidth, bgHeight);
  }
}

void DoridoRAZ::onRoomBackgroundViewWanted() {
  std::shared_ptr<VideoRoom> room = videoRoom();
  std::shared_ptr<VideoRoomDelegate> delegate = room ? room->delegate() : nullptr;
  if (delegate && delegate->onCreateRenderVideoView) {
    nvLog(kLogInfo, "onCreateRenderVideoView ");
    delegate->onCreateRenderVideoView();
  }
}

void DoridoRAZ::bindRoomEngineEvents(VexoEngineDelegate& delegate) {
  // Work queued on the main queue holds only a weak pointer. Work that runs after the façade is
  // gone does nothing.
  std::weak_ptr<DoridoRAZ> weak = weak_from_this();
  // Each engine callback logs on the thread that calls it and then posts its work to the main
  // queue asynchronously, so the engine never waits for the main queue.
  auto onMainWith = [weak](auto work) {
    mainQueue().async([weak, work = std::move(work)] {
      if (auto self = weak.lock()) {
        work(*self);
      }
    });
  };
  // Both media-switch events end in the same handler. The channel id is only logged, not checked.
  delegate.onSwitchMedia_userId_type_enable = [onMainWith](const std::string& channelId, const std::string& userId,
                                                           int32_t type, bool enable) {
    nvLog(kLogInfo, "onSwitchMedia: channelId = " + channelId + ",userId = " + userId +
                        ",mute Type = " + std::to_string(type) + ",enable = " + flagText(enable));
    onMainWith([=](DoridoRAZ& self) { self.onRoomMediaSwitched(userId, type, enable); });
  };
  delegate.onUserSwitchedMedia_userId_type_enable_extension = [onMainWith](const std::string& channelId,
                                                                           const std::string& userId, int32_t type,
                                                                           bool enable, const std::string&) {
    nvLog(kLogInfo, "onUserSwitchedMedia:channelId = " + channelId + ",userId = " + userId +
                        ",mute Type = " + std::to_string(type) + ",enable = " + flagText(enable));
    onMainWith([=](DoridoRAZ& self) { self.onRoomMediaSwitched(userId, type, enable); });
  };
  // A user's local mute is handled as a peer camera change. The extension argument is dropped.
  delegate.onUserMutedLocal_userId_muteType_mute_extension = [onMainWith](const std::string& channelId,
                                                                          const std::string& userId, int32_t muteType,
                                                                          bool mute, const std::string&) {
    nvLog(kLogInfo, "onUserMutedLocal:channelId = " + channelId + ",userId = " + userId +
                        ",muteType = " + std::to_string(muteType) + ",mute = " + flagText(mute));
    onMainWith([=](DoridoRAZ& self) { self.onPeerCameraMuted(userId, muteType, mute); });
  };
  delegate.onActiveSpeakerDetected = [onMainWith](const std::vector<std::string>& userIds) {
    std::string list;
    for (const std::string& id : userIds) {
      // Joins the ids with commas, so {"a","b"} gives "a,b" and an empty list logs "()".
      list += (list.empty() ? "" : ",") + id;
    }
    nvLog(kLogInfo, "onActiveSpeakerDetected: user list = (" + list + ")");
    onMainWith([=](DoridoRAZ& self) { self.onRoomSpeakers(userIds); });
  };
  // The z position and the final flag are dropped. Only the window and background sizes go to the
  // layout.
  delegate.onUserPublishVideo_positionX_positionY_positionZ_width_heigth_bgWidth_bgHeight_requestView =
      [onMainWith](const std::string& userId, int32_t x, int32_t y, int32_t, int32_t width, int32_t height,
                   int32_t bgWidth, int32_t bgHeight, bool) {
        nvLog(kLogInfo, "onUserPublishVideo, uid = " + userId + ",x = " + std::to_string(x) +
                            ",y = " + std::to_string(y) + ",width = " + std::to_string(width) +
                            ",height = " + std::to_string(height) + ",bg_width = " + std::to_string(bgWidth) +
                            ",bg_height = " + std::to_string(bgHeight));
        onMainWith([=](DoridoRAZ& self) { self.onRoomLayoutWindow(userId, x, y, width, height, bgWidth, bgHeight); });
      };
  delegate.onCreateBackgroundView = [onMainWith] {
    nvLog(kLogInfo, "onCreateBackgroundView");
    onMainWith([](DoridoRAZ& self) { self.onRoomBackgroundViewWanted(); });
  };
}

}  // namespace doridoraz
