#pragma once

// The fixture of the façade's end-to-end tests: the façade on mock time against the local service emulator (real
// broker over TLS, token service, emulated service); a second user, where one is needed, is the example host in a
// process of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/data_root.h"
#include "service/DoridoRAZ.h"
#include "service/facade_shared.h"
#include "signaling/NVToken.h"
#include "signaling/VEXOTransport.h"
#include "testing/child_program.h"
#include "testing/mock_time.h"
#include "testing/mock_time_pump.h"
#include "testing/recording_log_store.h"
#include "testing/recording_service_delegate.h"
#include "testing/recording_service_monitor.h"
#include "testing/scoped_data_root.h"
#include "testing/service_emulator/emulator_test_client.h"

namespace doridoraz {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The first count - 1 words of line and the rest of it.
inline Lines words(const std::string& line, size_t count) {
  Lines found;
  size_t at = 0;
  while (found.size() + 1 < count) {
    const size_t space = line.find(' ', at);
    if (space == std::string::npos) {
      break;
    }
    found.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  found.push_back(line.substr(at));
  return found;
}

class DoridoRAZEndToEndTest : public ::testing::Test {
 protected:
  // engineBesideMain: the façade's engine queue and the global queue run on threads of their own, beside the main
  // queue, as outside tests, so that the engine may wait for what the main queue delivers; otherwise every queue
  // runs on the test's thread.
  explicit DoridoRAZEndToEndTest(bool engineBesideMain = false) {
    if (engineBesideMain) {
      // Before the façade makes its queues, below.
      env_.runOnItsOwnThread(kEngineQueueLabel);
      env_.runGlobalQueueOnItsOwnThreads();
    }
    auto started = startQuietEmulator();
    if (!started.ok()) {
      ADD_FAILURE() << started.result().message();
      return;
    }
    emulator_ = std::move(started).value();
    DoridoRAZSettings settings;
    settings.service.brokerCaFile = emulator_->settings().caFile;
    DoridoRAZ::setSettings(settings);
    tokens_->updateToken = [this](NVTokenDelegate::Completion done) {
      ++tokenRequests_;
      auto token = emulator_->issueToken(user_);
      done(token.ok() ? std::make_shared<NVToken>(token.value()) : nullptr);
    };
    NVToken::shareInstance().setDelegate(tokens_);
    facade_ = &DoridoRAZ::shareInstance();
    facade_->setDelegate(host_.delegate);
    // The configuration query (no gateway: it fails at once) is answered on the gateway client's own thread.
    EXPECT_TRUE(monitor_->waitForRecords(8, 1));
  }
  ~DoridoRAZEndToEndTest() override {
    if (facade_ != nullptr) {
      facade_->destroy();
      env_.runUntilIdle();
    }
  }

  // What the emulator received from user.
  std::vector<SeenMessage> received(const std::string& messageType, const std::string& user = "alice",
                                    bool response = false) const {
    SeenFilter filter;
    filter.direction = SeenDirection::kReceived;
    filter.messageType = messageType;
    filter.rtcId = user;
    filter.response = response;
    return emulator_->journal().messages(filter);
  }
  // How many messages of messageType the façade has handed to its broker session so far, resends among them, by its
  // log: a first send logs the envelope after "MQTT发送信令: ", a resend logs it as "signalingInfo".
  size_t sentByTheFacade(const std::string& messageType) const {
    const std::string type = "\"messageType\":\"" + messageType + "\"";
    size_t sent = 0;
    for (const RecordingLogStore::Line& line : logs_->lines()) {
      const bool sending = line.text.find("MQTT发送信令: ") != std::string::npos ||
                           line.text.find("\"signalingInfo\":{") != std::string::npos;
      sent += sending && line.text.find(type) != std::string::npos ? 1 : 0;
    }
    return sent;
  }
  bool hasLine(const std::string& prefix, size_t count = 1) { return host_.linesStartingWith(prefix).size() >= count; }
  bool waitForLine(const std::string& prefix, size_t count = 1) {
    return runUntil(env_, [&] { return hasLine(prefix, count); });
  }
  void signIn(const std::string& user) {
    user_ = user;
    facade_->initWithRtcId(user);
  }
  void becomeAvailable(const std::string& user = "alice") {
    const size_t before = host_.linesStartingWith("available").size();
    signIn(user);
    ASSERT_TRUE(waitForLine("available", before + 1));
  }
  // Starts the killed broker again and moves mock time on, 3 s at a time, until a reconnection attempt of the
  // façade has registered again.
  void restartBrokerAndReconnect() {
    ASSERT_TRUE(emulator_->restartBroker().ok());
    ASSERT_TRUE(emulator_->waitUntilConnected(20s));
    for (int attempt = 0; attempt < 3 && facade_->mqttState() != VEXOTransport::kStateRegistered; ++attempt) {
      env_.fastForwardBy(3s);
      (void)runUntil(env_, [&] { return facade_->mqttState() == VEXOTransport::kStateRegistered; }, 5s);
    }
    ASSERT_EQ(VEXOTransport::kStateRegistered, facade_->mqttState());
  }
  // Moves mock time on in steps of a second, letting what each step sends arrive before the next.
  void advance(std::chrono::seconds seconds) {
    for (int i = 0; i < seconds.count(); ++i) {
      env_.fastForwardBy(1s);
      runFor(env_, 20ms);
    }
  }

  MockTimeEnvironment env_;
  ScopedDataRoot dir_;
  std::shared_ptr<RecordingServiceMonitor> monitor_ = RecordingServiceMonitor::install();
  std::shared_ptr<RecordingLogStore> logs_ = RecordingLogStore::install();
  std::unique_ptr<ServiceEmulator> emulator_;
  std::shared_ptr<NVTokenDelegate> tokens_ = std::make_shared<NVTokenDelegate>();
  std::string user_ = "alice";
  int tokenRequests_ = 0;
  RecordingServiceDelegate host_;
  DoridoRAZ* facade_ = nullptr;
};


}  // namespace doridoraz
