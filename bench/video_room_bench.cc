// A video room of 8 users on one machine against the local service emulator (its own process): 8 example hosts,
// each a process of its own, join the room one after another; the join time of the last one is measured from its
// "room video" command to its onRoomConnected (the channel-id request, the engine's join, the media offer and
// answer, the media connection and the room's states). Then, all 8 in the room, the CPU that the emulator's service
// and each client use over 10 s of idle wall time.
//
// Beside it, the anchor: 8 bare libmosquitto clients (8 processes: this program re-run with --bare) on a fresh
// emulator, each signed in with the same token and registration, join the same way at the wire: the same three
// request and answer round trips the library makes ("cs_get_channel_id", the engine's "joinChannel" and its media
// offer "sdpCandidate" with an offer as the stand-in media engine writes it, each answered by the service), one
// client after another, without Nagle's delay as the library's session. Then they idle with a 30 s keep-alive and a
// thread that wakes every 10 ms, as the library's event loop does. The ratios library / bare are printed for the
// last join and for the idle CPU (the library's clients also run their media engines, which the bare ones lack).
// Usage: video_room_bench [rounds, default 3]
#include <mosquitto.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bare_envelope.h"
#include "bench/ten_millisecond_waiter.h"
#include "engine/safe_json.h"
#include "mediaengine/local_identity.h"
#include "mediaengine/sdp_writer.h"
#include "platform/curl_http_client.h"
#include "platform/json_text.h"
#include "platform/random_id.h"
#include "testing/child_program.h"
#include "testing/service_emulator/emulator_test_client.h"
#include "testing/service_emulator/engine_request_data.h"

namespace {

using namespace doridoraz;
using SteadyClock = std::chrono::steady_clock;

constexpr int kClients = 8;
constexpr int kIdleSeconds = 10;

std::filesystem::path buildDir() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "..";
}

