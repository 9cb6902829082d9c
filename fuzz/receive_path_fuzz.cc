// Service envelopes received one after another by a signed-in façade, through the whole receive road on mock time: a
// fake broker session hands each payload to the real transport, signaling tool and façade (receive filters and
// stores, acknowledgement, the service's handlers, and the engine's messages into the real engine kit and native
// engine), with the timers that they start.
// Input: one setup byte (bit 0: sign in with a custom account), then the received messages, separated by NUL bytes
// (which JSON text never holds): each is one delivery byte followed by the payload. The delivery byte's two low bits
// choose the broker topic (the conference topic, the data topic, "$SYS/tokenExpireNotice",
// "$SYS/tokenInvalidNotice"), its six high bits how far mock time moves on afterwards, in quarter seconds.
// Each input signs in afresh and signs out at its end, so that a failure reproduces from its input alone. The engine's
// own probes (the number lookup, the speed tests) run on stand-in sockets, whatever addresses the input names.

#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/safe_json.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/probe_standins.h"
#include "platform/data_root.h"
#include "platform/json_text.h"
#include "service/DoridoRAZ.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"
#include "signaling/ServiceLogStore.h"
#include "signaling/ServiceMonitor.h"
#include "testing/fake_mqtt_session.h"
#include "testing/fake_service_device_facts.h"
#include "testing/mock_time.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTopics[] = {"conf", "data", "$SYS/tokenExpireNotice", "$SYS/tokenInvalidNotice"};
constexpr Duration kTimeUnit = 250ms;

// Monitoring that keeps nothing: the records and lines of millions of inputs would fill the memory.
class QuietMonitor final : public ServiceMonitor {
 public:
  bool monitorWithType_userInfo_securityInfo(int64_t, std::shared_ptr<PLXMonitorUserInfo>,
                                             std::shared_ptr<PLXMonitorSecurityInfo>) override {
    return true;
  }
  bool monitorWithType_callType_userInfo_securityInfo_apiLevel(int64_t, int64_t, std::shared_ptr<PLXMonitorUserInfo>,
                                                               std::shared_ptr<PLXMonitorSecurityInfo>,
                                                               int64_t) override {
    return true;
  }
  void uploadByManual() override {}
};

class QuietLogStore final : public ServiceLogStore {
 public:
  bool errorLogger_secDic(const std::string&, const Json::Value*) override { return true; }
  bool warnLogger_secDic(const std::string&, const Json::Value*) override { return true; }
  bool infoLogger_secDic(const std::string&, const Json::Value*) override { return true; }
  bool debugLogger_secDic(const std::string&, const Json::Value*) override { return true; }
  bool verboseLogger_secDic(const std::string&, const Json::Value*) override { return true; }
};

// A folder of its own for the stores' files, in memory where the system offers it.
std::string scratchFolder() {
  for (std::string pattern : {"/dev/shm/doridoraz-fuzz-receive-XXXXXX", "/tmp/doridoraz-fuzz-receive-XXXXXX"}) {
    if (mkdtemp(pattern.data()) != nullptr) {
      return pattern;
    }
  }
  std::abort();
}

// The façade over fake broker sessions on mock time, made once for the process (the façade is a process-wide
// singleton). Test thread only.
class SignedInFacade {
 public:
  SignedInFacade() {
    ProbeStandins::install();
    setDataRoot(scratchFolder());
    setServiceMonitor(std::make_shared<QuietMonitor>());
    setServiceLogStore(std::make_shared<QuietLogStore>());
    setServiceDeviceFacts(std::make_shared<FakeServiceDeviceFacts>());
    RTCTool::shareInstance().setSessionFactory(sessions_.factory());
    tokens_->updateToken = [](NVTokenDelegate::Completion done) { done(token()); };
    NVToken::shareInstance().setDelegate(tokens_);
    facade_ = &DoridoRAZ::shareInstance();
    env_.runUntilIdle();
  }

