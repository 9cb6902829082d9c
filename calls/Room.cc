// A room's fields, its action handler and the host's operations on members.

#include "calls/Room.h"

#include <algorithm>
#include <utility>

#include "bridge/VEXOEngineKit.h"
#include "calls/ConversationHost.h"
#include "platform/dispatch.h"
#include "signaling/NVLogger.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

namespace {

// The engine's media type of a member's audio.
constexpr int32_t kAudioMediaType = 0;

// How the log lines name a member: by its user id, else by its custom id.
const std::string& personId(const Participant& participant) {
  // An empty user id falls back to the custom id, which may itself be empty.
  return participant.rtcId.empty() ? participant.customId : participant.rtcId;
}

}  // namespace

// The room records the conversation generation current at its construction; refusedAsStale and
// refusesStaleStop compare against it later.
Room::Room() : conversationGeneration_(currentConversationGeneration()) {}

// Returns false, letting the operation go on, only while the room has not ended and its generation
// is still current. If either condition fails, it logs a warning naming the operation and refuses
// it.
bool Room::refusedAsStale(const char* operation) const {
  if (!hasEnded() && isCurrentConversation(conversationGeneration_)) {
    return false;
  }
  logIgnored(operation);
  return true;
}

// Narrower than refusedAsStale: stop is refused only when the room has ended and a newer
// conversation has begun, so stop still runs on a live room or on an ended room of the current
// conversation.
bool Room::refusesStaleStop() const {
  if (!hasEnded() || isCurrentConversation(conversationGeneration_)) {
    return false;
  }
  logIgnored("stop()");
  return true;
}

void Room::logIgnored(const char* operation) const {
  nvLog(kLogWarn, std::string(kind().name) + " " + operation + ": the room has ended, ignored");
}

VEXOEngineKit* Room::engineKit() {
  auto host = conversationHost();
  return host ? host->vexoEngineKit() : nullptr;
}

// Null when no conversation host exists; requests are then built with a null token and sent with
// an empty server id.
std::shared_ptr<NVToken> Room::currentToken() {
  auto host = conversationHost();
  return host ? host->paramter() : nullptr;
}

void Room::sendToServer(Json::Value request, const std::shared_ptr<NVToken>& token) {
  RTCTool::shareInstance().transportSendMsg_to(std::move(request), token ? token->serverId().value_or("") : "");
}

// --- Properties.

int64_t Room::roomActionState() const {
  // Every field below is read and written under mu_, so each getter returns a copy taken under the
  // lock.
  std::lock_guard<std::mutex> lock(mu_);
  return roomActionState_;
}

void Room::setRoomActionState(int64_t state) {
  std::lock_guard<std::mutex> lock(mu_);
  roomActionState_ = state;
}

int64_t Room::multiRoomState() const {
  std::lock_guard<std::mutex> lock(mu_);
  return multiRoomState_;
}

void Room::setMultiRoomState(int64_t state) {
  std::lock_guard<std::mutex> lock(mu_);
  // Once the state is destroyed it can no longer change: a later set, even to another state, is
  // dropped.
  if (multiRoomState_ != kStateDestroyed) {
    multiRoomState_ = state;
  }
}

std::string Room::sid() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sid_;
}

void Room::setSid(std::string sid) {
  std::lock_guard<std::mutex> lock(mu_);
  sid_ = std::move(sid);
}

std::optional<Participant> Room::mySelf() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mySelf_;
}

void Room::setMySelf(std::optional<Participant> participant) {
  std::lock_guard<std::mutex> lock(mu_);
  mySelf_ = std::move(participant);
}

std::optional<Participant> Room::addedCalleeInfo() const {
  std::lock_guard<std::mutex> lock(mu_);
  return addedCalleeInfo_;
}

void Room::setAddedCalleeInfo(std::optional<Participant> participant) {
  std::lock_guard<std::mutex> lock(mu_);
  addedCalleeInfo_ = std::move(participant);
}

std::optional<std::vector<Participant>> Room::participantsArray() const {
  std::lock_guard<std::mutex> lock(mu_);
  return participantsArray_;
}

