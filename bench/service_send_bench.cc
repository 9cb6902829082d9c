// Service requests sent per second through the signaling tool's whole send path (compose the envelope, log it,
// keep it pending, write the wire text, publish it over TLS to a local broker at QoS 1 and wait for the broker's
// acknowledgement), beside bare libmosquitto publishing the same bytes on the same topic at QoS 1 over TLS to the
// same broker without Nagle's delay, as the library's session, driven by its own loop in a task on the main queue, so
// that both sides work on the same thread. Both sides send a batch and wait for every acknowledgement; rounds
// alternate between the two, and the medians are compared.
// The send path should cost at most 1.5 times bare libmosquitto, with 1000 requests in flight as with 5000; the CPU
// each side's working thread spends per request is printed beside it (steadier than the time on a busy machine), and
// when each side reported its first acknowledgement.
// Log lines are formed as in the library; no log store is set, so none is queued for storing (storing is the
// monitoring store's cost, measured by its own benchmark).
// Usage: service_send_bench [requests per batch, default 1000] [rounds, default 9]
#include <mosquitto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/mosquitto_session.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"
#include "signaling/ServiceSettings.h"
#include "signaling/VEXOTransport.h"
#include "testing/fake_rtc_tool_host.h"
#include "testing/tls_broker.h"

namespace {

using namespace doridoraz;
using Clock = std::chrono::steady_clock;

// CPU seconds of the calling thread.
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What one batch took: wall seconds, the CPU seconds of the thread that did the work, and the seconds until the
// first acknowledgement was reported.
struct BatchTimes {
  double seconds = -1.0;
  double cpuSeconds = 0.0;
  double firstAckSeconds = 0.0;
};

// Counts the broker's acknowledgements of the publishes that pass through a real session; wakes the waiting
// thread only when its batch is complete.
class AcknowledgementCounter {
 public:
  void acknowledged(bool ok) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (acknowledged_ == batchStart_) {
        firstAck_ = Clock::now();
      }
      ++(ok ? acknowledged_ : failed_);
      wake = acknowledged_ >= target_ || failed_ > 0;
    }
    if (wake) {
      changed_.notify_all();
    }
  }
  // Waits until count more publishes than at start have been acknowledged; false on a failure or after 60 s.
  bool waitFor(int64_t start, int64_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    target_ = start + count;
    const bool done =
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return acknowledged_ >= target_ || failed_ > 0; });
    return done && failed_ == 0;
  }
  // Starts a batch: returns the count so far, and notes when the next acknowledgement comes.
  int64_t startBatch() {
    std::lock_guard<std::mutex> lock(mu_);
    batchStart_ = acknowledged_;
    return acknowledged_;
  }
  Clock::time_point firstAcknowledgement() {
    std::lock_guard<std::mutex> lock(mu_);
    return firstAck_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int64_t acknowledged_ = 0;
  int64_t failed_ = 0;
  int64_t target_ = INT64_MAX;
  int64_t batchStart_ = -1;
  Clock::time_point firstAck_;
};

