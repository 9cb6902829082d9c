#pragma once

// A signed-in façade over fake broker sessions on mock time, for the receive fuzz target and the receive benchmark.

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/safe_json.h"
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
#include "testing/scoped_data_root.h"

namespace doridoraz {

// Monitoring that keeps nothing: the records of millions of received messages would fill the memory.
class QuietServiceMonitor : public ServiceMonitor {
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

// A log store that drops every line once it has been formed and handed over.
class QuietServiceLogStore final : public ServiceLogStore {
 public:
  bool errorLogger_secDic(const std::string&, const Json::Value*) override { return true; }
  bool warnLogger_secDic(const std::string&, const Json::Value*) override { return true; }
  bool infoLogger_secDic(const std::string&, const Json::Value*) override { return true; }
  bool debugLogger_secDic(const std::string&, const Json::Value*) override { return true; }
  bool verboseLogger_secDic(const std::string&, const Json::Value*) override { return true; }
};

// The façade with its real transport, signaling tool, engine kit and engine, over fake broker sessions on mock time,
// with the stores' files in a folder of its own, monitoring as given, a quiet log store and a host that counts the
// custom messages it receives. Made once for a process (the façade is a process-wide singleton); test thread only.
// The folder goes when the object goes, or at exit for one that is never destroyed.
class SignedInFacade {
 public:
  explicit SignedInFacade(std::shared_ptr<ServiceMonitor> monitor = std::make_shared<QuietServiceMonitor>())
      : folder_(scratchFolder()) {
    removeAtExit(folder_);
    setDataRoot(folder_);
    setServiceMonitor(std::move(monitor));
    setServiceLogStore(std::make_shared<QuietServiceLogStore>());
    setServiceDeviceFacts(std::make_shared<FakeServiceDeviceFacts>());
    RTCTool::shareInstance().setSessionFactory(sessions_.factory());
    tokens_->updateToken = [](NVTokenDelegate::Completion done) { done(token()); };
    NVToken::shareInstance().setDelegate(tokens_);
    host_->onCustomMessageReceivedWithSequence_sourceRtcId_content_timestamp =
        [this](int64_t, const std::string&, const std::string&, int64_t) { ++pushesReceived_; };
    facade_ = &DoridoRAZ::shareInstance();
    facade_->setDelegate(host_);
    env_.runUntilIdle();
  }
  ~SignedInFacade() {
    endUseOfDataRoot();
    removeFolder(folder_);
  }
  SignedInFacade(const SignedInFacade&) = delete;
  SignedInFacade& operator=(const SignedInFacade&) = delete;

  // Signs in (as a custom account when custom) and answers the registrations: true once the service is available.
  bool signIn(bool custom = false) {
    if (custom) {
      facade_->initWithCustomId("alice-custom");
    } else {
      facade_->initWithRtcId("alice");
    }
    env_.runUntilIdle();
    answerRegistrations();
    return facade_->rtcState() == 2;
  }

  // One payload from the broker on topic, and the work it makes until none is left.
  void receive(std::string_view payload, const std::string& topic) {
    FakeMqttSession* session = sessions_.last();
    if (session == nullptr) {
      return;  // The service went down (signed in elsewhere, say): nothing reaches it any more.
    }
    session->deliverMessage(MqttMessage{std::string(payload), topic, 1, false, 1});
    env_.runUntilIdle();
  }

  void signOut() {
    facade_->destroy();
    env_.runUntilIdle();
  }

  MockTimeEnvironment& env() { return env_; }
  DoridoRAZ& facade() { return *facade_; }
  size_t pushesReceived() const { return pushesReceived_; }

 private:
  // A folder of its own for the stores' files, in memory where the system offers it.
  static std::string scratchFolder() {
    for (std::string pattern : {"/dev/shm/doridoraz-receive-XXXXXX", "/tmp/doridoraz-receive-XXXXXX"}) {
      if (mkdtemp(pattern.data()) != nullptr) {
        return pattern;
      }
    }
    std::abort();
  }

  // Removes folder and all it holds; the stores' files may still be open, which the system allows.
  static void removeFolder(const std::string& folder) {
    const auto removeEntry = [](const char* path, const struct stat*, int, struct FTW*) {
      std::remove(path);
      return 0;
    };
    ::nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  static void removeAtExit(const std::string& folder) {
    static const std::string* const atExit = new std::string(folder);  // Never destroyed: the exit handler reads it.
    std::atexit([] { removeFolder(*atExit); });
  }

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
  std::shared_ptr<DoridoRAZServiceDelegate> host_ = std::make_shared<DoridoRAZServiceDelegate>();
  size_t pushesReceived_ = 0;
  DoridoRAZ* facade_ = nullptr;
  std::string folder_;
};

}  // namespace doridoraz