void Room::setParticipantsArray(std::optional<std::vector<Participant>> participants) {
  std::lock_guard<std::mutex> lock(mu_);
  participantsArray_ = std::move(participants);
}

// The callback runs with mu_ held. It must not call another getter or setter of this room, since
// mu_ is a std::mutex and locking it again on the same thread is undefined.
void Room::updateParticipantsArray(const std::function<void(std::optional<std::vector<Participant>>&)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  change(participantsArray_);
}

void Room::readParticipantsArray(
    const std::function<void(const std::optional<std::vector<Participant>>&)>& read) const {
  std::lock_guard<std::mutex> lock(mu_);
  read(participantsArray_);
}

std::string Room::channelId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return channelId_;
}

void Room::setChannelId(std::string channelId) {
  std::lock_guard<std::mutex> lock(mu_);
  channelId_ = std::move(channelId);
}

bool Room::macPhonePermissionIsOK() const {
  std::lock_guard<std::mutex> lock(mu_);
  return macPhonePermissionIsOK_;
}

void Room::setMacPhonePermissionIsOK(bool ok) {
  std::lock_guard<std::mutex> lock(mu_);
  macPhonePermissionIsOK_ = ok;
}

bool Room::cameraPermissionIsOK() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cameraPermissionIsOK_;
}

void Room::setCameraPermissionIsOK(bool ok) {
  std::lock_guard<std::mutex> lock(mu_);
  cameraPermissionIsOK_ = ok;
}

std::string Room::roomId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return roomId_;
}

void Room::setRoomId(std::string roomId) {
  std::lock_guard<std::mutex> lock(mu_);
  roomId_ = std::move(roomId);
}

std::string Room::extendString() const {
  std::lock_guard<std::mutex> lock(mu_);
  return extendString_;
}

void Room::setExtendString(std::string extendString) {
  std::lock_guard<std::mutex> lock(mu_);
  extendString_ = std::move(extendString);
}

int64_t Room::multiAudioPlayMode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return multiAudioPlayMode_;
}

void Room::setMultiAudioPlayMode(int64_t mode) {
  std::lock_guard<std::mutex> lock(mu_);
  multiAudioPlayMode_ = mode;
}

int64_t Room::multiOperationType() const {
  std::lock_guard<std::mutex> lock(mu_);
  return multiOperationType_;
}

void Room::setMultiOperationType(int64_t type) {
  std::lock_guard<std::mutex> lock(mu_);
  multiOperationType_ = type;
}

std::shared_ptr<RoomDelegate> Room::roomDelegate() const {
  std::lock_guard<std::mutex> lock(mu_);
  // The delegate is held weakly; this returns null once its owner has released it, and each
  // callback below checks for that.
  return delegate_.lock();
}

void Room::setRoomDelegate(const std::shared_ptr<RoomDelegate>& delegate) {
  std::lock_guard<std::mutex> lock(mu_);
  delegate_ = delegate;
}

// --- Action handler.

void Room::handleRoomActionStateWithErrorCode_errorMessage_withParticipant(
    int64_t code, const std::string& message, const std::optional<Participant>& participant) {
  // Chooses the callback by the current roomActionState, not by the arguments; code, message and
  // participant are used only by the cases that need them, and any other state does nothing.
  switch (roomActionState()) {
    case kActionPlayModeChanged:
      nvLog(kLogDebug, "多方，音频路由变更");
      // Each callback is posted to the main queue holding a shared pointer to the room, so the
      // room must be owned by a shared_ptr and stays alive until the callback runs. The delegate
      // and the mode are read when it runs, not when it is posted.
      mainQueue().async([self = shared_from_this()] {
        auto delegate = self->roomDelegate();
        if (delegate && delegate->onPlayModeChanged_withMode) {
          delegate->onPlayModeChanged_withMode(self, self->multiAudioPlayMode());
        }
      });
      return;
    case kActionParticipantMuted:
      nvLog(kLogDebug, "有人被禁言或取消禁言！");
      // The participant is copied into the callback; when it is absent the delegate is still
      // called, with muted false.
      mainQueue().async([self = shared_from_this(), participant] {
        auto delegate = self->roomDelegate();
        if (delegate && delegate->onParticipantMuted_withParticipant_withMuted) {
          delegate->onParticipantMuted_withParticipant_withMuted(self, participant,
                                                                 participant && participant->isMute);
        }
      });
      return;
    case kActionOperationFailed:
      mainQueue().async([self = shared_from_this(), participant, code, message] {
        auto delegate = self->roomDelegate();
        if (!delegate) {
          return;
        }
        auto& failed =
            delegate->onParticipantOperationFailed_withParticipant_withOperationType_withCode_withErrorString;
        if (failed) {
          // The operation type is read when the callback runs, so a type set after this call but
          // before the callback runs is the one reported.
          failed(self, participant, self->multiOperationType(), code, message);
        }
      });
      return;
    default:
      return;
  }
}