// User and system seconds of process pid; -1 when it cannot be read.
double cpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) {
    return -1.0;
  }
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> values;
  for (std::string field; fields >> field;) {
    values.push_back(field);
  }
  // Fields 14 and 15 of the line (utime, stime) are the 12th and 13th after the name.
  if (values.size() < 13) {
    return -1.0;
  }
  return (std::stod(values[11]) + std::stod(values[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The emulator's processes: the program and the broker it started (its child).
std::vector<pid_t> emulatorProcesses(pid_t emulator) {
  std::vector<pid_t> pids{emulator};
  std::ifstream children("/proc/" + std::to_string(emulator) + "/task/" + std::to_string(emulator) + "/children");
  for (pid_t child; children >> child;) {
    pids.push_back(child);
  }
  return pids;
}

// The emulator program started with a settings file; its settings once it is ready.
struct Emulator {
  std::unique_ptr<ChildProgram> program;
  std::map<std::string, std::string> settings;
  std::string settingsFile;
};

Emulator startEmulator(const std::string& folder) {
  Emulator emulator;
  emulator.settingsFile = folder + "/emulator.settings";
  emulator.program = std::make_unique<ChildProgram>(
      (buildDir() / "testing" / "service_emulator" / "doridoraz-service-emulator").string(),
      std::vector<std::string>{"--settings-file", emulator.settingsFile});
  for (auto line = emulator.program->line(); line && *line != "ready"; line = emulator.program->line()) {
    const size_t equals = line->find('=');
    if (equals != std::string::npos) {
      emulator.settings[line->substr(0, equals)] = line->substr(equals + 1);
    }
  }
  return emulator;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1.0 : values[values.size() / 2];
}

// --- The bare client (this program with --bare <token url> <ca file> <user>): signs in, then joins on "join" from
// standard input and prints "joined"; idles until its input ends.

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

class BareClient {
 public:
  BareClient(Json::Value token, std::string user) : token_(std::move(token)), user_(std::move(user)) {}
  ~BareClient() {
    if (client_ != nullptr) {
      mosquitto_disconnect(client_);
      mosquitto_destroy(client_);
      mosquitto_lib_cleanup();
    }
  }
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  bool connect(const std::string& caFile) {
    mosquitto_lib_init();
    client_ = mosquitto_new(jsonMemberText(token_, "clientId").c_str(), true, this);
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_username_pw_set(client_, jsonMemberText(token_, "username").c_str(),
                              jsonMemberText(token_, "password").c_str());
    mosquitto_tls_set(client_, caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_tls_opts_set(client_, SSL_VERIFY_PEER, nullptr, nullptr);
    mosquitto_connect_callback_set(
        client_, [](mosquitto*, void* self, int rc) { static_cast<BareClient*>(self)->connected_ = rc == 0 ? 1 : -1; });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<BareClient*>(self)->subscribed_ = true;
    });
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* message) {
      static_cast<BareClient*>(self)->onMessage(
          std::string(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen)));
    });
    if (mosquitto_connect(client_, jsonMemberText(token_, "host").c_str(), token_["sdkClientPort"].asInt(), 30) !=
            MOSQ_ERR_SUCCESS ||
        !loopUntil([&] { return connected_ != 0; }) || connected_ != 1) {
      return false;
    }
    char* topics[] = {const_cast<char*>(token_["conferenceTopic"].asCString()),
                      const_cast<char*>(token_["dataTopic"].asCString())};
    if (mosquitto_subscribe_multiple(client_, nullptr, 2, topics, 1, 0, nullptr) != MOSQ_ERR_SUCCESS ||
        !loopUntil([&] { return subscribed_; })) {
      return false;
    }
    Json::Value body(Json::objectValue);
    body["ip"] = "127.0.0.1";
    return roundTrip(envelope("cs_register", "vexo_biz", body));
  }

  // The library's three round trips of a room's join.
  bool join(const std::string& roomId) {
    const std::string uuid = newUuidString();
    Json::Value request(Json::objectValue);
    request["doridoRazType"] = "multiVideo";
    request["uuid"] = uuid;
    request["customRoomId"] = roomId;
    request["mcuTemplateCode"] = "system_grid_a_1x1";
    request["mcuWidth"] = 368;
    request["mcuHeight"] = 640;
    if (!roundTrip(envelope("cs_get_channel_id", "vexo_biz", request))) {
      return false;
    }
    const std::string channelId = jsonMemberText(jsonObjectMember(lastAnswer_, "body"), "channelId");
    Json::Value userInfo(Json::objectValue);
    userInfo["appkey"] = "bench";
    userInfo["userId"] = uuid;
    userInfo["deviceId"] = user_;
    Json::Value joinData(Json::objectValue);
    joinData["userInfo"] = userInfo;
    joinData["channelId"] = channelId;
    joinData["channelConfig"]["callType"] = "conference";
    joinData["channelConfig"]["allowVideo"] = 1;
    Json::Value offer(Json::objectValue);
    offer["channelId"] = channelId;
    offer["userInfo"] = userInfo;
    offer["sdpInfo"]["type"] = "offer";
    // An offer of audio and video with its candidate, as the stand-in media engine writes it for a room.
    LocalSdpParams sdp;
    sdp.identity = makeLocalIdentity();
    sdp.withVideo = true;
    sdp.port = 50000;
    sdp.candidates.push_back(hostCandidate(sdp.port, sdp.identity.iceUfrag));
    offer["sdpInfo"]["sdp"] = writeLocalSdp(sdp);
    Json::Value candidate(Json::objectValue);
    candidate["candidate"] = sdp.candidates.front();
    candidate["id"] = kAudioMediaId;
    candidate["label"] = 0;
    offer["candidateList"].append(candidate);
    return roundTrip(engineEnvelope("joinChannel", joinData, uuid)) &&
           roundTrip(engineEnvelope("sdpCandidate", offer, uuid));
  }

  // Serves the session (keep-alive, acknowledgements) until standard input has a line or ends.
  std::string idleUntilInput() {
    std::string line;
    while (true) {
      // Both watched at once: a command must not wait for the session's next packet or its poll's time-out.
      std::array<pollfd, 2> watched{pollfd{STDIN_FILENO, POLLIN, 0}, pollfd{mosquitto_socket(client_), POLLIN, 0}};
      if (::poll(watched.data(), watched.size(), 100) < 0 && errno != EINTR) {
        return {};
      }
      if (watched[0].revents != 0) {
        char c = 0;
        while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
          line.push_back(c);
        }
        return line;
      }
      if (mosquitto_loop(client_, 0, 1) != MOSQ_ERR_SUCCESS) {
        return {};
      }
    }
  }

 private:
  Json::Value envelope(const std::string& type, const std::string& topic, Json::Value body) const {
    return bareRequestEnvelope(token_, user_, type, topic, std::move(body));
  }

  Json::Value engineEnvelope(const std::string& api, Json::Value data, const std::string& uuid) const {
    const Json::Value engine = engineMessage(api, std::move(data), newUuidString());
    Json::Value extra(Json::objectValue);
    extra["doridoRazType"] = "multiVideo";
    Json::Value message = envelope(api, "vexo_media", engineRequestBody(engine, uuid, std::move(extra)));
    message["requestId"] = engine["seqId"];
    return message;
  }

  // Publishes the request and serves the session until its answer comes.
  bool roundTrip(const Json::Value& request) {
    pendingRequestId_ = jsonMemberText(request, "requestId");
    answered_ = false;
    const std::string payload = compactJsonText(request).value_or("");
    const std::string topic = jsonMemberText(token_, "conferenceTopic") + "/p2p/" + jsonMemberText(token_, "serverId");
    return mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                             false) == MOSQ_ERR_SUCCESS &&
           loopUntil([&] { return answered_; });
  }

  void onMessage(const std::string& payload) {
    Json::Value message;
    if (!parseJsonObject(payload, message)) {
      return;
    }
    if (jsonMemberBool(message, "response")) {
      if (jsonMemberText(message, "requestId") == pendingRequestId_) {
        lastAnswer_ = message;
        answered_ = true;
      }
      return;
    }
    // The service's own requests are acknowledged, as the library does.
    const std::string ack =
        compactJsonText(acknowledgementEnvelope(message, user_, jsonMemberText(token_, "clientId"))).value_or("");
    const std::string topic = jsonMemberText(token_, "conferenceTopic") + "/p2p/" + jsonMemberText(token_, "serverId");
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(ack.size()), ack.data(), 1, false);
  }

  bool loopUntil(const std::function<bool()>& done) {
    const auto deadline = SteadyClock::now() + std::chrono::seconds(20);
    while (!done() && SteadyClock::now() < deadline) {
      if (mosquitto_loop(client_, 100, 1) != MOSQ_ERR_SUCCESS) {
        return false;
      }
    }
    return done();
  }

  Json::Value token_;
  const std::string user_;
  mosquitto* client_ = nullptr;
  int connected_ = 0;
  bool subscribed_ = false;
  bool answered_ = false;
  std::string pendingRequestId_;
  Json::Value lastAnswer_;
};

