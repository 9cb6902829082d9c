#pragma once

#include <functional>
#include <memory>
#include <string>

namespace doridoraz {

class AudioRoom;
class Room;
class VideoRoom;
struct AudioRoomDelegate;
struct VideoRoomDelegate;

// The example host's room commands and the lines the room's host callbacks write:
//
//   onRoomConnected
//   onRoomStopped <code> <message>
//   onParticipantJoin <user> | onParticipantLeave <user>
//   onParticipantMuted <user> <1 muted | 0 not>
//   onParticipantSpeaking <user>[,<user>...]
//   onParticipantOperationFailed <user or none> <operation type> <code> <message>
//   onCreateRenderVideoView
//   onPlayModeChanged <mode>                 the audio route: 0 headset, 2 earpiece, 3 loudspeaker
//   roomMembers <user>[,<user>...]          (the answer to "room members", in the room's order)
//
// Commands (the word "room" first):
//
//   room audio <room id> | room video <room id>   create the room and start it (a video room: camera
//                                                 resolution set, render views made when the engine asks)
//   room stop                                     stop the room (the room is kept until the next one)
//   room members                                  the members while in conversation
//   room remove <user> | room mute <user> | room unmute <user>
//   room template <code> | room main <user>[,<user>...]   a video room's layout
//   room camera on | room camera off              a video room's own camera
//   room speak on | room speak off                the stand-in media engine's simulated microphone starts or
//                                                 stops hearing speech (the example host only: a real one
//                                                 hears its user)
//   room headphones in | room headphones out      headphones plugged into or pulled out of the stand-in audio
//                                                 session (the example host only: a real one has its user's)
//
// Main queue for the callbacks, the command thread for the commands; output may be called from both.
class ExampleHostRooms {
 public:
  using Output = std::function<void(const std::string& line)>;

  explicit ExampleHostRooms(Output output);
  ~ExampleHostRooms();
  ExampleHostRooms(const ExampleHostRooms&) = delete;
  ExampleHostRooms& operator=(const ExampleHostRooms&) = delete;

  // Runs the rest of a "room" command line.
  void run(const std::string& arguments);

 private:
  std::shared_ptr<Room> current() const;

  const Output output_;
  std::shared_ptr<AudioRoom> audioRoom_;
  std::shared_ptr<VideoRoom> videoRoom_;
  std::shared_ptr<AudioRoomDelegate> audioDelegate_;
  std::shared_ptr<VideoRoomDelegate> videoDelegate_;
};

}  // namespace doridoraz
