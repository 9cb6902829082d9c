#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/export.h"
#include "signaling/Participant.h"
#include "signaling/StatisticModel.h"

namespace doridoraz {

class NVToken;
class Room;
class VEXOEngineKit;

// The host's sink for the events of a room. Empty members are methods the host does not implement; each is sent on
// the main queue with the room first.
struct RoomDelegate {
  // The audio route changed: the room's multiAudioPlayMode (0 headset, 2 earpiece, 3 speaker).
  std::function<void(const std::shared_ptr<Room>& room, int64_t mode)> onPlayModeChanged_withMode;
  // A member's audio was switched off or on: the member and its isMute.
  std::function<void(const std::shared_ptr<Room>& room, const std::optional<Participant>& participant, bool muted)>
      onParticipantMuted_withParticipant_withMuted;
  // An operation on a member failed: the member, multiOperationType (3 removal), the code and the text.
  std::function<void(const std::shared_ptr<Room>& room, const std::optional<Participant>& participant,
                     int64_t operationType, int64_t code, const std::string& errorString)>
      onParticipantOperationFailed_withParticipant_withOperationType_withCode_withErrorString;
  // Sent by the service core as members join and leave, speak, and as statistics and network quality come.
  std::function<void(const std::shared_ptr<Room>& room, const Participant& participant)>
      onParticipantJoin_withParticipant;
  std::function<void(const std::shared_ptr<Room>& room, const Participant& participant)>
      onParticipantLeave_withParticipant;
  std::function<void(const std::shared_ptr<Room>& room, const std::vector<Participant>& participants)>
      onParticipantSpeaking_withParticipants;
  std::function<void(const std::shared_ptr<Room>& room, const StatisticModel& model)> onMediaStatistics_withModel;
  // Quality 0 good, 1 medium, 2 poor.
  std::function<void(const std::shared_ptr<Room>& room, int32_t quality)> onNetworkQuality_withQuality;
};

// The base of the two multi-party room kinds (AudioRoom, VideoRoom): the room's identity and members, its two state
// values, the action handler that reports route changes, mute changes and failed member operations to the host,
// the host's operations on members, and the life that both kinds share (start, the work of each state, the one
// teardown, the permission check), which each kind completes with its own texts and host callbacks.
//
// The façade makes a room (through the kind's create()), keeps it as its current room and drives its states; the
// host holds it, starts and stops it and calls the member operations. Every operation may be called from any thread:
// the fields are guarded by mu_, the teardown runs once (an atomic test-and-set), and nothing calls into the engine
// kit, the service core or the host under the lock. Host callbacks are always sent on the main queue.
//
// State changes come in two steps: setMultiRoomState (or setRoomActionState) only stores the value, and the caller
// then runs the kind's state handler (or handleRoomActionStateWithErrorCode_errorMessage_withParticipant).
// State 4 is final: once set, the room keeps it whatever is set later, so a late answer cannot revive a room that
// has ended.
class DORIDORAZ_EXPORT Room : public std::enable_shared_from_this<Room> {
 public:
  // Values of multiRoomState.
  static constexpr int64_t kStateNew = 0;
  static constexpr int64_t kStateConnectingSignaling = 1;
  static constexpr int64_t kStateMediaNegotiation = 2;
  static constexpr int64_t kStateInConversation = 3;
  static constexpr int64_t kStateDestroyed = 4;
  // Values of roomActionState; any other makes the action handler do nothing.
  static constexpr int64_t kActionPlayModeChanged = 1;
  static constexpr int64_t kActionParticipantMuted = 2;
  static constexpr int64_t kActionOperationFailed = 3;
  // The multiOperationType of a removal.
  static constexpr int64_t kOperationRemoveParticipant = 3;

  // Ends of a room, as the host's stop callback reports them.
  static constexpr int64_t kCodeLeft = 2000000;
  static constexpr char kTextLeft[] = "您已主动离开房间！";
  static constexpr int64_t kCodeEmptyRoomId = 2000111;
  static constexpr char kTextEmptyRoomId[] = "roomid为空";
  static constexpr int64_t kCodeNoMicrophonePermission = 2000130;
  static constexpr char kTextNoMicrophonePermission[] = "麦克风无权限，通话中断！";
  static constexpr int64_t kCodeNoCameraPermission = 2000131;
  static constexpr char kTextNoCameraPermission[] = "相机无权限，通话中断！";

  virtual ~Room() = default;
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  // --- Properties. Empty texts and absent participants stand for none.

