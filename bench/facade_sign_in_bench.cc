// Sign-in to onServiceAvailable against the local service emulator (run as a separate process): the host's token,
// the engine kit's set-up, the TLS connect to the broker, the token's publication, the subscription and the
// registration's round trip to the service, measured from initWithRtcId to the host's callback. Beside it, on the
// same broker and service, the bare minimum of the same work with libmosquitto: the token fetch, a TLS connect
// without Nagle's delay, the subscription of the token's two topics and one request/answer round trip
// ("cs_register"). Rounds alternate between the two, a fresh user each; the medians are compared (aim: at most
// 2 x bare). Then the CPU that the signed-in library uses while idle (heartbeat running) over 10 s of wall time (aim:
// below 0.3 % of one core), beside its floor: a bare client signed in the same way and a thread that wakes every
// 10 ms as the library's event loop must, in a process of their own, in windows of 1 s that alternate between the two
// (aim: at most 1.2 x).
// Usage: facade_sign_in_bench [rounds, default 15]
#include <mosquitto.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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

#include "bench/bare_envelope.h"
#include "bench/ten_millisecond_waiter.h"
#include "engine/safe_json.h"
#include "platform/atomic_file.h"
#include "platform/curl_http_client.h"
#include "platform/data_root.h"
#include "platform/dispatch.h"
#include "platform/json_text.h"
#include "platform/process_stats.h"
#include "platform/user_defaults.h"
#include "service/DoridoRAZ.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"
#include "signaling/user_default_keys.h"
#include "testing/child_program.h"

namespace {

using namespace doridoraz;
using SteadyClock = std::chrono::steady_clock;

// This program.
std::string selfPath() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

// The emulator program beside this one in the build.
std::string emulatorPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path() / ".." / "testing" / "service_emulator" / "doridoraz-service-emulator").string();
}

// The token service's answer for user; null when there is none.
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

// The library signed in as a fresh user each round.
class LibrarySide {
 public:
  explicit LibrarySide(std::string tokenUrl) : tokenUrl_(std::move(tokenUrl)) {
    tokens_->updateToken = [this](NVTokenDelegate::Completion done) {
      Json::Value token = fetchToken(tokenUrl_, user_);
      done(token.isNull() ? nullptr : std::make_shared<NVToken>(token));
    };
    NVToken::shareInstance().setDelegate(tokens_);
    host_->onServiceAvailable = [this] {
      std::lock_guard<std::mutex> lock(mu_);
      available_ = true;
      changed_.notify_all();
    };
    DoridoRAZ::shareInstance().setDelegate(host_);
  }

  // Seconds from the sign-in to onServiceAvailable; -1 when it does not come within 20 s.
  double signIn(const std::string& user) {
    user_ = user;
    {
      std::lock_guard<std::mutex> lock(mu_);
      available_ = false;
    }
    const auto begin = SteadyClock::now();
    DoridoRAZ::shareInstance().initWithRtcId(user);
    std::unique_lock<std::mutex> lock(mu_);
    const bool done = changed_.wait_for(lock, std::chrono::seconds(20), [&] { return available_; });
    return done ? std::chrono::duration<double>(SteadyClock::now() - begin).count() : -1.0;
  }

  // Ends the service and waits for the end of the engine's teardown (the stored id is removed last).
  void signOut() {
    DoridoRAZ::shareInstance().destroy();
    const auto deadline = SteadyClock::now() + std::chrono::seconds(20);
    while (UserDefaults::standard().objectForKey(kLoginRtcIdKey) && SteadyClock::now() < deadline) {
      ::poll(nullptr, 0, 5);
    }
  }

 private:
  const std::string tokenUrl_;
  std::string user_;
  std::shared_ptr<NVTokenDelegate> tokens_ = std::make_shared<NVTokenDelegate>();
  std::shared_ptr<DoridoRAZServiceDelegate> host_ = std::make_shared<DoridoRAZServiceDelegate>();
  std::mutex mu_;
  std::condition_variable changed_;
  bool available_ = false;
};

// Bare libmosquitto on this thread: connect, subscribe, one registration answered.
class BareSide {
 public:
  BareSide(std::string tokenUrl, std::string caFile) : tokenUrl_(std::move(tokenUrl)), caFile_(std::move(caFile)) {
    mosquitto_lib_init();
  }

