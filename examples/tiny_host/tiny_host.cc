// tiny-host: the smallest host application, using only the installed public headers.
//
//   tiny-host --user <id> --settings-file <path> --token-file <path> [--answer | --call <callee>]
//
// The settings file holds the service emulator's "key=value" lines (ca_file, gateway_url, ...), and may add
// gateway_timeout_ms (how long one monitoring gateway request may take, 1 to 3600000; the library's 3 s without it);
// the token file holds the user's token as the token service answers it (JSON). The host signs the user in and prints
// each host callback as one line ("onServiceAvailable", "onReceivingCall <caller>", "onCallConnected", "onCallRinging",
// "onCallAnswered", "onCallStopped <code> <message>", "onCustomMessageSended <1 or 0> <code>",
// "onCustomMessageReceived <sender> <content>"); the library's console log may add lines of its own.
//   --answer        waits for one incoming call, answers it, hangs up once the call is connected, and stays until
//                   the caller's message says that it heard the end;
//   --call <callee> calls the callee, waits until the call ends, then tells the callee so in a custom message;
//   neither         only signs in.
// Then it signs out and returns from main, exit code 0: a normal end, so that the library waits for a monitoring
// upload on its way. Exit code 1: a step did not come within 30 s, the call ended early, or a file could not be read
// or holds a gateway time-out out of range; 2: wrong arguments.
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <doridoraz/doridoraz.h>

#include "tiny_host_settings.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kStepLimit = 30s;

bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return in.good() || in.eof();
}

// The callbacks arrive on the library's main queue, which must not be blocked: each one prints its line and wakes
// the program's thread, which waits here for the next step. Shared by the delegates that report to it, so that it
// lives as long as any of them: the library may still run a callback while main returns.
class Callbacks {
 public:
  void report(const std::string& line, std::shared_ptr<doridoraz::Call> call = nullptr) {
    std::lock_guard<std::mutex> lock(mu_);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    seen_.push_back(line.substr(0, line.find(' ')));
    if (call) {
      call_ = std::move(call);
    }
    changed_.notify_all();
  }

  // True once the callback has come; false after 30 s, or, during a call, at once when the call ended without it.
  bool await(const std::string& name, bool duringCall = false) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, kStepLimit, [&] { return seen(name) || (duringCall && seen("onCallStopped")); });
    return seen(name);
  }

  // The incoming call.
  std::shared_ptr<doridoraz::Call> call() {
    std::lock_guard<std::mutex> lock(mu_);
    return call_;
  }

 private:
  bool seen(const std::string& name) const { return std::find(seen_.begin(), seen_.end(), name) != seen_.end(); }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
  std::shared_ptr<doridoraz::Call> call_;
};

std::shared_ptr<doridoraz::CallDelegate> callDelegate(const std::shared_ptr<Callbacks>& callbacks) {
  auto delegate = std::make_shared<doridoraz::CallDelegate>();
  delegate->onReceivingAudioCall = [callbacks](const std::shared_ptr<doridoraz::Call>& call) {
    const auto caller = call->callerParticipant();
    callbacks->report("onReceivingCall " + (caller ? caller->rtcId : std::string("(unknown)")), call);
  };
  delegate->onCallConnected = [callbacks](const auto&) { callbacks->report("onCallConnected"); };
  delegate->onCallRinging = [callbacks](const auto&) { callbacks->report("onCallRinging"); };
  delegate->onCallAnswered = [callbacks](const auto&) { callbacks->report("onCallAnswered"); };
  delegate->onCallStopped_withCode_andMsg = [callbacks](const auto&, int64_t code, const std::string& message) {
    callbacks->report("onCallStopped " + std::to_string(code) + " " + message);
  };
  return delegate;
}

// Answers the next incoming call and hangs up once it is connected. Signing out ends the connection to the service
// at once, so the host stays until the caller's message says that the end reached it.
bool answerOneCall(Callbacks& callbacks) {
  if (!callbacks.await("onReceivingCall")) {
    return false;
  }
  callbacks.call()->start();
  if (!callbacks.await("onCallConnected", true)) {
    return false;
  }
  callbacks.call()->stop();
  return callbacks.await("onCallStopped") && callbacks.await("onCustomMessageReceived");
}

// Calls the callee; the call is over when the callee hangs up, which the callee then hears in a custom message.
bool placeOneCall(Callbacks& callbacks, const std::string& callee) {
  doridoraz::DoridoRAZ& service = doridoraz::DoridoRAZ::shareInstance();
  auto call = service.createVoipCall_cancleFlag_withExtendString({callee}, 0, "");
  if (!call) {
    return false;
  }
  call->start();
  if (!callbacks.await("onCallAnswered", true) || !callbacks.await("onCallStopped")) {
    return false;
  }
  service.sendCustomMessageWithTargetRtcId_content(callee, "the call has ended");
  return callbacks.await("onCustomMessageSended");
}

