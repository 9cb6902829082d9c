#pragma once

#include <functional>
#include <memory>
#include <string>

#include "examples/host_settings.h"

namespace doridoraz {

class ExampleHostRooms;
class NVToken;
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
//   error <why>                                    (a command that could not run)
//
// Commands, one a line:
//
//   send <user> <content>    a custom message to the user (the content is the rest of the line)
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

  const HostSettings settings_;
  const std::string rtcId_;
  const Output output_;
  std::shared_ptr<DoridoRAZServiceDelegate> serviceDelegate_;
  std::shared_ptr<NVTokenDelegate> tokenDelegate_;
  std::unique_ptr<ExampleHostRooms> rooms_;
};

}  // namespace doridoraz
