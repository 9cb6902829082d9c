// One-to-one internet calls against the local service emulator (run as a separate process), alice in this process
// and bob an example host in a process of its own that answers every call: the call's set-up time (alice's start to
// both sides connected: alice hears the answer, bob the connection) and its hang-up time (alice's stop to both
// sides' onCallStopped), 20 calls in a row, median and p95. Beside it, on the same broker and service, the honest
// floor of the same signaling with libmosquitto (without Nagle's delay, as the library's session): the same six
// exchanges that carry a call's set-up forward (the caller's join, offer and call, then the callee's answer, join
// and offer, each waiting for the service's answer), made in sequence by a bare caller and a bare callee right after
// each timed call, so that both see the same machine. For reference, as many plain registration round trips as the
// exchanges alice acknowledges while she sets up. Then the signaling messages of one call (sent and received by
// alice), and the resident memory and thread count of this process after 10 and after 300 calls (aim: within 2 MiB).
// Usage: call_setup_bench [timed calls, default 20] [total calls, default 300]
#include <mosquitto.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bare_call_exchanges.h"
#include "bench/bare_envelope.h"
#include "calls/Call.h"
#include "calls/CallDelegate.h"
#include "engine/safe_json.h"
#include "platform/app_bundle.h"
#include "platform/curl_http_client.h"
#include "platform/data_root.h"
#include "platform/json_text.h"
#include "platform/process_stats.h"
#include "service/DoridoRAZ.h"
#include "signaling/NVLogger.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"
#include "testing/child_program.h"

namespace {

using namespace doridoraz;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::filesystem::path buildFolder() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path();
}

Json::Value fetchToken(const std::string& tokenUrl, const std::string& user) {
  HttpRequest request;
  request.url = tokenUrl + "?rtcId=" + user;
  std::promise<Json::Value> answered;
  (void)sharedHttpClient()->send(std::move(request), [&answered](Expected<HttpResponse> outcome) {
    Json::Value token;
    if (!outcome.ok() || outcome->statusCode != 200 || !parseJsonObject(outcome->body, token)) {
      token = Json::Value();
    }
    answered.set_value(token);
  });
  return answered.get_future().get();
}

size_t threadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) {
      return static_cast<size_t>(std::atol(line.c_str() + 8));
    }
  }
  return 0;
}

// What alice's call delegate and service delegate heard, waited on by the bench thread.
class Events {
 public:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(event);
    changed_.notify_all();
  }
  bool waitFor(const std::string& prefix, std::chrono::seconds limit = 20s) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, limit, [&] {
      return std::any_of(events_.begin(), events_.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    });
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Whether a logged sent envelope is an acknowledgement (its "response" is true).
bool isAcknowledgementLine(const std::string& line) {
  const size_t key = line.find("\"response\"");
  if (key == std::string::npos) {
    return false;
  }
  const size_t value = line.find_first_not_of(" :", key + 10);
  return value != std::string::npos && line.compare(value, 4, "true") == 0;
}

// Bob: waits for his next line that starts with prefix.
bool bobSays(ChildProgram& bob, const std::string& prefix) { return bob.lineStartingWith(prefix, 20s).has_value(); }

