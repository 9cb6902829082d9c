// The façade's current conversation (call, video call, rooms and the state they share with it) and the
// ConversationHost through which the calls and rooms reach it.

#include "service/DoridoRAZ_ConversationHost.h"

#include <utility>

#include "calls/AudioRoom.h"
#include "calls/Call.h"
#include "calls/VideoCall.h"
#include "calls/VideoRoom.h"
#include "service/DoridoRAZ.h"
#include "signaling/NVLogger.h"

namespace doridoraz {

// --- The façade's side.

std::shared_ptr<Call> DoridoRAZ::call() const {
  // Returning the shared_ptr by value copies it under sharedMu_, so the caller keeps the object
  // alive after the lock is released, even if another thread replaces the member meanwhile.
  std::lock_guard<std::mutex> lock(sharedMu_);
  return call_;
}

std::shared_ptr<VideoCall> DoridoRAZ::videoCall() const {
  std::lock_guard<std::mutex> lock(sharedMu_);
  return videoCall_;
}

std::shared_ptr<AudioRoom> DoridoRAZ::audioRoom() const {
  std::lock_guard<std::mutex> lock(sharedMu_);
  return audioRoom_;
}

std::shared_ptr<VideoRoom> DoridoRAZ::videoRoom() const {
  std::lock_guard<std::mutex> lock(sharedMu_);
  return videoRoom_;
}

std::shared_ptr<CallDelegate> DoridoRAZ::callDelegate() const {
  std::lock_guard<std::mutex> lock(sharedMu_);
  // callDelegate_ is weak: the façade never keeps the delegate alive, and this returns null once
  // the last outside owner lets it go.
  return callDelegate_.lock();
}

void DoridoRAZ::setCallDelegate(const std::shared_ptr<CallDelegate>& callDelegate) {
  std::lock_guard<std::mutex> lock(sharedMu_);
  // Only a weak reference is stored; the caller must keep its own shared_ptr for the delegate to
  // stay reachable.
  callDelegate_ = callDelegate;
}

std::string DoridoRAZ::doridoRazType() const {
  std::lock_guard<std::mutex> lock(sharedMu_);
  return doridoRazType_;
}

void DoridoRAZ::setDoridoRazType(std::string doridoRazType) {
  std::lock_guard<std::mutex> lock(sharedMu_);
  doridoRazType_ = std::move(doridoRazType);
}

// Chooses the id by chatType: 0 and 2 read the call, 1 the audio room, 3 the video room. Any other
// type, or no current object of that kind, gives an empty string. Each getter takes sharedMu_ on
// its own, so no lock is held here.
std::string DoridoRAZ::conversationSessionId() const {
  switch (chatType()) {
    case 0:
    case 2:
      if (auto current = call()) {
        // A call whose sid is not yet set also yields "", the same as having no call at all.
        return current->sid().value_or("");
      }
      return "";
    case 1:
      if (auto room = audioRoom()) {
        return room->sid();
      }
      return "";
    case 3:
      if (auto room = videoRoom()) {
        return room->sid();
      }
      return "";
    default:
      return "";
  }
}

void DoridoRAZ::installConversationHost() {
  // The host holds the façade through weak_from_this, so it never keeps the façade alive. The
  // façade must already be owned by a shared_ptr when this runs; otherwise the weak pointer is
  // empty and every host member answers "none".
  setConversationHost(std::make_shared<FacadeConversationHost>(weak_from_this()));
}

// --- The calls and rooms' side.

VEXOEngineKit* FacadeConversationHost::vexoEngineKit() const {
  // Every member locks facade_ only for the length of one call. When the lock fails, readers
  // return nullptr, 0, false or an empty string, and setters do nothing.
  auto facade = facade_.lock();
  return facade ? facade->vexoEngineKit() : nullptr;
}

std::shared_ptr<NVToken> FacadeConversationHost::paramter() const {
  auto facade = facade_.lock();
  return facade ? facade->paramter() : nullptr;
}

std::optional<std::string> FacadeConversationHost::rtcIdString() const {
  auto facade = facade_.lock();
  if (!facade) {
    return std::nullopt;
  }
  // An empty id from the façade means nobody has signed in, and it is turned into nullopt. Before
  // sign-in the host gives nullopt; after signing in as "alice" it gives "alice".
  std::string rtcId = facade->rtcIdString();
  if (rtcId.empty()) {
    return std::nullopt;
  }
  return rtcId;
}

int64_t FacadeConversationHost::rtcState() const {
  auto facade = facade_.lock();
  return facade ? facade->rtcState() : 0;
}

void FacadeConversationHost::setRtcState(int64_t state) {
  if (auto facade = facade_.lock()) {
    facade->setRtcState(state);
  }
}

int64_t FacadeConversationHost::chatType() const {
  auto facade = facade_.lock();
  // A gone façade answers 0, the same value as a live chat type 0, so callers cannot tell the two
  // apart from this result.
  return facade ? facade->chatType() : 0;
}

std::shared_ptr<Call> FacadeConversationHost::call() const {
  auto facade = facade_.lock();
  return facade ? facade->call() : nullptr;
}

std::shared_ptr<AudioRoom> FacadeConversationHost::audioRoom() const {
  auto facade = facade_.lock();
  return facade ? facade->audioRoom() : nullptr;
}

std::shared_ptr<VideoRoom> FacadeConversationHost::videoRoom() const {
  auto facade = facade_.lock();
  return facade ? facade->videoRoom() : nullptr;
}

std::shared_ptr<CallDelegate> FacadeConversationHost::callDelegate() const {
  auto facade = facade_.lock();
  return facade ? facade->callDelegate() : nullptr;
}

bool FacadeConversationHost::hasCalledAction() const {
  auto facade = facade_.lock();
  return facade ? facade->hasCalledAction() : false;
}

void FacadeConversationHost::setHasCalledAction(bool hasCalledAction) {
  if (auto facade = facade_.lock()) {
    facade->setHasCalledAction(hasCalledAction);
  }
}

void FacadeConversationHost::setInternetQuality(int32_t quality) {
  if (auto facade = facade_.lock()) {
    facade->setInternetQuality(quality);
  }
}

void FacadeConversationHost::setListVersion(int64_t listVersion) {
  if (auto facade = facade_.lock()) {
    facade->setListVersion(listVersion);
  }
}

std::string FacadeConversationHost::doridoRazType() const {
  auto facade = facade_.lock();
  return facade ? facade->doridoRazType() : std::string();
}

// Reads the static settings rather than the façade, so it still answers after the façade is gone.
std::string FacadeConversationHost::appKey() const { return DoridoRAZ::settings().appKey; }

uint64_t FacadeConversationHost::conversationGeneration() const {
  auto facade = facade_.lock();
  return facade ? facade->conversationGeneration() : 0;
}

void FacadeConversationHost::startSturnInfoTimer() {
  if (auto facade = facade_.lock()) {
    facade->startSturnInfoTimer();
  }
}

void FacadeConversationHost::cancelSturnTimer() {
  if (auto facade = facade_.lock()) {
    facade->cancelSturnTimer();
  }
}

// Forwards only a present channel id; the façade's own overload takes a plain string.
void FacadeConversationHost::userWillJoinChannelWithChannelId(const std::optional<std::string>& channelId) {
  auto facade = facade_.lock();
  if (!facade) {
    return;
  }
  // With no channel id, the called-action flag is cleared before returning, so the façade does not
  // go on counting a join request that was never made. A warning is logged and no channel is
  // joined.
  if (!channelId) {
    facade->setHasCalledAction(false);
    nvLog(kLogWarn, "userWillJoinChannelWithChannelId，channelId为空，不加入频道！");
    return;
  }
  facade->userWillJoinChannelWithChannelId(*channelId);
}

bool FacadeConversationHost::initMediaEngine() {
  auto facade = facade_.lock();
  // The && short-circuits: when the façade is gone this returns false without touching any engine.
  return facade && facade->initMediaEngine();
}

void FacadeConversationHost::deinitVexoSDK(uint64_t generation) {
  if (auto facade = facade_.lock()) {
    facade->deinitVexoSDK(generation);
  }
}

}  // namespace doridoraz
