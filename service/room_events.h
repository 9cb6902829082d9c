#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "signaling/Participant.h"

namespace doridoraz {

class Room;
class VideoRenderView;
class VideoRoom;

// What the service core does to the current audio or video room when the service or the engine reports on it. The
// façade finds the room and calls these; they hold no state of their own. In rooms the engine knows each member by
// the participant's uuid: every "user id" below is compared with uuid, first match in list order.

// View tags of the mixed layout's windows over the background view.
inline constexpr int64_t kOwnLayoutWindowTag = 1000001;
inline constexpr int64_t kPeerLayoutWindowTag = 1000002;
// The room's end when another member removed the own user.
inline constexpr int64_t kRoomKickedCode = 2000112;
inline constexpr char kRoomKickedText[] = "您已被踢出房间！";

// Runs the state handler of the room's kind (audio or video) with code, message and participant.
void handleRoomState(const std::shared_ptr<Room>& room, int64_t code, const std::string& message,
                     const std::optional<Participant>& participant = std::nullopt);
// State 4 and its handler: the room ends with code and message (nothing more once it has ended).
void endRoomWithCode(const std::shared_ptr<Room>& room, int64_t code, const std::string& message);

// --- Service messages.

// The service gave the room its channel: channelId, state 2 and its handler.
void roomChannelIdArrived(const std::shared_ptr<Room>& room, const std::string& channelId);
// The service refused to remove participant: action state 3, operation 3 and the action handler with 3000000 plus
// causeCode and cause.
void roomRemovalRefused(const std::shared_ptr<Room>& room, int64_t causeCode, const std::string& cause,
                        const std::optional<Participant>& participant);

// --- Engine events.

// The engine joined the room's channel: the own participant first in the members (made when absent; an entry of the
// own user that the service listed is dropped), state 3 and its handler.
void roomChannelJoined(const std::shared_ptr<Room>& room);
// A peer announced by "peerJoinedChannel" is kept in peerInfoDic under its uuid until it joins: at most
// kMaxRoomMembers peers, none with a field longer than kMaxAnnouncedPeerFieldBytes, which no real peer has. A peer
// past either bound is dropped with one log line (false); one announced again replaces the earlier announcement.
inline constexpr size_t kMaxAnnouncedPeerFieldBytes = 256;
bool keepAnnouncedPeer(std::map<std::string, Participant>& peerInfoDic, const Participant& peer);
// A member joined: the participant announced under userId in peerInfoDic (taken out of it) becomes a member and the
// host hears of it in state 3. Nothing for a user that was never announced.
void roomMemberJoined(const std::shared_ptr<Room>& room, std::map<std::string, Participant>& peerInfoDic,
                      const std::string& userId);
// A member's medium was switched: its isMute becomes !enable, whatever the medium; for audio (type 0) the room's
// action state becomes 2 and the host hears of the member's mute. The member, or nothing when none has that id.
std::optional<Participant> roomMediaSwitched(const std::shared_ptr<Room>& room, const std::string& userId, int32_t type,
                                             bool enable);
// The members among the active speakers, in the order of userIds; unknown ids are skipped.
std::vector<Participant> roomSpeakers(const Room& room, const std::vector<std::string>& userIds);

// A peer's camera in a video room (main queue): the host's view kept for the member is hidden while the camera is
// off, and the closed-camera placeholder over it shown.
void showPeerCameraInVideoRoom(VideoRoom& room, const std::string& userId, bool muted);

// Where a window of the mixed layout lies over the background view: the event's rectangle in the mixed video's
// pixels (x, y, width, height of a video bgWidth x bgHeight) scaled to the view's frame and moved past its black
// bars. Nothing when the mixed video has no positive size or the view no finite scale for it.
std::optional<Rect> mixedLayoutWindowFrame(const VideoRenderView& background, int32_t x, int32_t y, int32_t width,
                                           int32_t height, int32_t bgWidth, int32_t bgHeight);
// Places the window of the mixed layout for userId over the room's background view (main queue): the own window
// (tag 1000001, green border) carries the own render view, made on first use; a peer's window (tag 1000002, orange
// border) replaces the earlier one; the host's view kept for the member moves into its window. Nothing without a
// background view or a usable frame.
void placeMixedLayoutWindow(VideoRoom& room, const std::string& userId, int32_t x, int32_t y, int32_t width,
                            int32_t height, int32_t bgWidth, int32_t bgHeight);

}  // namespace doridoraz
