/*
 * Turns the text after "room" into calls on the service's audio or video rooms, and turns the
 * rooms' delegate callbacks into lines through the Output callback. The constructor builds one
 * delegate of each kind once; writeRoomEvents gives both the shared participant lines, and each
 * kind adds its own connect and stop lines. run splits the command into words and makes at most
 * one room per create command, resetting both pointers first. Every later verb goes to the room
 * that current() picks, which prefers the audio room.
 */
#include "examples/example_host_room.h"

#include <json/value.h>

#include <sstream>
#include <utility>
#include <vector>

#include "calls/AudioRoom.h"
#include "calls/VideoRenderView.h"
#include "calls/VideoRoom.h"
#include "mediaengine/standin_control.h"
#include "platform/app_bundle.h"
#include "platform/audio_session.h"
#include "platform/dispatch.h"
#include "platform/geometry.h"
#include "service/DoridoRAZ.h"

namespace doridoraz {

namespace {

// The screen the example host pretends to have, in points.
constexpr double kScreenWidth = 360;
constexpr double kScreenHeight = 640;

// A participant is named by its rtcId, or by its phone number when the rtcId is empty; an absent
// one is "none".
std::string userOf(const std::optional<Participant>& participant) {
  if (!participant) {
    return "none";
  }
  return participant->rtcId.empty() ? participant->phoneNumber : participant->rtcId;
}

// Joins names with commas and no trailing comma, e.g. alice and bob give "alice,bob"; an empty
// list gives an empty string, so the line ends in a bare space.
std::string usersOf(const std::vector<Participant>& participants) {
  std::string users;
  for (const Participant& participant : participants) {
    if (!users.empty()) {
      users += ',';
    }
    users += userOf(participant);
  }
  return users;
}

// Empty pieces are dropped, so "a  b" gives {a, b} and ",bob," gives {bob}.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) {
    if (!part.empty()) {
      parts.push_back(part);
    }
  }
  return parts;
}

// Only the rtcId is set, and the room's verifyUuidWithParticipant is relied on to match it to a
// member.
Participant userParticipant(const std::string& rtcId) {
  Participant participant;
  participant.rtcId = rtcId;
  return participant;
}

// The stand-in media engine's control, from the bundle the library loads its media engine from; null (with the
// reason written) when there is none.
StandinMediaEngineControl* standinMicrophone(const ExampleHostRooms::Output& out) {
  // Looks first with the "Frameworks" argument, then with the two-argument form; the first path
  // found is loaded.
  std::optional<std::string> bundle = appBundlePathForResource("VexoMediaEngine", "framework", "Frameworks");
  if (!bundle) {
    bundle = appBundlePathForResource("VexoMediaEngine", "framework");
  }
  if (!bundle) {
    out("error no media engine bundle");
    return nullptr;
  }
  Expected<LoadedBundle> loaded = loadBundle(*bundle);
  if (!loaded.ok()) {
    out("error the media engine bundle does not load: " + loaded.result().message());
    return nullptr;
  }
  // The bundle is loaded and the symbol looked up again on every call, so nothing is cached
  // between "speak" commands.
  auto control = reinterpret_cast<VexoMediaEngineStandinControlFunction>(
      loaded->symbol(kVexoMediaEngineStandinControlSymbol));
  if (control == nullptr) {
    out("error the media engine has no simulated microphone");
    return nullptr;
  }
  return control();
}

// The room's events as lines; shared by both kinds.
template <typename Delegate>
void writeRoomEvents(Delegate& delegate, const ExampleHostRooms::Output& out) {
  // Each handler holds its own copy of the Output, so the delegate can write lines without
  // reaching back into ExampleHostRooms.
  delegate.onPlayModeChanged_withMode = [out](const std::shared_ptr<Room>&, int64_t mode) {
    out("onPlayModeChanged " + std::to_string(mode));
  };
  delegate.onParticipantJoin_withParticipant = [out](const std::shared_ptr<Room>&, const Participant& p) {
    out("onParticipantJoin " + userOf(p));
  };
  delegate.onParticipantLeave_withParticipant = [out](const std::shared_ptr<Room>&, const Participant& p) {
    out("onParticipantLeave " + userOf(p));
  };
  delegate.onParticipantMuted_withParticipant_withMuted = [out](const std::shared_ptr<Room>&,
                                                                const std::optional<Participant>& p, bool muted) {
    out("onParticipantMuted " + userOf(p) + (muted ? " 1" : " 0"));
  };
  delegate.onParticipantSpeaking_withParticipants = [out](const std::shared_ptr<Room>&,
                                                          const std::vector<Participant>& speakers) {
    out("onParticipantSpeaking " + usersOf(speakers));
  };
  delegate.onParticipantOperationFailed_withParticipant_withOperationType_withCode_withErrorString =
      [out](const std::shared_ptr<Room>&, const std::optional<Participant>& p, int64_t type, int64_t code,
            const std::string& text) {
        out("onParticipantOperationFailed " + userOf(p) + " " + std::to_string(type) + " " + std::to_string(code) +
            " " + text);
      };
}

}  // namespace

