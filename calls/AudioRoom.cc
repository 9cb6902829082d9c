/*
 * Fills in Room's behaviour for the multi-party voice room. It supplies the room's fixed kind
 * (names, log texts, start queue label), narrows Room's delegate to AudioRoomDelegate, and turns
 * Room's connected and stopped notices into that delegate's two callbacks.
 */
#include "calls/AudioRoom.h"

#include "bridge/VEXOEngineKit.h"
#include "calls/conversation_constants.h"

namespace doridoraz {

std::shared_ptr<AudioRoom> AudioRoom::create() { return std::shared_ptr<AudioRoom>(new AudioRoom()); }

const Room::Kind& AudioRoom::kind() const {
  // Static storage, so the returned reference stays valid for as long as Room holds it.
  static constexpr Kind kAudioRoom = {
      "AudioRoom",
      "roomid为空，无法加入多方音频聊天室！",
      kStartQueueLabel,
      "AudioRoom开始加入频道",
      {"AudioRoom，new了一个新对象", "AudioRoom，正在连接信令", "AudioRoom，正在媒体协商", "AudioRoom，聊天中！",
       "AudioRoom，多方音频通话销毁"},
      false,
  };
  return kAudioRoom;
}

std::shared_ptr<AudioRoomDelegate> AudioRoom::delegate() const {
  return std::static_pointer_cast<AudioRoomDelegate>(roomDelegate());
}

void AudioRoom::setDelegate(const std::shared_ptr<AudioRoomDelegate>& delegate) { setRoomDelegate(delegate); }

void AudioRoom::start() { startRoom(nullptr); }

void AudioRoom::stop() {
  // A stale stop ends nothing.
  if (!refusesStaleStop()) {
    endRoom(kCodeLeft, kTextLeft);
  }
}

void AudioRoom::startJoinChannel() {
  // If beginJoinChannel refuses, no profile is set and no channel id is requested.
  if (!beginJoinChannel()) {
    return;
  }
  // Without an engine kit the profile step is skipped, but the channel id is still requested.
  if (VEXOEngineKit* kit = engineKit()) {
    kit->setChannelProfile_isVideoCall_isAudioCall(kRoomChannelProfile, false, true);
  }
  requestChannelIdFromServer();
}

void AudioRoom::handleAudioRoomStateWithErrorCode_errorMessage_withParticipant(
    int64_t code, const std::string& message, const std::optional<Participant>& /*participant*/) {
  handleRoomState(code, message);
}

void AudioRoom::sendRoomConnected() {
  auto delegate = this->delegate();
  if (delegate && delegate->onRoomConnected) {
    // shared_from_this requires the room to be owned by a shared_ptr, which create guarantees.
    delegate->onRoomConnected(std::static_pointer_cast<AudioRoom>(shared_from_this()));
  }
}

void AudioRoom::sendRoomStopped(int64_t code, const std::string& message) {
  auto delegate = this->delegate();
  if (delegate && delegate->onAudioStoppped_withCode_andMsg) {
    delegate->onAudioStoppped_withCode_andMsg(std::static_pointer_cast<AudioRoom>(shared_from_this()), code, message);
  }
}

}  // namespace doridoraz