// The real session, with every publish's completion counted on its way back.
class CountingSession final : public MqttSession {
 public:
  CountingSession(std::unique_ptr<MqttSession> inner, AcknowledgementCounter& counter)
      : inner_(std::move(inner)), counter_(counter) {}
  void setDelegate(MqttSessionDelegate delegate) override { inner_->setDelegate(std::move(delegate)); }
  Result connect(const std::string& host, uint16_t port, MqttCompletion done) override {
    return inner_->connect(host, port, std::move(done));
  }
  Result subscribe(std::vector<MqttSubscription> subscriptions, MqttCompletion done) override {
    return inner_->subscribe(std::move(subscriptions), std::move(done));
  }
  Result publish(const std::string& topic, std::string payload, MqttCompletion done) override {
    return inner_->publish(topic, std::move(payload),
                           [this, done = std::move(done)](const std::optional<MqttError>& error) {
                             counter_.acknowledged(!error);
                             if (done) {
                               done(error);
                             }
                           });
  }
  Result unsubscribe(std::vector<std::string> topics, MqttCompletion done) override {
    return inner_->unsubscribe(std::move(topics), std::move(done));
  }
  Result disconnect() override { return inner_->disconnect(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<MqttSession> inner_;
  AcknowledgementCounter& counter_;
};

// A request of a video call: a fresh request id each, the call's session id for all.
Json::Value requestParameters() {
  static const std::string callSessionId = RTCTool::createUUID();
  Json::Value parameters(Json::objectValue);
  parameters["msgType"] = "cs_rtc_mode";
  parameters["requestId"] = RTCTool::createUUID();
  parameters["topic"] = "vexo_biz";
  parameters["response"] = false;
  parameters["uuid"] = callSessionId;
  parameters["mode"] = "video";
  return parameters;
}

// The signaling tool connected to the broker; sends batches of requests from the main queue.
class ToolSide {
 public:
  ToolSide(const TlsBroker& broker) {
    Json::Value fields(Json::objectValue);
    fields["tokenData"] = std::string(64, 'T');
    fields["clientId"] = "bench-client";
    fields["serverId"] = "bench-server";
    fields["host"] = "127.0.0.1";
    fields["sdkClientPort"] = broker.port();
    fields["conferenceTopic"] = "conf";
    fields["dataTopic"] = "data";
    token_ = std::make_shared<NVToken>(fields);
    host_->update([this](FakeRtcToolHost::State& state) { state.token = token_; });
    setServiceSettings(ServiceSettings{broker.caFile(), false});
    delegate_->mediaTransportEventState = [this](int64_t state) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        state_ = state;
      }
      changed_.notify_all();
    };
    syncOnMain([&] {
      tool_ = RTCTool::create();
      tool_->setHost(host_);
      tool_->setDelegate(delegate_);
      tool_->setSessionFactory([this](const MqttSessionConfig& config) -> std::unique_ptr<MqttSession> {
        return std::make_unique<CountingSession>(MosquittoSession::factory()(config), counter_);
      });
      tool_->initTransportWithParam_sessionId(*RTCTool::transportConnectParameter(token_.get()), "bench");
    });
    std::unique_lock<std::mutex> lock(mu_);
    ready_ =
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return state_ == VEXOTransport::kStateRegistered; });
  }
  ~ToolSide() {
    syncOnMain([&] {
      tool_->disconnectTransport();
      tool_->releaseTransport();
      tool_.reset();
    });
  }

  bool ready() const { return ready_; }

  // The wire text and topic of one request, for the bare side to send the same bytes.
  std::string sampleWireText() const {
    return VEXOTransport::dicToJSONString(
               tool_->composeSignalingWithToken_withParameterDic(token_.get(), requestParameters()))
        .value_or("");
  }

  // Wall seconds to send count requests and have each acknowledged (negative on a failure), and the main queue's
  // CPU seconds meanwhile.
  BatchTimes sendBatch(int count) {
    const int64_t start = counter_.startBatch();
    double cpuBefore = 0;
    syncOnMain([&] { cpuBefore = threadCpuSeconds(); });
    const auto begin = Clock::now();
    mainQueue().async([this, count] {
      for (int i = 0; i < count; ++i) {
        tool_->transportSendMsg_to(tool_->composeSignalingWithToken_withParameterDic(token_.get(), requestParameters()),
                                   "bench-server");
      }
    });
    const bool done = counter_.waitFor(start, count);
    BatchTimes times;
    times.seconds = done ? std::chrono::duration<double>(Clock::now() - begin).count() : -1.0;
    times.firstAckSeconds = std::chrono::duration<double>(counter_.firstAcknowledgement() - begin).count();
    syncOnMain([&] { times.cpuSeconds = threadCpuSeconds() - cpuBefore; });
    // Answered by nobody: forgotten before the 2 s resend would send them again.
    syncOnMain([&] { tool_->clearAllSendedSignalings(); });
    return times;
  }

 private:
  AcknowledgementCounter counter_;
  std::shared_ptr<NVToken> token_;
  std::shared_ptr<FakeRtcToolHost> host_ = std::make_shared<FakeRtcToolHost>();
  std::shared_ptr<RTCToolDelegate> delegate_ = std::make_shared<RTCToolDelegate>();
  std::shared_ptr<RTCTool> tool_;
  std::mutex mu_;
  std::condition_variable changed_;
  int64_t state_ = 0;
  bool ready_ = false;
};