int runBareClient(const std::string& tokenUrl, const std::string& caFile, const std::string& user) {
  const TenMillisecondWaiter waiter;
  const Json::Value token = fetchToken(tokenUrl, user);
  if (token.isNull()) {
    return 1;
  }
  BareClient client(token, user);
  if (!client.connect(caFile)) {
    std::printf("error cannot sign in\n");
    std::fflush(stdout);
    return 1;
  }
  std::printf("onServiceAvailable\n");
  std::fflush(stdout);
  for (std::string command = client.idleUntilInput(); !command.empty(); command = client.idleUntilInput()) {
    if (command.rfind("room video ", 0) == 0) {
      std::printf(client.join(command.substr(11)) ? "onRoomConnected\n" : "error join failed\n");
      std::fflush(stdout);
    } else if (command == "quit") {
      break;
    }
  }
  return 0;
}

// --- One measured room: 8 clients of a kind against a fresh emulator.

struct RoomFigures {
  double lastJoinMs = -1.0;
  double emulatorCpuPercent = -1.0;
  double clientCpuPercent = -1.0;  // the mean of the 8 clients
};

RoomFigures measureRoom(bool bare, const std::string& folder, const std::string& roomId) {
  RoomFigures figures;
  Emulator emulator = startEmulator(folder);
  if (emulator.settings["token_url"].empty()) {
    std::fprintf(stderr, "cannot start the service emulator\n");
    return figures;
  }
  std::vector<std::unique_ptr<ChildProgram>> clients;
  for (int i = 0; i < kClients; ++i) {
    const std::string user = (bare ? "bare" : "user") + std::to_string(i);
    if (bare) {
      clients.push_back(std::make_unique<ChildProgram>(
          (buildDir() / "bench" / "video_room_bench").string(),
          std::vector<std::string>{"--bare", emulator.settings["token_url"], emulator.settings["ca_file"], user}));
    } else {
      clients.push_back(std::make_unique<ChildProgram>(
          (buildDir() / "examples" / "doridoraz-example-host").string(),
          std::vector<std::string>{"--user", user, "--settings-file", emulator.settingsFile, "--data-root",
                                   folder + "/" + user}));
    }
    if (clients.back()->line() != std::optional<std::string>("onServiceAvailable")) {
      std::fprintf(stderr, "client %s did not sign in\n", user.c_str());
      return figures;
    }
  }
  for (int i = 0; i < kClients; ++i) {
    const auto begin = SteadyClock::now();
    clients[i]->write("room video " + roomId);
    if (!clients[i]->lineStartingWith("onRoomConnected")) {
      std::fprintf(stderr, "client %d did not join\n", i);
      return figures;
    }
    if (i == kClients - 1) {
      figures.lastJoinMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - begin).count();
    }
  }
  // Settle, then measure the idle room.
  ::poll(nullptr, 0, 3000);
  const std::vector<pid_t> emulatorPids = emulatorProcesses(emulator.program->pid());
  auto cpuOf = [](const std::vector<pid_t>& pids) {
    double sum = 0;
    for (pid_t pid : pids) {
      sum += std::max(0.0, cpuSecondsOf(pid));
    }
    return sum;
  };
  std::vector<pid_t> clientPids;
  for (const auto& client : clients) {
    clientPids.push_back(client->pid());
  }
  const double emulatorBefore = cpuOf(emulatorPids);
  const double clientsBefore = cpuOf(clientPids);
  const auto begin = SteadyClock::now();
  ::poll(nullptr, 0, kIdleSeconds * 1000);
  const double wall = std::chrono::duration<double>(SteadyClock::now() - begin).count();
  figures.emulatorCpuPercent = (cpuOf(emulatorPids) - emulatorBefore) / wall * 100.0;
  figures.clientCpuPercent = (cpuOf(clientPids) - clientsBefore) / wall * 100.0 / kClients;
  for (auto& client : clients) {
    client->write("quit");
    (void)client->stop(0);
  }
  (void)emulator.program->stop(SIGTERM);
  return figures;
}