// --- Members as the engine reports them.

bool Room::isSameMember(const Participant& a, const Participant& b) {
  // A non-empty uuid shared by both decides at once. Otherwise a telephone party never matches a
  // non-telephone one. Telephone parties match by phone number, and others by user id, else by
  // custom id. An empty key never matches. Example: two non-telephone members with no uuid, no
  // user id and custom id "c1" match.
  if (!a.uuid.empty() && a.uuid == b.uuid) {
    return true;
  }
  if (a.isPstn != b.isPstn) {
    return false;
  }
  const std::string& user = a.isPstn ? a.phoneNumber : personId(a);
  return !user.empty() && user == (b.isPstn ? b.phoneNumber : personId(b));
}

void Room::participantDidJoin(Participant participant) {
  bool kept = false;
  std::optional<Participant> replaced;
  // The search and the change run under mu_, so a concurrent join cannot add the same member
  // twice; the delegate is called only after the lock is released.
  updateParticipantsArray([&](std::optional<std::vector<Participant>>& members) {
    if (!members) {
      members.emplace();
    }
    auto same = std::find_if(members->begin(), members->end(),
                             [&](const Participant& member) { return isSameMember(member, participant); });
    if (same != members->end()) {
      // A member already present is overwritten with the new data, and the old copy is kept so it
      // can be reported as having left.
      replaced = std::exchange(*same, participant);
      kept = true;
    } else if (members->size() < kMaxRoomMembers) {
      members->push_back(participant);
      kept = true;
    }
  });
  if (!kept) {
    nvLog(kLogWarn,
          "onParticipantJoin dropped: the room holds " + std::to_string(kMaxRoomMembers) + " members already");
    return;
  }
  // On the main queue the old copy's leave is reported before the join, so the delegate sees leave
  // then join for a replaced member.
  mainQueue().async([self = shared_from_this(), participant = std::move(participant), replaced = std::move(replaced)] {
    if (replaced) {
      self->reportLeft(*replaced);
    }
    auto delegate = self->roomDelegate();
    // The join is told to the delegate only while the room is in conversation; outside it, the
    // member is still kept in the array.
    if (self->multiRoomState() == kStateInConversation && delegate && delegate->onParticipantJoin_withParticipant) {
      nvLog(kLogInfo, "onParticipantJoin，person.id = " + personId(participant) + ", roomId = " + self->roomId());
      delegate->onParticipantJoin_withParticipant(self, participant);
    }
  });
}

void Room::reportLeft(const Participant& left) {
  // Runs on the main queue; onParticipantLeft gets the uuid even when the delegate is not told.
  onParticipantLeft(left.uuid);
  auto delegate = roomDelegate();
  if (multiRoomState() == kStateInConversation && delegate && delegate->onParticipantLeave_withParticipant) {
    nvLog(kLogInfo, "onParticipantLeave，person.id = " + personId(left) + ", roomId = " + roomId());
    delegate->onParticipantLeave_withParticipant(shared_from_this(), left);
  }
}

void Room::participantDidLeave(const std::string& uuid) {
  std::optional<Participant> left;
  updateParticipantsArray([&](std::optional<std::vector<Participant>>& members) {
    if (!members) {
      return;
    }
    // Only the first member with this uuid is removed.
    auto it = std::find_if(members->begin(), members->end(), [&](const Participant& m) { return m.uuid == uuid; });
    if (it != members->end()) {
      left = std::move(*it);
      members->erase(it);
    }
  });
  // An unknown uuid, or a room without a member array, reports nothing.
  if (!left) {
    return;
  }
  mainQueue().async([self = shared_from_this(), left = std::move(*left)] { self->reportLeft(left); });
}