int usage() {
  std::fprintf(
      stderr, "usage: tiny-host --user <id> --settings-file <path> --token-file <path> [--answer | --call <callee>]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> arguments;
  bool answer = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--answer") {
      answer = true;
    } else if (i + 1 < argc) {
      arguments[name] = argv[++i];
    } else {
      return usage();
    }
  }
  const bool call = arguments.count("--call") == 1;
  if (arguments.size() != (call ? 4u : 3u) || arguments.count("--settings-file") == 0 ||
      arguments.count("--token-file") == 0 || (answer && call)) {
    return usage();
  }
  const std::string user = arguments["--user"];
  const std::string callee = call ? arguments["--call"] : std::string();
  if (user.empty() || (call && callee.empty())) {
    return usage();
  }
  std::string settingsText;
  std::string tokenText;
  if (!readFile(arguments["--settings-file"], settingsText) || !readFile(arguments["--token-file"], tokenText)) {
    std::fprintf(stderr, "tiny-host: cannot read the settings or the token\n");
    return 1;
  }
  Json::Value token;
  std::istringstream tokenStream(tokenText);
  Json::CharReaderBuilder reader;
  std::string error;
  if (!Json::parseFromStream(reader, tokenStream, &token, &error) || !token.isObject()) {
    std::fprintf(stderr, "tiny-host: the token is not a JSON object: %s\n", error.c_str());
    return 1;
  }
  auto settings = tiny_host::parseSettings(settingsText);

  // Settings go in before the façade is first used.
  doridoraz::DoridoRAZSettings librarySettings;
  librarySettings.service.brokerCaFile = settings["ca_file"];
  librarySettings.monitoring.gatewayBaseUrl = settings["gateway_url"];
  librarySettings.monitoring.gatewayAppKey = settings["gateway_app_key"];
  librarySettings.monitoring.gatewayAppSecret = settings["gateway_app_secret"];
  librarySettings.monitoring.recordsAesKey = settings["records_aes_key"];
  librarySettings.monitoring.recordsAesIv = settings["records_aes_iv"];
  if (settings.count("gateway_timeout_ms") == 1) {
    const auto timeout = tiny_host::millisecondsOf(settings["gateway_timeout_ms"]);
    if (!timeout) {
      std::fprintf(stderr, "tiny-host: gateway_timeout_ms is not a number of milliseconds from 1 to 3600000\n");
      return 1;
    }
    librarySettings.monitoring.gatewayTimeout = *timeout;
  }
  doridoraz::DoridoRAZ::setSettings(std::move(librarySettings));

  // The library asks the host for the user's token; this host has it already.
  auto tokenDelegate = std::make_shared<doridoraz::NVTokenDelegate>();
  tokenDelegate->updateToken = [token](const doridoraz::NVTokenDelegate::Completion& done) {
    done(std::make_shared<doridoraz::NVToken>(token));
  };
  doridoraz::NVToken::shareInstance().setDelegate(tokenDelegate);

  // The library holds its delegates weakly: they live as long as main. What they use, they share.
  auto callbacks = std::make_shared<Callbacks>();
  auto serviceDelegate = std::make_shared<doridoraz::DoridoRAZServiceDelegate>();
  serviceDelegate->onServiceAvailable = [callbacks] { callbacks->report("onServiceAvailable"); };
  serviceDelegate->onServiceUnavailableWithErrorCode_errorMsg = [callbacks](int64_t code, const std::string& message) {
    callbacks->report("onServiceUnavailable " + std::to_string(code) + " " + message);
  };
  serviceDelegate->onCustomMessageSendedWithSequence_isSuccess_errorCode_errorMsg =
      [callbacks](int64_t, bool isSuccess, int64_t code, const std::optional<std::string>&) {
        callbacks->report("onCustomMessageSended " + std::string(isSuccess ? "1 " : "0 ") + std::to_string(code));
      };
  serviceDelegate->onCustomMessageReceivedWithSequence_sourceRtcId_content_timestamp =
      [callbacks](int64_t, const std::string& sender, const std::string& content, int64_t) {
        callbacks->report("onCustomMessageReceived " + sender + " " + content);
      };
  auto calls = callDelegate(callbacks);

  doridoraz::DoridoRAZ& service = doridoraz::DoridoRAZ::shareInstance();
  service.setDelegate(serviceDelegate);
  service.setCallDelegate(calls);
  service.initWithRtcId(user);
  bool done = callbacks->await("onServiceAvailable");
  if (done && answer) {
    done = answerOneCall(*callbacks);
  } else if (done && call) {
    done = placeOneCall(*callbacks, callee);
  }
  if (!done) {
    std::fprintf(stderr, "tiny-host: the sign-in or the call did not go through\n");
  }

  // Sign out, then end normally: the exit waits for a monitoring upload already sent, so that the next run does not
  // send its records again. std::_Exit, std::quick_exit or a kill would skip that wait.
  service.destroy();
  return done ? 0 : 1;
}
