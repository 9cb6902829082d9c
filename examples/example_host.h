#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "examples/host_settings.h"

namespace doridoraz {

class ExampleHostRooms;
class Call;
class NVToken;
struct CallDelegate;
struct DoridoRAZServiceDelegate;
struct NVTokenDelegate;

// A host application on the command line: it points the library at the service, signs a user in, fetches the
// user's token from the token URL whenever the library asks, writes every host callback as one line, and runs
// commands. The lines, each passed whole to the output:
//
//   onServiceAvailable
//   onServiceUnavailable <code> <message>
//   onCustomMessageSended <sequence> <1 success | 0 failure> <code> <message, or (null)>
//   onCustomMessageReceived <sequence> <source user> <timestamp ms> <content>
//   onReceivingCall <caller> <state>               an incoming call; the host answers with "answer"
//   onReceivingVideoCall <caller> <state>          an incoming video call; the same
//   onCallConnected <state> | onCallRinging <state> | onCallAnswered <state>
//   onCallStopped <code> <message>
//   onDtmfData <digits> <timestamp ms>
//   onMediaModeChanged <1 | 0>                     the peer of a video call switched its camera off (or to audio
//                                                  only) or back on
//   tone <1 | 0>                                   the answer to "tone": the current call's ring tone plays or not
//   error <why>                                    (a command that could not run)
//
// <state> is the call's state when the callback runs (1 incoming, 2 connecting, 3 connected, 4 ringing,
// 5 answered). Every incoming call rings with the host's ring tone (a short generated tone).
//
// Commands, one a line:
//
//   send <user> <content>    a custom message to the user (the content is the rest of the line)
//   call <user>[,<user>...] [<cancel flag>]
//                            an internet call to the users (cancel flag 1: the call goes on until all refuse)
//   phone <number> [<show number>]
//                            a telephone call
//   videocall <user>         a video call to the user
//   camera on | camera off   the own camera of the current video call
//   audioonly on | audioonly off
//                            the current video call in audio-only mode (the peer is asked to stop its video too)
//                            or back to video
//   tone                     prints whether the current call's ring tone plays
//   answer                   answers the incoming call
//   hangup                   cancels, refuses or hangs up the current call
//   dtmf <digits>            sends DTMF digits in a telephone call
//   calltimeout <seconds>    the ringing time-out of the current call (30 to 90)
//   state                    prints "state <service state> <stored conversation id, or (none)>"
//   signin                   sign in again
//   destroy                  end the service
//   foreground | background  the application comes to the foreground or goes to the background
//   quit                     end (runCommand answers false)
//   room ...                 rooms (examples/example_host_room.h)
//
// The library's façade is the process's one; so is an ExampleHost. Callbacks come on the library's main queue,
// commands on the caller's thread; output may be called from both.
class ExampleHost {
 public:
  using Output = std::function<void(const std::string& line)>;

  ExampleHost(HostSettings settings, std::string rtcId, Output output);
  ~ExampleHost();
  ExampleHost(const ExampleHost&) = delete;
  ExampleHost& operator=(const ExampleHost&) = delete;

  // Hands the settings to the library (before its first use), installs the delegates and signs the user in.
  void start();
  // Runs one command line; false for "quit". Blank lines do nothing.
  bool runCommand(const std::string& line);
  // Ends the service and lets the main queue run what the shut-down queued (the callbacks it reports).
  void stop();

 private:
  void fetchToken(std::function<void(std::shared_ptr<NVToken>)> done) const;
  void installCallDelegate();
  // The call commands; false when the command is not one of them.
  bool runCallCommand(const std::string& command, const std::string& rest);
  // The video call commands, on the current call; false when the command is not one of them.
  bool runVideoCallCommand(const std::string& command, const std::string& rest);
  std::shared_ptr<Call> currentCall() const;
  void setCurrentCall(std::shared_ptr<Call> call);

  const HostSettings settings_;
  const std::string rtcId_;
  const Output output_;
  std::shared_ptr<DoridoRAZServiceDelegate> serviceDelegate_;
  std::shared_ptr<NVTokenDelegate> tokenDelegate_;
  std::unique_ptr<ExampleHostRooms> rooms_;
  std::shared_ptr<CallDelegate> callDelegate_;
  mutable std::mutex callMu_;
  // The call placed or received last; guarded by callMu_.
  std::shared_ptr<Call> call_;
};

}  // namespace doridoraz