  // Seconds from the token request to the registration's answer; -1 on a failure or after 20 s. With keepConnected
  // the session stays for serveUntilInput.
  double signIn(const std::string& user, bool keepConnected = false) {
    // The library's sign-in fetches its token too: the bare one is timed from the same start.
    const auto begin = SteadyClock::now();
    const Json::Value token = fetchToken(tokenUrl_, user);
    if (token.isNull()) {
      return -1.0;
    }
    const std::string clientId = jsonMemberText(token, "clientId");
    const std::string requestId = RTCTool::createUUID();
    const std::string request = bareRegistrationText(token, user, requestId);
    state_ = State{};
    state_.requestId = requestId;
    mosquitto* client = mosquitto_new(clientId.c_str(), true, this);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Without Nagle's delay, as the library's session sends.
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_username_pw_set(client, jsonMemberText(token, "username").c_str(), jsonMemberText(token, "password").c_str());
    mosquitto_tls_set(client, caFile_.c_str(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_tls_opts_set(client, SSL_VERIFY_PEER, nullptr, nullptr);
    mosquitto_connect_callback_set(client, [](mosquitto*, void* self, int rc) {
      static_cast<BareSide*>(self)->state_.connected = rc == 0 ? 1 : -1;
    });
    mosquitto_subscribe_callback_set(client, [](mosquitto*, void* self, int, int, const int*) {
      ++static_cast<BareSide*>(self)->state_.subscribed;
    });
    mosquitto_message_callback_set(client, [](mosquitto*, void* self, const mosquitto_message* message) {
      auto* side = static_cast<BareSide*>(self);
      Json::Value envelope;
      if (parseJsonObject(std::string(static_cast<const char*>(message->payload), message->payloadlen), envelope) &&
          jsonMemberBool(envelope, "response") && jsonMemberText(envelope, "requestId") == side->state_.requestId) {
        side->state_.answered = true;
      }
    });
    bool ok = mosquitto_connect(client, jsonMemberText(token, "host").c_str(), token["sdkClientPort"].asInt(), 6000) ==
              MOSQ_ERR_SUCCESS;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(20);
    auto loopUntil = [&](const std::function<bool()>& done) {
      while (ok && !done() && state_.connected >= 0 && SteadyClock::now() < deadline) {
        ok = mosquitto_loop(client, 100, 1) == MOSQ_ERR_SUCCESS;
      }
      return ok && done();
    };
    ok = loopUntil([&] { return state_.connected == 1; });
    if (ok) {
      char* topics[] = {const_cast<char*>(token["conferenceTopic"].asCString()),
                        const_cast<char*>(token["dataTopic"].asCString())};
      ok = mosquitto_subscribe_multiple(client, nullptr, 2, topics, 1, 0, nullptr) == MOSQ_ERR_SUCCESS &&
           loopUntil([&] { return state_.subscribed == 1; });
    }
    if (ok) {
      const std::string topic = jsonMemberText(token, "conferenceTopic") + "/p2p/" + jsonMemberText(token, "serverId");
      ok = mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(request.size()), request.data(), 1,
                             false) == MOSQ_ERR_SUCCESS &&
           loopUntil([&] { return state_.answered; });
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - begin).count();
    if (ok && keepConnected) {
      kept_ = client;
      return seconds;
    }
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    return ok ? seconds : -1.0;
  }

  // Serves the session kept by signIn (keep-alive, whatever arrives) until standard input has a line or ends.
  void serveUntilInput() {
    while (kept_ != nullptr) {
      pollfd input{STDIN_FILENO, POLLIN, 0};
      if (::poll(&input, 1, 0) > 0 || mosquitto_loop(kept_, 100, 1) != MOSQ_ERR_SUCCESS) {
        return;
      }
    }
  }

 private:
  struct State {
    int connected = 0;
    int subscribed = 0;
    bool answered = false;
    std::string requestId;
  };

  const std::string tokenUrl_;
  const std::string caFile_;
  State state_;
  mosquitto* kept_ = nullptr;
};

// The floor of the idle CPU (this program run with --bare-idle <token url> <ca file>): a bare client signed in and
// serving its session, and a thread that wakes every 10 ms. Prints "ready", then idles until its input ends.
int runBareIdle(const std::string& tokenUrl, const std::string& caFile) {
  const TenMillisecondWaiter waiter;
  BareSide bare(tokenUrl, caFile);
  if (bare.signIn("bare-idle", /*keepConnected=*/true) < 0) {
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  bare.serveUntilInput();
  return 0;
}

// CPU seconds that the threads of process pid have run (nanosecond counts of the scheduler); -1 when unreadable.
double cpuSecondsOfThreads(pid_t pid) {
  std::error_code error;
  double seconds = 0;
  bool read = false;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    uint64_t nanos = 0;
    if (schedstat >> nanos) {
      seconds += static_cast<double>(nanos) * 1e-9;
      read = true;
    }
  }
  return read ? seconds : -1.0;
}

// The idle CPU is compared over this many windows of this many seconds each, alternating between the two sides.
constexpr int kIdleWindows = 10;
constexpr int kIdleWindowSeconds = 1;

// Percent of one core that process pid uses over seconds of wall time.
double idleCpuPercent(pid_t pid, int seconds) {
  const double before = cpuSecondsOfThreads(pid);
  const auto begin = SteadyClock::now();
  ::poll(nullptr, 0, seconds * 1000);
  const double after = cpuSecondsOfThreads(pid);
  const double wall = std::chrono::duration<double>(SteadyClock::now() - begin).count();
  return before < 0 || after < 0 ? -1.0 : (after - before) / wall * 100.0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Prints the idle CPU of this process beside that of the floor process: first 5 s to settle (monitoring stores the
// rounds' log lines and records in the background), then windows that alternate between the two, so that both meet
// the machine's changing load alike; the medians are compared.
void compareIdleCpu(pid_t floorPid) {
  ::poll(nullptr, 0, 5000);
  std::vector<double> libraryIdle;
  std::vector<double> bareIdle;
  for (int window = 0; window < kIdleWindows; ++window) {
    libraryIdle.push_back(idleCpuPercent(::getpid(), kIdleWindowSeconds));
    bareIdle.push_back(idleCpuPercent(floorPid, kIdleWindowSeconds));
  }
  const double libraryIdleMedian = median(libraryIdle);
  const double bareIdleMedian = median(bareIdle);
  std::printf("idle CPU, signed in, median of %d windows of %d s   : %8.3f %% of one core (aim: below 0.300 %%)\n",
              kIdleWindows, kIdleWindowSeconds, libraryIdleMedian);
  std::printf("bare client and a 10 ms waiter, alternating windows : %8.3f %% of one core\n", bareIdleMedian);
  std::printf("ratio (idle CPU, library / bare)                    : %8.2f x (aim: at most 1.20 x)\n",
              libraryIdleMedian / std::max(1e-6, bareIdleMedian));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--bare-idle") {
    return runBareIdle(argv[2], argv[3]);
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::string root = (std::filesystem::temp_directory_path() / "doridoraz-sign-in-bench-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  setDataRoot(root);

  ChildProgram emulator(emulatorPath(), {});
  std::map<std::string, std::string> settings;
  for (std::optional<std::string> line = emulator.line(); line && *line != "ready"; line = emulator.line()) {
    const size_t equals = line->find('=');
    if (equals != std::string::npos) {
      settings[line->substr(0, equals)] = line->substr(equals + 1);
    }
  }
  if (settings["token_url"].empty()) {
    std::fprintf(stderr, "cannot start the service emulator (%s)\n", emulatorPath().c_str());
    return 1;
  }
  DoridoRAZSettings librarySettings;
  librarySettings.service.brokerCaFile = settings["ca_file"];
  DoridoRAZ::setSettings(librarySettings);
  LibrarySide library(settings["token_url"]);
  BareSide bare(settings["token_url"], settings["ca_file"]);

  // One round of each to warm up (engine module, TLS, allocator).
  if (library.signIn("warm-lib") < 0 || bare.signIn("warm-bare") < 0) {
    std::fprintf(stderr, "the warm-up sign-in failed\n");
    return 1;
  }
  library.signOut();
  std::vector<double> librarySeconds;
  std::vector<double> bareSeconds;
  for (int round = 0; round < rounds; ++round) {
    const double l = library.signIn("lib-" + std::to_string(round));
    const double b = bare.signIn("bare-" + std::to_string(round));
    if (l < 0 || b < 0) {
      std::fprintf(stderr, "round %d failed (library %.3f s, bare %.3f s)\n", round, l, b);
      return 1;
    }
    librarySeconds.push_back(l);
    bareSeconds.push_back(b);
    if (round + 1 < rounds) {
      library.signOut();
    }
  }
  const double libraryMs = median(librarySeconds) * 1000.0;
  const double bareMs = median(bareSeconds) * 1000.0;
  std::printf("sign-in against the local service over TLS on loopback, median of %d rounds\n", rounds);
  std::printf("initWithRtcId to onServiceAvailable        : %8.2f ms\n", libraryMs);
  std::printf("bare token, connect, subscribe, round trip: %8.2f ms\n", bareMs);
  std::printf("ratio (time, library / bare)               : %8.2f x (aim: at most 2.00 x)\n", libraryMs / bareMs);

  std::fflush(stdout);

  // Idle: the last sign-in stays up with its heartbeat; only this process's CPU is counted (the broker and the
  // service run in the emulator's processes). Beside it the floor: a bare client and a 10 ms waiter, in a process of
  // their own.
  ChildProgram floor(selfPath(), {"--bare-idle", settings["token_url"], settings["ca_file"]});
  const bool floorReady = floor.line() == std::optional<std::string>("ready");
  if (floorReady) {
    compareIdleCpu(floor.pid());
  } else {
    std::fprintf(stderr, "the bare client of the idle floor did not sign in\n");
  }
  floor.closeInput();
  (void)floor.stop(0);
  library.signOut();
  (void)emulator.stop(SIGTERM);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  std::fflush(stdout);
  // The library's threads live for the process: end it without running the destructors of statics they use.
  std::_Exit(floorReady ? 0 : 1);
}