  int64_t roomActionState() const;
  void setRoomActionState(int64_t state);
  int64_t multiRoomState() const;
  // Stores the state; nothing once the room is in state 4.
  void setMultiRoomState(int64_t state);
  // The room's session id (also kept under "norvel_sid_str" by the façade).
  std::string sid() const;
  void setSid(std::string sid);
  std::optional<Participant> mySelf() const;
  void setMySelf(std::optional<Participant> participant);
  // The telephone party last invited with addParticipant.
  std::optional<Participant> addedCalleeInfo() const;
  void setAddedCalleeInfo(std::optional<Participant> participant);
  // The members; absent until the façade first sets them.
  std::optional<std::vector<Participant>> participantsArray() const;
  void setParticipantsArray(std::optional<std::vector<Participant>> participants);
  // Runs change on the members under the room's lock, for the façade's read-modify-write (insert the own
  // participant, add or remove a member, mark one muted) from any thread. change must not call into the room.
  void updateParticipantsArray(const std::function<void(std::optional<std::vector<Participant>>&)>& change);
  // Runs read on the members under the room's lock, for a search that copies none of them. read must not call into
  // the room.
  void readParticipantsArray(const std::function<void(const std::optional<std::vector<Participant>>&)>& read) const;
  std::string channelId() const;
  void setChannelId(std::string channelId);
  bool macPhonePermissionIsOK() const;
  void setMacPhonePermissionIsOK(bool ok);
  bool cameraPermissionIsOK() const;
  void setCameraPermissionIsOK(bool ok);
  std::string roomId() const;
  void setRoomId(std::string roomId);
  std::string extendString() const;
  void setExtendString(std::string extendString);
  int64_t multiAudioPlayMode() const;
  void setMultiAudioPlayMode(int64_t mode);
  int64_t multiOperationType() const;
  void setMultiOperationType(int64_t type);
  // The host's delegate as the base protocol (the kinds take theirs through their own setDelegate); held weakly.
  std::shared_ptr<RoomDelegate> roomDelegate() const;

  // --- Operations.

  // Reports the event named by roomActionState to the delegate on the main queue: 1 the route (after the debug
  // line "多方，音频路由变更"), 2 the participant's mute (after "有人被禁言或取消禁言！"), 3 the failed operation with
  // code and message. The delegate, the play mode, the operation type are read when the main queue runs the report.
  void handleRoomActionStateWithErrorCode_errorMessage_withParticipant(int64_t code, const std::string& message,
                                                                       const std::optional<Participant>& participant);
  // The operations below that reach the engine kit or the server, and requestChannelIdFromServer, only log a warning
  // for a room that has ended or been followed by a newer conversation: they would act on that conversation.

  // Sends the "cs_get_channel_id" request for roomId to the server; the answer goes to the façade.
  void requestChannelIdFromServer();
  // The members while the room is in conversation (state 3); absent in any other state.
  std::optional<std::vector<Participant>> getRoomParticipants() const;
  // Asks the engine to stop (mute) or resume (unMute) the participant's audio in the room's channel; the change
  // comes back as action state 2. Without a participant only an error line is logged.
  void mute(const std::optional<Participant>& participant);
  void unMute(const std::optional<Participant>& participant);
  // Invites a telephone party (phoneNumber, showNumber) into the channel under a fresh uuid; the party, with that
  // uuid, becomes addedCalleeInfo. Without a participant only an error line is logged.
  void addParticipant(std::optional<Participant> participant);
  // Asks the server to remove the member that participant addresses; a member not found is only logged
  // ("参与者组成不合法，没有移除权限！") and nothing is sent. A refusal comes back as action state 3.
  void removeParticipant(const std::optional<Participant>& participant);
  // The member an operation addresses: the participant itself when it has a uuid; else the first member with its
  // phone number (telephone party) or user id; absent when none matches or there are no members.
  std::optional<Participant> verifyUuidWithParticipant(const std::optional<Participant>& participant) const;

  // --- Members as the engine reports them (the service core calls these; any thread).

  // Whether two participants are one member of a room, which holds one entry each: the same session (uuid), or the
  // same user in another session (a user who comes back after their process died): the same user id (the custom id
  // for one without) for users, the same number for telephone parties. Empty texts never match.
  static bool isSameMember(const Participant& a, const Participant& b);
  // Adds participant to the members (made when absent); then on the main queue, while the room is in conversation
  // (state 3), tells the delegate (onParticipantJoin_withParticipant). A participant who is already a member
  // (isSameMember) replaces that entry in its place: the host first hears the replaced entry leave, as for
  // participantDidLeave. A room that holds kMaxRoomMembers members already drops a new member with one log line.
  void participantDidJoin(Participant participant);
  // Removes the first member whose uuid is uuid; then on the main queue the kind's own clean-up and, while the room
  // is in conversation, the delegate's onParticipantLeave_withParticipant. Nothing when no member has that uuid.
  void participantDidLeave(const std::string& uuid);