// One line of idle CPU figures, in percent of one core; the ratio only when the bare figure is at least five ticks
// of the CPU clock (tickPercent each).
void printIdleCpu(const char* what, double library, double bare, double tickPercent) {
  constexpr double kLeastTicks = 5;
  std::printf("%s library %9.3f %%    bare %9.3f %%    ", what, library, bare);
  if (bare >= kLeastTicks * tickPercent) {
    std::printf("ratio %6.2f x\n", library / bare);
  } else {
    std::printf("no ratio: the bare figure is under %.0f ticks of the CPU clock\n", kLeastTicks);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--bare") {
    return runBareClient(argv[2], argv[3], argv[4]);
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  ::signal(SIGPIPE, SIG_IGN);
  std::string root = (std::filesystem::temp_directory_path() / "doridoraz-video-room-bench-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::vector<double> libJoin, bareJoin, libEmu, bareEmu, libClient, bareClient;
  for (int round = 0; round < rounds; ++round) {
    for (bool bare : {false, true}) {
      const std::string folder = root + "/" + (bare ? "bare" : "lib") + std::to_string(round);
      std::filesystem::create_directories(folder);
      const RoomFigures figures = measureRoom(bare, folder, "bench-room");
      if (figures.lastJoinMs < 0) {
        std::fprintf(stderr, "round %d (%s) failed\n", round, bare ? "bare" : "library");
        return 1;
      }
      (bare ? bareJoin : libJoin).push_back(figures.lastJoinMs);
      (bare ? bareEmu : libEmu).push_back(figures.emulatorCpuPercent);
      (bare ? bareClient : libClient).push_back(figures.clientCpuPercent);
    }
  }
  std::printf("video room of %d clients (%d processes) against the local service, median of %d rounds\n", kClients,
              kClients, rounds);
  std::printf("join of the last participant   library %9.2f ms   bare %9.2f ms   ratio %6.2f x\n", median(libJoin),
              median(bareJoin), median(libJoin) / median(bareJoin));
  // The CPU times come in clock ticks: an idle figure of a few ticks, or none, gives no ratio worth printing.
  const double tickPercent = 100.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)) / kIdleSeconds;
  printIdleCpu("idle CPU of the emulator       ", median(libEmu), median(bareEmu), tickPercent);
  printIdleCpu("idle CPU per client (mean of 8)", median(libClient), median(bareClient), tickPercent / kClients);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