  // Signs in and answers the registrations: the service is available.
  void signIn(bool custom) {
    if (custom) {
      facade_->initWithCustomId("alice-custom");
    } else {
      facade_->initWithRtcId("alice");
    }
    env_.runUntilIdle();
    answerRegistrations();
    fuzzCheck(facade_->rtcState() == 2, "the service is available once its registration is answered");
  }

  // One payload from the broker, then mock time moves on.
  void receive(uint8_t delivery, std::string_view payload) {
    FakeMqttSession* session = sessions_.last();
    if (session == nullptr) {
      return;  // The service went down (signed in elsewhere, say): nothing reaches it any more.
    }
    session->deliverMessage(MqttMessage{std::string(payload), kTopics[delivery & 3], 1, false, 1});
    env_.runUntilIdle();
    if (const int units = delivery >> 2; units > 0) {
      env_.fastForwardBy(kTimeUnit * units);
    }
  }

  void signOut() {
    facade_->destroy();
    env_.runUntilIdle();
  }

 private:
  static std::shared_ptr<NVToken> token() {
    Json::Value token(Json::objectValue);
    token["tokenData"] = "T0K3N";
    token["serverId"] = "server-1";
    token["host"] = "127.0.0.1";
    token["sdkClientPort"] = 8883;
    token["conferenceTopic"] = "conf";
    token["dataTopic"] = "data";
    token["clientId"] = "client-alice";
    token["username"] = "alice";
    token["vRtcId"] = "alice";
    return std::make_shared<NVToken>(token);
  }

  void answerRegistrations() {
    FakeMqttSession* session = sessions_.last();
    if (session == nullptr) {
      return;
    }
    for (const FakeMqttSession::Publish& publish : std::vector<FakeMqttSession::Publish>(session->publishes())) {
      Json::Value request;
      if (!parseJsonObject(publish.payload, request) || jsonMemberText(request, "messageType") != "cs_register") {
        continue;
      }
      Json::Value answer(Json::objectValue);
      answer["messageType"] = "cs_register";
      answer["requestId"] = request["requestId"];
      answer["messageId"] = RTCTool::createUUID();
      answer["response"] = true;
      answer["responseCode"] = 200;
      answer["topic"] = request["topic"];
      answer["from"]["transportId"] = "server-1";
      session->deliverMessage(MqttMessage{compactJsonText(answer).value_or(""), "conf", 1, false, 1});
    }
    env_.runUntilIdle();
  }

  MockTimeEnvironment env_;
  FakeMqttSessionFactory sessions_;
  std::shared_ptr<NVTokenDelegate> tokens_ = std::make_shared<NVTokenDelegate>();
  DoridoRAZ* facade_ = nullptr;
};

}  // namespace
}  // namespace doridoraz

// The façade and its engine threads live across inputs, so what one input allocates may rightly outlive it, and the
// check for leaks after each input would scan the whole heap every time. Leaks still show at exit and as growth past
// the memory limit. Flags given on the command line come after this one and win.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static char noLeakCheckPerInput[] = "-detect_leaks=0";
  static std::vector<char*> arguments;
  arguments.assign(*argv, *argv + *argc);
  arguments.insert(arguments.begin() + (arguments.empty() ? 0 : 1), noLeakCheckPerInput);
  arguments.push_back(nullptr);
  *argc = static_cast<int>(arguments.size() - 1);
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  // Never destroyed: the façade and its engine threads outlive every input.
  static SignedInFacade* const facade = new SignedInFacade();
  FuzzInput input(data, size);
  const uint8_t setup = input.takeByte();
  facade->signIn((setup & 1) != 0);
  for (std::string_view part : splitFuzzText(input.rest(), std::string_view("\0", 1))) {
    if (part.empty()) {
      continue;
    }
    facade->receive(static_cast<uint8_t>(part.front()), part.substr(1));
  }
  facade->signOut();
  ProbeStandins::closeServerEnds();
  return 0;
}