// --- Requests and member operations.

void Room::requestChannelIdFromServer() {
  if (refusedAsStale("requestChannelIdFromServer()")) {
    return;
  }
  auto token = currentToken();
  sendToServer(RTCTool::shareInstance().requestChannelIdWithParameter_withRoomId(token.get(), roomId()), token);
}

std::optional<std::vector<Participant>> Room::getRoomParticipants() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Outside conversation the members are withheld even when the array holds some.
  if (multiRoomState_ != kStateInConversation) {
    return std::nullopt;
  }
  return participantsArray_;
}

void Room::switchAudio(const std::optional<Participant>& participant, bool enable, const char* noParticipantLog) {
  // The staleness check comes first, so an ended room logs the refusal even for an absent
  // participant.
  if (refusedAsStale(enable ? "unMute()" : "mute()")) {
    return;
  }
  if (!participant) {
    nvLog(kLogError, noParticipantLog);
    return;
  }
  if (VEXOEngineKit* kit = engineKit()) {
    // The member's uuid names it to the engine; enable becomes 1 or 0 for the audio media type.
    // Without an engine kit nothing happens and nothing is logged.
    kit->switchMedia_userId_type_enable(channelId(), participant->uuid, kAudioMediaType, enable ? 1 : 0);
  }
}

void Room::mute(const std::optional<Participant>& participant) {
  switchAudio(participant, false, "参与者为空，无法禁言！");
}

void Room::unMute(const std::optional<Participant>& participant) {
  switchAudio(participant, true, "参与者为空，无法取消禁言！");
}

void Room::addParticipant(std::optional<Participant> participant) {
  if (refusedAsStale("addParticipant()")) {
    return;
  }
  if (!participant) {
    nvLog(kLogError, "参与者为空，无法邀请！");
    return;
  }
  // The participant was taken by value, so the fresh uuid goes only to the stored callee and the
  // engine call, not back to the caller.
  participant->uuid = RTCTool::createUUID();
  // Stored before the engine is asked, so it is set even when no engine kit exists.
  setAddedCalleeInfo(participant);
  if (VEXOEngineKit* kit = engineKit()) {
    kit->callPstn_phoneNumber_mcuNumber_userID_exten(channelId(), participant->phoneNumber, participant->showNumber,
                                                     participant->uuid, "");
  }
}

std::optional<Participant> Room::verifyUuidWithParticipant(const std::optional<Participant>& participant) const {
  if (!participant) {
    return std::nullopt;
  }
  // A participant that already carries a uuid is returned as given, without checking that it is a
  // member.
  if (!participant->uuid.empty()) {
    return participant;
  }
  // The lock is held for the rest of the search, so participantsArray_ is read directly; calling
  // participantsArray() here would lock mu_ twice.
  std::lock_guard<std::mutex> lock(mu_);
  if (!participantsArray_) {
    return std::nullopt;
  }
  // A telephone party is known by its number, any other by its user id; a member without that field never matches.
  const auto field = participant->isPstn ? &Participant::phoneNumber : &Participant::rtcId;
  for (const Participant& member : *participantsArray_) {
    if (!(member.*field).empty() && member.*field == (*participant).*field) {
      return member;
    }
  }
  return std::nullopt;
}

void Room::removeParticipant(const std::optional<Participant>& participant) {
  if (refusedAsStale("removeParticipant()")) {
    return;
  }
  const std::optional<Participant> member = verifyUuidWithParticipant(participant);
  if (!member) {
    nvLog(kLogError, "参与者组成不合法，没有移除权限！");
    return;
  }
  auto token = currentToken();
  // The request is optional; when none is built, nothing is sent and nothing is logged.
  if (auto request = RTCTool::shareInstance().removeParticipantWithParameter_andParticipant(token.get(), *member)) {
    sendToServer(std::move(*request), token);
  }
}

}  // namespace doridoraz
