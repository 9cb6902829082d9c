#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "calls/Room.h"
#include "platform/export.h"

namespace doridoraz {

class AudioRoom;

// The host's sink for an audio room: RoomDelegate's events and the room's own two, on the main queue.
struct AudioRoomDelegate : RoomDelegate {
  // The room reached state 3.
  std::function<void(const std::shared_ptr<AudioRoom>& room)> onRoomConnected;
  // The room ended, once, with the code and text of its first end.
  std::function<void(const std::shared_ptr<AudioRoom>& room, int64_t code, const std::string& message)>
      onAudioStoppped_withCode_andMsg;
};

// The multi-party voice room. The façade makes it (create), fills its identity and puts it in state 0; the host sets
// its delegate and starts it; the room sets up the media engine and asks the server for the channel id on a queue of
// its own ("videridoz.udu.audioRoomStartQueue"), and the façade joins the channel and drives it to state 3. Any
// thread, as Room says; stop tears the room down on the caller's thread.
class DORIDORAZ_EXPORT AudioRoom final : public Room {
 public:
  static constexpr char kStartQueueLabel[] = "videridoz.udu.audioRoomStartQueue";

  static std::shared_ptr<AudioRoom> create();

  // Held weakly.
  std::shared_ptr<AudioRoomDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<AudioRoomDelegate>& delegate);

  // Starts the room (see Room::startRoom); returns at once.
  void start();
  // Ends the room: state 4 and the handler with 2000000 "您已主动离开房间！", on the caller's thread. Only a
  // warning for a room that has ended and been followed by a newer conversation.
  void stop();
  // On the start queue: state 1, channel profile 2 for audio, the channel-id request.
  void startJoinChannel() override;
  // The work of the current state (code and message matter in state 4 only; the participant is not used).
  void handleAudioRoomStateWithErrorCode_errorMessage_withParticipant(int64_t code, const std::string& message,
                                                                      const std::optional<Participant>& participant);

 private:
  AudioRoom() = default;

  const Kind& kind() const override;
  void sendRoomConnected() override;
  void sendRoomStopped(int64_t code, const std::string& message) override;
};

}  // namespace doridoraz
