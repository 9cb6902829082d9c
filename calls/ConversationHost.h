#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace doridoraz {

class AudioRoom;
class Call;
class NVToken;
class VEXOEngineKit;
class VideoRoom;
struct CallDelegate;

// What calls, rooms, render views and the device manager need of the service core: the façade's state and the
// services it offers them. The façade implements it and installs itself with setConversationHost before it creates
// a call or room; tests install a fake.
//
// Readers may be called from any thread. Writers and services run where the caller is (each call or room knows
// its own queue); the façade moves work to the main queue itself where its state lives there.
class ConversationHost {
 public:
  virtual ~ConversationHost() = default;

  // --- State.

  // The engine kit of the current session; null before engine set-up and after destroy.
  virtual VEXOEngineKit* vexoEngineKit() const = 0;
  // The current token, or none; its serverId receives every request that a call or room sends.
  virtual std::shared_ptr<NVToken> paramter() const = 0;
  // The signed-in user's id, or none.
  virtual std::optional<std::string> rtcIdString() const = 0;
  // Service state: 0 not started, 1 starting or unavailable, 2 available, 3 busy in a call or room.
  virtual int64_t rtcState() const = 0;
  virtual void setRtcState(int64_t state) = 0;
  // Kind of the current conversation: 0 voice call, 1 audio room, 2 video call, 3 video room.
  virtual int64_t chatType() const = 0;
  // The current call (a video call too), audio room and video room; null when there is none.
  virtual std::shared_ptr<Call> call() const = 0;
  virtual std::shared_ptr<AudioRoom> audioRoom() const = 0;
  virtual std::shared_ptr<VideoRoom> videoRoom() const = 0;
  // The host's call delegate, handed to each new call; null when the host set none.
  virtual std::shared_ptr<CallDelegate> callDelegate() const = 0;
  // True once the engine's call request of an internet or telephone call has gone out; a call's stop reads it to
  // choose between cancel and hang-up.
  virtual bool hasCalledAction() const = 0;
  virtual void setHasCalledAction(bool hasCalledAction) = 0;
  // The last network quality reported; calls and rooms set -1 when they end.
  virtual void setInternetQuality(int32_t quality) = 0;
  // The participant-list version of a room; rooms set 0 when they end.
  virtual void setListVersion(int64_t listVersion) = 0;
  // The conversation's rtc type as the façade last forwarded an engine message ("voip2voip", ...; "" for none).
  virtual std::string doridoRazType() const = 0;
  // The application key that the façade gives the engine kit's options (a setting); calls put it in the device
  // entries of their cancels.
  virtual std::string appKey() const = 0;
  // The number of the current conversation: the façade counts up each time it makes a call or room. A call or room
  // keeps the number it was made under, so that its teardown can tell whether a newer conversation has begun.
  virtual uint64_t conversationGeneration() const = 0;

  // --- Services.

  // On the main queue, when none exists: the call set-up watchdog (30 s, first firing ignored).
  virtual void startSturnInfoTimer() = 0;
  // Stops and forgets the watchdog; nothing when there is none.
  virtual void cancelSturnTimer() = 0;
  // Marks the call request not sent, sets the engine user id to the current call's or room's session id and asks the
  // engine kit to join channelId; the outcome comes back later as the engine's join event at the façade. channelId
  // is none when the engine kit could not make a channel; the façade then joins nothing.
  virtual void userWillJoinChannelWithChannelId(const std::optional<std::string>& channelId) = 0;
  // Starts the media engine for the current conversation; false when it could not. A shut-down under way
  // (deinitVexoSDK) finishes first. Never on the main queue.
  virtual bool initMediaEngine() = 0;
  // The teardown of the conversation made under generation: clears the engine user id, leaves the channel, stops
  // the preview and shuts the media engine down, later and on the engine's own queue. Once a newer conversation has
  // begun, the engine is that conversation's: the channel and user id are left alone when it has joined already,
  // the preview and the media engine always. Never on the main queue.
  virtual void deinitVexoSDK(uint64_t generation) = 0;
};

// The process's host of calls and rooms; null until the façade installs itself. Any thread.
std::shared_ptr<ConversationHost> conversationHost();
void setConversationHost(std::shared_ptr<ConversationHost> host);
// The installed host's conversationGeneration(); 0 without a host. Any thread.
uint64_t currentConversationGeneration();
// Whether no newer conversation has begun since the one numbered generation (its call or room made under it). Any
// thread.
bool isCurrentConversation(uint64_t generation);

}  // namespace doridoraz