// The two delegates live as long as this object and are handed to every room of their kind, one
// room after another.
ExampleHostRooms::ExampleHostRooms(Output output) : output_(std::move(output)) {
  audioDelegate_ = std::make_shared<AudioRoomDelegate>();
  writeRoomEvents(*audioDelegate_, output_);
  audioDelegate_->onRoomConnected = [out = output_](const std::shared_ptr<AudioRoom>&) { out("onRoomConnected"); };
  audioDelegate_->onAudioStoppped_withCode_andMsg = [out = output_](const std::shared_ptr<AudioRoom>&, int64_t code,
                                                                    const std::string& message) {
    out("onRoomStopped " + std::to_string(code) + " " + message);
  };
  videoDelegate_ = std::make_shared<VideoRoomDelegate>();
  writeRoomEvents(*videoDelegate_, output_);
  videoDelegate_->onRoomConnected = [out = output_](const std::shared_ptr<VideoRoom>&) { out("onRoomConnected"); };
  videoDelegate_->onVideoStoppped_withCode_andMsg = [out = output_](const std::shared_ptr<VideoRoom>&, int64_t code,
                                                                    const std::string& message) {
    out("onRoomStopped " + std::to_string(code) + " " + message);
  };
  videoDelegate_->onCreateRenderVideoView = [out = output_] {
    out("onCreateRenderVideoView");
    // The mixed picture fills the screen; the own camera's view is placed by the layout's windows.
    (void)VideoRenderView::initBackgroundRenderViewWithFrame(makeRect(0, 0, kScreenWidth, kScreenHeight));
  };
}

ExampleHostRooms::~ExampleHostRooms() = default;

// With no room of either kind this returns the empty videoRoom_, i.e. null.
std::shared_ptr<Room> ExampleHostRooms::current() const {
  if (audioRoom_) {
    return audioRoom_;
  }
  return videoRoom_;
}

void ExampleHostRooms::run(const std::string& arguments) {
  // A missing room id leaves argument empty, and it is passed to the service as it is.
  const std::vector<std::string> words = split(arguments, ' ');
  const std::string verb = words.empty() ? std::string() : words[0];
  const std::string argument = words.size() > 1 ? words[1] : std::string();
  DoridoRAZ& service = DoridoRAZ::shareInstance();
  if (verb == "audio" || verb == "video") {
    // A room that was stopped but has not yet reached kStateDestroyed still blocks a new one.
    if (std::shared_ptr<Room> running = current(); running && running->multiRoomState() != Room::kStateDestroyed) {
      output_("error a room is running; room stop first");
      return;
    }
    // Both pointers are cleared before creating, so a failed create leaves current() null and
    // reports "no room was made".
    audioRoom_.reset();
    videoRoom_.reset();
    if (verb == "audio") {
      audioRoom_ = service.createAudioRoomWithRoomId_withExtendString(argument, "");
      if (audioRoom_) {
        // The delegate is set before start, so callbacks that arrive while starting already reach
        // it.
        audioRoom_->setDelegate(audioDelegate_);
        audioRoom_->start();
      }
    } else {
      videoRoom_ = service.createVideoRoomWithRoomId_withExtendString(argument, "");
      if (videoRoom_) {
        videoRoom_->setDelegate(videoDelegate_);
        service.setCameraResolutionType(0);
        videoRoom_->start();
      }
    }
    if (!current()) {
      output_("error no room was made");
    }
    return;
  }
  // Every other verb needs a room; a stopped room counts, because it is kept until the next
  // create.
  std::shared_ptr<Room> room = current();
  if (!room) {
    output_("error no room");
    return;
  }
  if (verb == "stop") {
    // Kept: a second stop reaches the room too, which ends only once.
    if (audioRoom_) {
      audioRoom_->stop();
    } else {
      videoRoom_->stop();
    }
  } else if (verb == "members") {
    // A room without a participant list is written as "roomMembers " with nothing after it.
    output_("roomMembers " + usersOf(room->getRoomParticipants().value_or(std::vector<Participant>{})));
  } else if (verb == "remove") {
    room->removeParticipant(userParticipant(argument));
  } else if (verb == "mute" || verb == "unmute") {
    // The member may be nullopt when the user is not in the room; it is passed to mute or unMute
    // as it is.
    std::optional<Participant> member = room->verifyUuidWithParticipant(userParticipant(argument));
    if (verb == "mute") {
      room->mute(member);
    } else {
      room->unMute(member);
    }
  } else if (verb == "template" && videoRoom_) {
    videoRoom_->updateMcuTemplateWithId(argument);
  } else if (verb == "main" && videoRoom_) {
    Json::Value uuids(Json::arrayValue);
    // Users the room cannot match are left out, so the array may be shorter than the list, or
    // empty.
    for (const std::string& user : split(argument, ',')) {
      if (auto member = room->verifyUuidWithParticipant(userParticipant(user))) {
        uuids.append(member->uuid);
      }
    }
    videoRoom_->updateMainParticipantsWithUuids(uuids);
  } else if (verb == "headphones" && (argument == "in" || argument == "out")) {
    if (argument == "in") {
      AudioSession::shared().connectOutput(kAudioPortHeadphones);
    } else {
      AudioSession::shared().disconnectOutput(kAudioPortHeadphones);
    }
  } else if (verb == "speak" && (argument == "on" || argument == "off")) {
    // A level the engine counts as speech, or silence.
    constexpr int kSpeechLevel = 50;
    if (StandinMediaEngineControl* microphone = standinMicrophone(output_)) {
      microphone->setLocalAudioLevel(argument == "on" ? kSpeechLevel : 0);
    }
  } else if (verb == "camera" && videoRoom_ && (argument == "on" || argument == "off")) {
    // The lambda holds its own reference, so the room stays alive for the call on the main queue
    // even if videoRoom_ is reset meanwhile.
    std::shared_ptr<VideoRoom> video = videoRoom_;
    (void)syncOnMain([video, on = argument == "on"] {
      if (on) {
        video->openCamera();
      } else {
        video->closeCamera();
      }
    });
  } else {
    // The whole argument string is echoed back, not only the verb.
    output_("error unknown room command: " + arguments);
  }
}

}  // namespace doridoraz
