/*
 * Drives the library from text commands for the example hosts. start() hands the host settings to
 * the library, installs delegates that turn each callback into one output line, and signs in with
 * the rtc id; it must run before any command. runCommand splits a line into a command word and the
 * rest, then tries call commands before messaging, state, lifecycle and room commands. The call
 * last created or received is the current call, kept under callMu_ for answer, hangup, dtmf and
 * the video commands. stop() destroys the service and lets the main queue run.
 */
#include "examples/example_host.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <sstream>
#include <utility>
#include <vector>

#include "calls/Call.h"
#include "calls/CallDelegate.h"
#include "calls/VideoCall.h"
#include "engine/safe_json.h"
#include "examples/example_host_room.h"
#include "platform/app_lifecycle.h"
#include "platform/audio_player.h"
#include "platform/curl_http_client.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "service/DoridoRAZ.h"
#include "signaling/NVToken.h"
#include "signaling/user_default_keys.h"

namespace doridoraz {

namespace {

using namespace std::chrono_literals;

// Bounds each token request; on expiry the send fails and done receives nullptr.
constexpr auto kTokenTimeout = 10s;

// Appends the low size bytes of value, least significant first, as WAV headers need; e.g. 16 with
// size 2 gives bytes 16, 0.
void appendLittleEndian(std::string& bytes, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) {
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

// The host's ring tone: one second of a 440 Hz tone, as a WAV file of 16-bit mono samples.
std::string ringTone() {
  constexpr uint32_t kSampleRate = 8000;
  // Two bytes per 16-bit sample, so one second at 8000 Hz is 16000 data bytes.
  constexpr uint32_t kDataBytes = kSampleRate * 2;
  std::string bytes = "RIFF";
  // The RIFF size counts everything after this field: 4 for "WAVE", 24 for the fmt chunk, 8 for
  // the data header, plus the data, so 36 + 16000 = 16036.
  appendLittleEndian(bytes, 36 + kDataBytes, 4);
  bytes += "WAVEfmt ";
  // The fmt chunk body is 16 bytes for PCM.
  appendLittleEndian(bytes, 16, 4);
  appendLittleEndian(bytes, 1, 2);  // PCM
  appendLittleEndian(bytes, 1, 2);  // mono
  appendLittleEndian(bytes, kSampleRate, 4);
  // Byte rate is sample rate times 2 bytes, 16000. The next two fields give block align 2 and 16
  // bits per sample.
  appendLittleEndian(bytes, kSampleRate * 2, 4);
  appendLittleEndian(bytes, 2, 2);
  appendLittleEndian(bytes, 16, 2);
  bytes += "data";
  appendLittleEndian(bytes, kDataBytes, 4);
  for (uint32_t i = 0; i < kSampleRate; ++i) {
    // Amplitude 8000 stays well inside the 16-bit range. At sample i the time is i / 8000 s, so
    // the second holds 440 full periods.
    const double sample = 8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * i / kSampleRate);
    // Going through int32_t keeps the two's-complement form, so the low two bytes are the signed
    // 16-bit sample, e.g. -1 becomes bytes 255, 255.
    appendLittleEndian(bytes, static_cast<uint32_t>(static_cast<int32_t>(std::lround(sample))), 2);
  }
  return bytes;
}

}  // namespace

// rooms_ gets the member output_, since the parameter output has already been moved from.
ExampleHost::ExampleHost(HostSettings settings, std::string rtcId, Output output)
    : settings_(std::move(settings)),
      rtcId_(std::move(rtcId)),
      output_(std::move(output)),
      rooms_(std::make_unique<ExampleHostRooms>(output_)) {}

ExampleHost::~ExampleHost() = default;

void ExampleHost::start() {
  DoridoRAZSettings librarySettings;
  librarySettings.service.brokerCaFile = settings_.caFile;
  librarySettings.monitoring.gatewayBaseUrl = settings_.gatewayUrl;
  librarySettings.monitoring.gatewayAppKey = settings_.gatewayAppKey;
  librarySettings.monitoring.gatewayAppSecret = settings_.gatewayAppSecret;
  librarySettings.monitoring.recordsAesKey = settings_.recordsAesKey;
  librarySettings.monitoring.recordsAesIv = settings_.recordsAesIv;
  // A zero or negative timeout leaves the library's own gatewayTimeout in place.
  if (settings_.gatewayTimeout.count() > 0) {
    librarySettings.monitoring.gatewayTimeout = settings_.gatewayTimeout;
  }
  DoridoRAZ::setSettings(std::move(librarySettings));

  serviceDelegate_ = std::make_shared<DoridoRAZServiceDelegate>();
  // Each delegate captures its own copy of output_, so these lambdas do not refer to the host.
  serviceDelegate_->onServiceAvailable = [out = output_] { out("onServiceAvailable"); };
  serviceDelegate_->onServiceUnavailableWithErrorCode_errorMsg = [out = output_](int64_t code,
                                                                                 const std::string& message) {
    out("onServiceUnavailable " + std::to_string(code) + " " + message);
  };
  serviceDelegate_->onCustomMessageSendedWithSequence_isSuccess_errorCode_errorMsg =
      [out = output_](int64_t sequence, bool isSuccess, int64_t code, const std::optional<std::string>& message) {
        // An absent error message prints as "(null)", so the line always has its four fields.
        out("onCustomMessageSended " + std::to_string(sequence) + (isSuccess ? " 1 " : " 0 ") + std::to_string(code) +
            " " + message.value_or("(null)"));
      };
  serviceDelegate_->onCustomMessageReceivedWithSequence_sourceRtcId_content_timestamp =
      [out = output_](int64_t sequence, const std::string& source, const std::string& content, int64_t timestamp) {
        out("onCustomMessageReceived " + std::to_string(sequence) + " " + source + " " + std::to_string(timestamp) +
            " " + content);
      };
  tokenDelegate_ = std::make_shared<NVTokenDelegate>();
  // Captures this: the host must outlive every token request the library makes through this
  // delegate.
  tokenDelegate_->updateToken = [this](NVTokenDelegate::Completion done) { fetchToken(std::move(done)); };
  NVToken::shareInstance().setDelegate(tokenDelegate_);

  // All delegates are set before initWithRtcId, so callbacks from the sign-in find them.
  DoridoRAZ& service = DoridoRAZ::shareInstance();
  service.setDelegate(serviceDelegate_);
  installCallDelegate();
  service.initWithRtcId(rtcId_);
}

void ExampleHost::installCallDelegate() {
  callDelegate_ = std::make_shared<CallDelegate>();
  // Builds a callback that prints the given name and the call's numeric state.
  auto stateLine = [out = output_](const char* name) {
    return [out, name](const std::shared_ptr<Call>& call) { out(std::string(name) + " " + std::to_string(call->callState())); };
  };
  // Serves both audio and video incoming calls. It makes the call current so answer and hangup act
  // on it, and prints "(null)" when there is no caller participant or its rtc id is empty.
  auto receiving = [this](const std::shared_ptr<Call>& call) {
    setCurrentCall(call);
    const std::string caller = call->callerParticipant() ? call->callerParticipant()->rtcId : std::string();
    output_(std::string(call->isVideoCall() ? "onReceivingVideoCall " : "onReceivingCall ") +
            (caller.empty() ? std::string("(null)") : caller) + " " + std::to_string(call->callState()));
  };
  callDelegate_->onReceivingAudioCall = receiving;
  callDelegate_->onReceivingVideoCall = receiving;
  // The tone is built once, when the delegate is installed, and the same bytes are returned for
  // every callee.
  callDelegate_->ringtoneWithCallee = [tone = ringTone()](const std::shared_ptr<Call>&) { return tone; };
  callDelegate_->onCallConnected = stateLine("onCallConnected");
  callDelegate_->onCallRinging = stateLine("onCallRinging");
  callDelegate_->onCallAnswered = stateLine("onCallAnswered");
  callDelegate_->onCallStopped_withCode_andMsg = [out = output_](const std::shared_ptr<Call>&, int64_t code,
                                                                 const std::string& message) {
    out("onCallStopped " + std::to_string(code) + " " + message);
  };
  callDelegate_->onDtmfData_withDtmf_withTimestamp = [out = output_](const std::shared_ptr<Call>&,
                                                                     const std::string& dtmf, int64_t timestamp) {
    out("onDtmfData " + dtmf + " " + std::to_string(timestamp));
  };
  callDelegate_->onMediaModeChanged_withMode = [out = output_](const std::shared_ptr<Call>&, bool cameraOff) {
    out(std::string("onMediaModeChanged ") + (cameraOff ? "1" : "0"));
  };
  DoridoRAZ::shareInstance().setCallDelegate(callDelegate_);
}

// Returns a copy of the shared pointer under callMu_, so a call replaced meanwhile stays alive for
// the caller.
std::shared_ptr<Call> ExampleHost::currentCall() const {
  std::lock_guard<std::mutex> lock(callMu_);
  return call_;
}

void ExampleHost::setCurrentCall(std::shared_ptr<Call> call) {
  std::lock_guard<std::mutex> lock(callMu_);
  call_ = std::move(call);
}

// Returns true when it handled the command, usage errors included, and false to let runCommand try
// its own commands.
bool ExampleHost::runCallCommand(const std::string& command, const std::string& rest) {
  DoridoRAZ& service = DoridoRAZ::shareInstance();
  std::istringstream words(rest);
  if (command == "call") {
    std::string users;
    int64_t cancelFlag = 0;
    // A missing cancel flag stays 0. Users are comma-separated, and empty entries are skipped, so
    // "a,,b" calls a and b.
    words >> users >> cancelFlag;
    std::vector<std::string> callees;
    std::istringstream list(users);
    for (std::string user; std::getline(list, user, ',');) {
      if (!user.empty()) {
        callees.push_back(user);
      }
    }
    if (callees.empty()) {
      output_("error usage: call <user>[,<user>...] [<cancel flag>]");
      return true;
    }
    // When the service creates no call, nothing starts and no line is written.
    if (auto call = service.createVoipCall_cancleFlag_withExtendString(callees, cancelFlag, "")) {
      setCurrentCall(call);
      call->start();
    }
  } else if (command == "phone") {
    std::string number;
    std::string shown;
    // The show number is optional and stays empty when absent.
    words >> number >> shown;
    if (number.empty()) {
      output_("error usage: phone <number> [<show number>]");
      return true;
    }
    if (auto call = service.createPstnCall_andCalleeShowNumber_customLine_andServerRecordEnabled_withExtendString(
            number, shown, "", false, "")) {
      setCurrentCall(call);
      call->start();
    }
  } else if (command == "videocall") {
    std::string user;
    words >> user;
    if (user.empty()) {
      output_("error usage: videocall <user>");
      return true;
    }
    if (auto call = service.createVideoCall_cancleFlag_withExtendString({user}, 0, "")) {
      setCurrentCall(call);
      call->start();
    }
  } else if (runVideoCallCommand(command, rest)) {
    return true;
  } else if (command == "answer" || command == "hangup" || command == "dtmf" || command == "calltimeout") {
    auto call = currentCall();
    if (!call) {
      output_("error no call");
    } else if (command == "answer") {
      call->start();
    } else if (command == "hangup") {
      call->stop();
    } else if (command == "dtmf") {
      // The whole rest of the line is sent as the DTMF data.
      if (!call->sendDtmfData(rest)) {
        output_("error dtmf refused: " + rest);
      }
    } else {
      // A missing or unreadable number leaves seconds at 0.
      int32_t seconds = 0;
      words >> seconds;
      call->setCallTimeout(seconds);
    }
  } else {
    return false;
  }
  return true;
}

// tone reports whether the current call's alerting player is playing. It prints "tone 0" when
// there is no call or no player.
bool ExampleHost::runVideoCallCommand(const std::string& command, const std::string& rest) {
  if (command != "camera" && command != "audioonly" && command != "tone") {
    return false;
  }
  std::shared_ptr<Call> call = currentCall();
  if (command == "tone") {
    // Read on the main queue: an incoming call's tone starts there right after the host hears of the call.
    bool playing = false;
    (void)syncOnMain([&] {
      std::shared_ptr<AudioPlayer> player = call ? call->alertingPlayer() : nullptr;
      playing = player && player->isPlaying();
    });
    output_(std::string("tone ") + (playing ? "1" : "0"));
    return true;
  }
  // Null both when there is no current call and when it is not a VideoCall.
  auto video = std::dynamic_pointer_cast<VideoCall>(call);
  if (!video) {
    output_("error no video call");
  } else if (rest != "on" && rest != "off") {
    output_("error usage: " + command + " on|off");
  } else if (command == "camera") {
    if (rest == "on") {
      video->openCamera();
    } else {
      video->closeCamera();
    }
  } else {
    // "audioonly on" disables video mode, and "off" enables it again.
    video->disableVideoMode(rest == "on");
  }
  return true;
}

// Calls done exactly once. It passes nullptr on a transport failure, on a status other than 200,
// or on a body that is not a JSON object; a 200 with a bad body prints "answered 200".
void ExampleHost::fetchToken(std::function<void(std::shared_ptr<NVToken>)> done) const {
  HttpRequest request;
  request.url = tokenRequestUrl(settings_.tokenUrl, rtcId_);
  request.timeout = kTokenTimeout;
  (void)sharedHttpClient()->send(std::move(request), [done = std::move(done), out = output_](
                                                         Expected<HttpResponse> outcome) {
    Json::Value token;
    if (!outcome.ok()) {
      out("error no token: " + outcome.result().message());
      done(nullptr);
    } else if (outcome->statusCode != 200 || !parseJsonObject(outcome->body, token)) {
      out("error no token: the token service answered " + std::to_string(outcome->statusCode));
      done(nullptr);
    } else {
      done(std::make_shared<NVToken>(token));
    }
  });
}

// Splits at the first space, e.g. "send bob hi there" gives command "send" and rest "bob hi
// there". Returns false only for "quit"; an empty line is ignored.
bool ExampleHost::runCommand(const std::string& line) {
  const size_t space = line.find(' ');
  const std::string command = line.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  DoridoRAZ& service = DoridoRAZ::shareInstance();
  if (command.empty()) {
    return true;
  }
  if (command == "quit") {
    return false;
  }
  if (runCallCommand(command, rest)) {
    return true;
  }
  if (command == "send") {
    const size_t split = rest.find(' ');
    // Refuses "send" with nothing after it, or with a rest that starts with a space. "send bob"
    // sends empty content to bob.
    if (rest.empty() || split == 0) {
      output_("error usage: send <user> <content>");
      return true;
    }
    service.sendCustomMessageWithTargetRtcId_content(rest.substr(0, split),
                                                     split == std::string::npos ? "" : rest.substr(split + 1));
  } else if (command == "state") {
    // Prints the numeric rtc state and the stored session id, or "(none)" when it is missing, not
    // a string or empty.
    const std::optional<Json::Value> stored = UserDefaults::standard().objectForKey(kSessionIdKey);
    const bool none = !stored || !stored->isString() || stored->asString().empty();
    output_("state " + std::to_string(service.rtcState()) + " " + (none ? std::string("(none)") : stored->asString()));
  } else if (command == "signin") {
    // Signs in again with the same rtc id, e.g. after "destroy".
    service.initWithRtcId(rtcId_);
  } else if (command == "destroy") {
    service.destroy();
  } else if (command == "foreground") {
    Application::shared().enterForeground();
  } else if (command == "background") {
    Application::shared().enterBackground();
  } else if (command == "room") {
    rooms_->run(rest);
  } else {
    output_("error unknown command: " + command);
  }
  return true;
}

void ExampleHost::stop() {
  // Ends the session first, so its shut-down report is queued before the main queue is drained.
  DoridoRAZ::shareInstance().destroy();
  // The shut-down's report to the host is queued on the main queue: let it run.
  (void)syncOnMain([] {});
}

}  // namespace doridoraz