// For reference: a bare TLS client of the service that makes sequential registration round trips.
class BareSide {
 public:
  BareSide(const std::string& tokenUrl, const std::string& caFile) {
    mosquitto_lib_init();
    token_ = fetchToken(tokenUrl, "bare-bench");
    client_ = mosquitto_new(jsonMemberText(token_, "clientId").c_str(), true, this);
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_username_pw_set(client_, jsonMemberText(token_, "username").c_str(),
                              jsonMemberText(token_, "password").c_str());
    mosquitto_tls_set(client_, caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_tls_opts_set(client_, SSL_VERIFY_PEER, nullptr, nullptr);
    mosquitto_connect_callback_set(client_, [](mosquitto*, void* self, int rc) {
      static_cast<BareSide*>(self)->connected_ = rc == 0 ? 1 : -1;
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<BareSide*>(self)->subscribed_ = true;
    });
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* message) {
      auto* side = static_cast<BareSide*>(self);
      Json::Value envelope;
      if (parseJsonObject(std::string(static_cast<const char*>(message->payload), message->payloadlen), envelope) &&
          jsonMemberBool(envelope, "response") && jsonMemberText(envelope, "requestId") == side->requestId_) {
        side->answered_ = true;
      }
    });
    ok_ = mosquitto_connect(client_, jsonMemberText(token_, "host").c_str(), token_["sdkClientPort"].asInt(), 60) ==
              MOSQ_ERR_SUCCESS &&
          loopUntil([&] { return connected_ == 1; });
    if (ok_) {
      char* topics[] = {const_cast<char*>(token_["conferenceTopic"].asCString()),
                        const_cast<char*>(token_["dataTopic"].asCString())};
      ok_ = mosquitto_subscribe_multiple(client_, nullptr, 2, topics, 1, 0, nullptr) == MOSQ_ERR_SUCCESS &&
            loopUntil([&] { return subscribed_; });
    }
  }
  ~BareSide() {
    mosquitto_disconnect(client_);
    mosquitto_destroy(client_);
  }

  // Seconds for count sequential round trips; -1 on a failure.
  double roundTrips(int count) {
    const auto begin = SteadyClock::now();
    const std::string topic =
        jsonMemberText(token_, "conferenceTopic") + "/p2p/" + jsonMemberText(token_, "serverId");
    for (int i = 0; i < count && ok_; ++i) {
      requestId_ = RTCTool::createUUID();
      answered_ = false;
      const std::string request = bareRegistrationText(token_, "bare-bench", requestId_);
      ok_ = mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(request.size()), request.data(), 1,
                              false) == MOSQ_ERR_SUCCESS &&
            loopUntil([&] { return answered_; });
    }
    return ok_ ? std::chrono::duration<double>(SteadyClock::now() - begin).count() : -1.0;
  }

 private:
  bool loopUntil(const std::function<bool()>& done) {
    const auto deadline = SteadyClock::now() + 20s;
    bool ok = true;
    while (ok && !done() && connected_ >= 0 && SteadyClock::now() < deadline) {
      ok = mosquitto_loop(client_, 100, 1) == MOSQ_ERR_SUCCESS;
    }
    return ok && done();
  }
  Json::Value token_;
  mosquitto* client_ = nullptr;
  bool ok_ = false;
  int connected_ = 0;
  bool subscribed_ = false;
  bool answered_ = false;
  std::string requestId_;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  const int timedCalls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int totalCalls = argc > 2 ? std::max(timedCalls + 10, std::atoi(argv[2])) : 300;
  std::string root = (std::filesystem::temp_directory_path() / "doridoraz-call-bench-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  setDataRoot(root + "/alice");
  // The example host's folder ships the media engine bundle; alice takes it from there.
  const std::filesystem::path examples = std::filesystem::canonical(buildFolder() / "examples");
  if (!setAppBundleDirectory(examples.string()).ok()) {
    std::fprintf(stderr, "no application folder at %s\n", examples.c_str());
    return 1;
  }

  ChildProgram emulator((buildFolder() / "testing" / "service_emulator" / "doridoraz-service-emulator").string(),
                        {"--settings-file", root + "/settings"});
  std::map<std::string, std::string> settings;
  for (std::optional<std::string> line = emulator.line(); line && *line != "ready"; line = emulator.line()) {
    const size_t equals = line->find('=');
    if (equals != std::string::npos) {
      settings[line->substr(0, equals)] = line->substr(equals + 1);
    }
  }
  if (settings["token_url"].empty()) {
    std::fprintf(stderr, "cannot start the service emulator\n");
    return 1;
  }
  ChildProgram bob((examples / "doridoraz-example-host").string(),
                   {"--user", "bob", "--settings-file", root + "/settings", "--data-root", root + "/bob"});

  DoridoRAZSettings librarySettings;
  librarySettings.service.brokerCaFile = settings["ca_file"];
  DoridoRAZ::setSettings(librarySettings);
  Events events;
  auto tokens = std::make_shared<NVTokenDelegate>();
  tokens->updateToken = [url = settings["token_url"]](NVTokenDelegate::Completion done) {
    Json::Value token = fetchToken(url, "alice");
    done(token.isNull() ? nullptr : std::make_shared<NVToken>(token));
  };
  NVToken::shareInstance().setDelegate(tokens);
  auto service = std::make_shared<DoridoRAZServiceDelegate>();
  service->onServiceAvailable = [&events] { events.add("available"); };
  auto calls = std::make_shared<CallDelegate>();
  calls->onCallAnswered = [&events](const std::shared_ptr<Call>&) { events.add("answered"); };
  calls->onCallStopped_withCode_andMsg = [&events](const std::shared_ptr<Call>&, int64_t code, const std::string&) {
    events.add("stopped " + std::to_string(code));
  };
  std::atomic<int> sent{0};
  std::atomic<int> received{0};
  std::atomic<int> setUpExchanges{0};
  std::atomic<bool> counting{false};
  std::atomic<bool> settingUp{false};
  auto logger = std::make_shared<LoggerDelegate>();
  logger->outputLogString = [&](const std::string& line) {
    if (!counting.load()) {
      return;
    }
    if (line.find("MQTT发送信令:") != std::string::npos) {
      ++sent;
      if (settingUp.load() && isAcknowledgementLine(line)) {
        ++setUpExchanges;
      }
    } else if (line.find("Biz接收信令") != std::string::npos || line.find("Media接收信令") != std::string::npos) {
      ++received;
    }
  };
  DoridoRAZ& facade = DoridoRAZ::shareInstance();
  facade.setDelegate(service);
  facade.setCallDelegate(calls);
  facade.initWithRtcId("alice");
  if (!events.waitFor("available") || !bob.lineStartingWith("onServiceAvailable", 20s)) {
    std::fprintf(stderr, "alice or bob did not sign in\n");
    return 1;
  }

  // One call: set-up and hang-up seconds; false when a step does not happen.
  std::string failedStep;
  auto oneCall = [&](double& setUp, double& hangUp) {
    events.clear();
    failedStep = "create";
    const auto begin = SteadyClock::now();
    auto call = facade.createVoipCall_cancleFlag_withExtendString({"bob"}, 0, "");
    if (!call) {
      return false;
    }
    settingUp = true;
    call->start();
    failedStep = "bob receiving";
    if (!bobSays(bob, "onReceivingCall")) {
      return false;
    }
    bob.write("answer");
    failedStep = "answered";
    if (!events.waitFor("answered") || !bobSays(bob, "onCallConnected")) {
      return false;
    }
    setUp = std::chrono::duration<double>(SteadyClock::now() - begin).count();
    settingUp = false;
    const auto stopAt = SteadyClock::now();
    call->stop();
    failedStep = "stopped";
    if (!events.waitFor("stopped") || !bobSays(bob, "onCallStopped")) {
      return false;
    }
    failedStep = "available again";
    hangUp = std::chrono::duration<double>(SteadyClock::now() - stopAt).count();
    // Both sides back to available before the next call.
    const auto deadline = SteadyClock::now() + 10s;
    while (facade.rtcState() != 2 && SteadyClock::now() < deadline) {
      ::poll(nullptr, 0, 2);
    }
    return facade.rtcState() == 2;
  };

  double setUp = 0;
  double hangUp = 0;
  if (!oneCall(setUp, hangUp)) {  // warm-up
    std::fprintf(stderr, "the warm-up call failed at %s\n", failedStep.c_str());
    return 1;
  }
  // The messages of one call, counted apart from the timed calls (the logger's formatting costs time).
  NVLogger::shareInstance().setDelegate(logger);
  const int64_t level = NVLogger::shareInstance().logLevel();
  NVLogger::shareInstance().setLogLevel(4);
  counting = true;
  if (!oneCall(setUp, hangUp)) {
    std::fprintf(stderr, "the counted call failed at %s\n", failedStep.c_str());
    return 1;
  }
  ::poll(nullptr, 0, 300);
  counting = false;
  NVLogger::shareInstance().setLogLevel(level);
  const int messagesSent = sent.load();
  const int messagesReceived = received.load();
  const int exchanges = setUpExchanges.load();

  BareSide bare(settings["token_url"], settings["ca_file"]);
  BareCallExchanges bareCall([url = settings["token_url"]](const std::string& user) { return fetchToken(url, user); },
                             settings["ca_file"]);
  if (!bareCall.ok()) {
    std::fprintf(stderr, "the bare caller and callee did not sign in\n");
    return 1;
  }
  std::vector<double> setUps;
  std::vector<double> hangUps;
  std::vector<double> bareSeconds;
  std::vector<double> registrationSeconds;
  size_t rssAfter10 = 0;
  size_t threadsAfter10 = 0;
  // Resident MiB after every 50 calls.
  std::string rssCurve;
  for (int i = 0; i < totalCalls; ++i) {
    if (!oneCall(setUp, hangUp)) {
      std::fprintf(stderr, "call %d failed at %s; bob's last line: %s\n", i, failedStep.c_str(),
                   bob.seen().empty() ? "" : bob.seen().back().c_str());
      return 1;
    }
    if (i < timedCalls) {
      setUps.push_back(setUp);
      hangUps.push_back(hangUp);
      const double seconds = bareCall.setUp();
      const double registrations = bare.roundTrips(exchanges);
      if (seconds < 0 || registrations < 0) {
        std::fprintf(stderr, "the bare exchanges failed\n");
        return 1;
      }
      bareSeconds.push_back(seconds);
      registrationSeconds.push_back(registrations);
    }
    if (i + 1 == 10) {
      ::poll(nullptr, 0, 500);
      rssAfter10 = readResidentMemoryBytes().ok() ? *readResidentMemoryBytes() : 0;
      threadsAfter10 = threadCount();
    }
    if ((i + 1) % 50 == 0) {
      rssCurve += " " + std::to_string((readResidentMemoryBytes().ok() ? *readResidentMemoryBytes() : 0) >> 20);
    }
  }
  ::poll(nullptr, 0, 500);
  const size_t rssAfterAll = readResidentMemoryBytes().ok() ? *readResidentMemoryBytes() : 0;
  const size_t threadsAfterAll = threadCount();

  const double setUpMedian = percentile(setUps, 0.5) * 1000.0;
  const double bareMedian = percentile(bareSeconds, 0.5) * 1000.0;
  std::printf("internet calls alice -> bob (an example host) through the local service over TLS on loopback, %d calls\n",
              timedCalls);
  std::printf("set-up, start to both connected     median %8.2f ms   p95 %8.2f ms\n", setUpMedian,
              percentile(setUps, 0.95) * 1000.0);
  std::printf("hang-up, stop to both stopped       median %8.2f ms   p95 %8.2f ms\n",
              percentile(hangUps, 0.5) * 1000.0, percentile(hangUps, 0.95) * 1000.0);
  std::printf("signaling messages of one call, alice's side: %d sent, %d received\n", messagesSent, messagesReceived);
  std::printf("exchanges that carry alice's set-up forward: %d\n", exchanges);
  std::printf("bare libmosquitto, the same 6 exchanges, caller and callee  median %8.2f ms   p95 %8.2f ms\n",
              bareMedian, percentile(bareSeconds, 0.95) * 1000.0);
  std::printf("ratio (set-up median / bare median)  %8.2f x (aim: at most 3.00 x)\n", setUpMedian / bareMedian);
  const double registrationMedian = percentile(registrationSeconds, 0.5) * 1000.0;
  std::printf("for reference, bare libmosquitto, %d registration round trips  median %8.2f ms: set-up %.2f x that\n",
              exchanges, registrationMedian, setUpMedian / registrationMedian);
  std::printf("resident memory after 10 calls %8.1f MiB, after %d calls %8.1f MiB: %+.1f MiB (aim: within 2 MiB)\n",
              rssAfter10 / 1048576.0, totalCalls, rssAfterAll / 1048576.0,
              (static_cast<double>(rssAfterAll) - static_cast<double>(rssAfter10)) / 1048576.0);
  std::printf("resident MiB after each 50 calls:%s\n", rssCurve.c_str());
  std::printf("threads after 10 calls %zu, after %d calls %zu\n", threadsAfter10, totalCalls, threadsAfterAll);
  std::fflush(stdout);

  bob.write("quit");
  (void)bob.stop(0);
  facade.destroy();
  (void)emulator.stop(SIGTERM);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  std::_Exit(0);
}