  // Checks the permissions 3 s from now on the main queue; a missing one ends the room (2000130, or for a video
  // room 2000131). Does nothing once the room has been told to end.
  void permissionHandler();

 protected:
  // What tells one kind of room from the other in the life they share.
  struct Kind {
    // The kind's name at the head of its log lines ("AudioRoom").
    const char* name;
    const char* emptyRoomIdWarning;
    const char* startQueueLabel;
    const char* joinStartedLog;
    // The state handler's debug line for states 0 to 4.
    const char* stateLogs[5];
    bool checksCamera;
  };

  // Keeps the conversation number of the service core's current conversation: this room's.
  Room();

  virtual const Kind& kind() const = 0;
  void setRoomDelegate(const std::shared_ptr<RoomDelegate>& delegate);

  // The start both kinds share: refused (with a warning) unless the room is new, not started before and of the
  // current conversation; an empty room id ends the room with 2000111; otherwise, on a new concurrent queue of the
  // kind's label, the set-up watchdog, the media engine and startJoinChannel, in this order (nothing of it once the
  // room has ended). willStart runs when the start is not refused, before the room id is checked.
  void startRoom(const std::function<void()>& willStart);
  // The part of startJoinChannel both kinds share: the log line, state 1 and its handler. False, doing nothing,
  // when the room has ended.
  bool beginJoinChannel();
  // The state handler both kinds share: the debug line and the work of the current state.
  void handleRoomState(int64_t code, const std::string& message);
  // State 4 and the state handler with code and message.
  void endRoom(int64_t code, const std::string& message);

  // The kind's join: state 1, the channel profile and the channel-id request. Runs on the start queue.
  virtual void startJoinChannel() = 0;
  // Kind hooks. onConnected runs on the connecting thread after the state-3 line, onTearDown right after the
  // teardown guard; the two senders run on the main queue and read the kind's delegate there.
  virtual void onConnected() {}
  virtual void onTearDown() {}
  virtual void sendRoomConnected() = 0;
  virtual void sendRoomStopped(int64_t code, const std::string& message) = 0;
  // On the main queue when a member has left, before the host hears of it.
  virtual void onParticipantLeft(const std::string& /*uuid*/) {}

  bool hasEnded() const { return multiRoomState() == kStateDestroyed; }
  // True, after a warning naming operation, when the room has ended or a newer conversation has begun: the caller
  // then does nothing.
  bool refusedAsStale(const char* operation) const;
  // True, after a warning, for a room that has ended and been followed by a newer conversation: its stop would act
  // on that conversation's screen. A room of the current conversation may be stopped again (it changes nothing).
  bool refusesStaleStop() const;
  void logIgnored(const char* operation) const;

  // The service core's engine kit and current token; null without them.
  static VEXOEngineKit* engineKit();
  static std::shared_ptr<NVToken> currentToken();
  // Sends request (built for token) to token's server.
  static void sendToServer(Json::Value request, const std::shared_ptr<NVToken>& token);

 private:
  void connect();
  void tearDown(int64_t code, const std::string& message);
  // The permission check itself, on the main queue.
  void checkPermissions();
  void switchAudio(const std::optional<Participant>& participant, bool enable, const char* noParticipantLog);
  // On the main queue: a member has left (or been replaced): the kind's clean-up, then the host while the room is in
  // conversation.
  void reportLeft(const Participant& left);

  mutable std::mutex mu_;
  // Guarded by mu_.
  int64_t roomActionState_ = 0;
  int64_t multiRoomState_ = kStateNew;
  std::string sid_;
  std::optional<Participant> mySelf_;
  std::optional<Participant> addedCalleeInfo_;
  std::optional<std::vector<Participant>> participantsArray_;
  std::string channelId_;
  bool macPhonePermissionIsOK_ = false;
  bool cameraPermissionIsOK_ = false;
  std::weak_ptr<RoomDelegate> delegate_;
  std::string roomId_;
  std::string extendString_;
  int64_t multiAudioPlayMode_ = 0;
  int64_t multiOperationType_ = 0;

  // The number the service core gave this conversation; its teardown hands it on, so that a teardown that comes
  // after a newer conversation has begun leaves that one's engine alone.
  const uint64_t conversationGeneration_;
  // Set by the first start that is not refused.
  std::atomic<bool> started_{false};
  // Set by the one teardown.
  std::atomic<bool> tornDown_{false};
};

}  // namespace doridoraz