// Bare libmosquitto on the calling thread: its own network loop, the same CA, TLS settings, topic and bytes.
class BareSide {
 public:
  BareSide(const TlsBroker& broker) {
    mosquitto_lib_init();
    client_ = mosquitto_new("bench-bare", true, this);
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Without Nagle's delay, as the library's session sends.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_tls_set(client_, broker.caFile().c_str(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_tls_opts_set(client_, SSL_VERIFY_PEER, nullptr, nullptr);
    mosquitto_publish_callback_set(client_, [](mosquitto*, void* self, int) {
      auto* side = static_cast<BareSide*>(self);
      if (side->acknowledged_++ == side->batchStart_) {
        side->firstAck_ = Clock::now();
      }
    });
    mosquitto_connect_callback_set(
        client_, [](mosquitto*, void* self, int rc) { static_cast<BareSide*>(self)->connected_ = rc == 0 ? 1 : -1; });
    if (mosquitto_connect(client_, "127.0.0.1", broker.port(), 6000) != MOSQ_ERR_SUCCESS) {
      connected_ = -1;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (connected_ == 0 && Clock::now() < deadline) {
      mosquitto_loop(client_, 100, 1);
    }
  }
  ~BareSide() {
    mosquitto_disconnect(client_);
    mosquitto_destroy(client_);
  }

  bool ready() const { return connected_ == 1; }

  BatchTimes sendBatch(int count, const std::string& topic, const std::string& payload) {
    const int64_t start = batchStart_ = acknowledged_;
    const double cpuBefore = threadCpuSeconds();
    const auto begin = Clock::now();
    for (int i = 0; i < count; ++i) {
      if (mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                            false) != MOSQ_ERR_SUCCESS) {
        return {};
      }
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (acknowledged_ < start + count && Clock::now() < deadline) {
      if (mosquitto_loop(client_, 100, 1) != MOSQ_ERR_SUCCESS) {
        return {};
      }
    }
    if (acknowledged_ < start + count) {
      return {};
    }
    return {std::chrono::duration<double>(Clock::now() - begin).count(), threadCpuSeconds() - cpuBefore,
            std::chrono::duration<double>(firstAck_ - begin).count()};
  }

 private:
  mosquitto* client_ = nullptr;
  int connected_ = 0;
  int64_t acknowledged_ = 0;
  int64_t batchStart_ = -1;
  Clock::time_point firstAck_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  auto broker = TlsBroker::start();
  if (!broker.ok()) {
    std::fprintf(stderr, "cannot start the broker: %s\n", broker.result().message().c_str());
    return 1;
  }
  ToolSide tool(**broker);
  BareSide bare(**broker);
  if (!tool.ready() || !bare.ready()) {
    std::fprintf(stderr, "cannot connect to the broker\n");
    return 1;
  }
  const std::string payload = tool.sampleWireText();
  const std::string topic = "conf/p2p/bench-server";
  // The bare side works on the main queue's thread too.
  auto bareBatch = [&] {
    BatchTimes times;
    syncOnMain([&] { times = bare.sendBatch(count, topic, payload); });
    return times;
  };
  // One round of each to warm up (TLS session, allocator, caches).
  tool.sendBatch(count);
  bareBatch();

  std::vector<double> toolSeconds;
  std::vector<double> bareSeconds;
  std::vector<double> toolCpu;
  std::vector<double> bareCpu;
  std::vector<double> toolFirstAck;
  std::vector<double> bareFirstAck;
  for (int round = 0; round < rounds; ++round) {
    const BatchTimes t = tool.sendBatch(count);
    const BatchTimes b = bareBatch();
    if (t.seconds < 0 || b.seconds < 0) {
      std::fprintf(stderr, "a batch was not acknowledged\n");
      return 1;
    }
    toolSeconds.push_back(t.seconds);
    bareSeconds.push_back(b.seconds);
    toolCpu.push_back(t.cpuSeconds);
    bareCpu.push_back(b.cpuSeconds);
    toolFirstAck.push_back(t.firstAckSeconds);
    bareFirstAck.push_back(b.firstAckSeconds);
  }
  const double toolRate = count / median(toolSeconds);
  const double bareRate = count / median(bareSeconds);
  std::printf("requests of %zu bytes, QoS 1 over TLS on loopback, %d per batch, median of %d rounds\n", payload.size(),
              count, rounds);
  std::printf("signaling tool send path : %10.0f requests/s %8.1f us CPU each (main queue)\n", toolRate,
              median(toolCpu) / count * 1e6);
  std::printf("bare libmosquitto        : %10.0f requests/s %8.1f us CPU each\n", bareRate,
              median(bareCpu) / count * 1e6);
  // The session reads acknowledgements while the main queue hands over the batch, but their completions run on the
  // main queue once that task ends; the bare side's callback runs as it reads.
  std::printf(
      "first acknowledgement reported after: tool %.2f ms (once the task that hands over the batch ends), "
      "bare %.2f ms\n",
      median(toolFirstAck) * 1e3, median(bareFirstAck) * 1e3);
  std::printf("ratio (time, tool / bare):    %7.2f x (aim: at most 1.50 x); CPU %.2f x\n", bareRate / toolRate,
              median(toolCpu) / median(bareCpu));
  return 0;
}
