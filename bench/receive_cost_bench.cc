// What one hostile received message costs a signed-in façade, beside what a 1 MiB custom message push costs it in
// the same run: the time of the work it makes on the test thread (under mock time the main queue and the pool both
// run there: receive filters and stores, log lines, the service's handlers, the engine kit and native engine with the
// engine's message) and the growth of the process's peak resident memory while it runs. The road is the receive
// fuzz target's: a fake broker session hands each payload to the real transport, signaling tool, façade, engine kit
// and engine. Cases, each within the 1 MiB a broker payload may hold:
// - an engine message in "mediaSignal" of a few KB that inflates to 4 MB of [0,0,...];
// - 340k empty objects in lists that nothing reads ("otherCalleeInfos", "iceServer") of a "called" notice;
// - a "joinChannel" of 60k room members, and an active-speaker event in the room it leaves;
// - 100 "peerJoinedChannel" of 0.9 MB, each announcing a new peer (time per message; peak and kept memory of all);
// - a configuration answer of 0.8 MB nested 600 deep, from the gateway's answer to the text that uploads its
//   monitoring record (on the gateway's thread in a running host, on the test thread here).
// Aim: each case at most 10 x the push's time and at most 64 MiB of peak growth. Rounds alternate the push and the
// cases; each round signs in afresh and signs out at its end; the medians are printed.
// Usage: receive_cost_bench [rounds, default 5]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/receive_cost_cases.h"
#include "bridge/VEXOEngineKit.h"
#include "monitor/MonitorServiceCore.h"
#include "monitor/NMOUtil.h"
#include "monitor/PLXMonitorUserInfo.h"
#include "monitor/PLXUploadInfoBuilder.h"
#include "platform/json_text.h"
#include "service/config_answer.h"
#include "signaling/ServiceMonitor.h"
#include "testing/resident_memory.h"
#include "testing/service/signed_in_facade.h"

namespace {

using namespace doridoraz;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kAnnouncedPeers = 100;

// A memory figure of the process in bytes; 0 when it cannot be read.
uint64_t bytesOrZero(const Expected<uint64_t>& figure) { return figure.ok() ? *figure : 0; }

// The growth of the process's peak resident memory from its settled size before work to the peak while work ran:
// freed memory goes back to the system first, then the kernel's high-water mark starts again from the present size.
class PeakGrowth {
 public:
  PeakGrowth() {
    malloc_trim(0);
    (void)resetPeakResidentMemory();
    base_ = bytesOrZero(readResidentMemoryBytes());
  }
  double peakMiB() const { return static_cast<double>(bytesOrZero(readPeakResidentMemoryBytes()) - base_) / kMiB; }
  // What stays once freed memory has gone back to the system.
  double keptMiB() const {
    malloc_trim(0);
    return std::max(0.0, static_cast<double>(bytesOrZero(readResidentMemoryBytes())) - static_cast<double>(base_)) /
           kMiB;
  }

 private:
  uint64_t base_ = 0;
};

struct Cost {
  double seconds = 0;
  double peakMiB = 0;
  double keptMiB = 0;
};

// The time, peak and kept memory of work.
Cost measure(const std::function<void()>& work) {
  const PeakGrowth memory;
  const Clock::time_point start = Clock::now();
  work();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {seconds, memory.peakMiB(), memory.keptMiB()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Files the configuration record as monitoring does, then writes the text that uploads it: the record built and
// stored as its text, read back and written, indented, in the upload's list. Other records are dropped.
class ConfigRecordUploader final : public QuietServiceMonitor {
 public:
  static constexpr int64_t kConfigRecordType = 8;

  bool monitorWithType_userInfo_securityInfo(int64_t type, std::shared_ptr<PLXMonitorUserInfo> userInfo,
                                             std::shared_ptr<PLXMonitorSecurityInfo>) override {
    if (type != kConfigRecordType) {
      return true;
    }
    const Json::Value record = PLXUploadInfoBuilder::buildMonitorWithAction_uploadInfo_securityInfo_apiLevel(
        std::string("sdk.config"), userInfo.get(), nullptr, PLXNumber(1));
    const std::optional<Json::Value> stored = NMOUtil::jsonToDict(NMOUtil::recordContent(record).value_or(""));
    Json::Value upload(Json::objectValue);
    upload["uploadMonitorDTOList"].append(stored.value_or(Json::Value()));
    uploadTextBytes = monitorServiceCore()->jsonStringWithDictionary(upload).value_or("").size();
    return true;
  }

  size_t uploadTextBytes = 0;
};

// One line of the report: a case's medians beside the push's.
struct Row {
  explicit Row(std::string rowName) : name(std::move(rowName)) {}

  std::string name;
  std::vector<double> seconds;
  std::vector<double> peakMiB;
  std::vector<double> keptMiB;

  void add(const Cost& cost, double perMessage = 1.0) {
    seconds.push_back(cost.seconds / perMessage);
    peakMiB.push_back(cost.peakMiB);
    keptMiB.push_back(cost.keptMiB);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto configUploader = std::make_shared<ConfigRecordUploader>();
  SignedInFacade facade(configUploader);
  ReceiveCostCases cases;

  Row push{"1 MiB custom message push (anchor)"};
  Row inflating{"\"mediaSignal\" inflating to 4 MB"};
  Row otherCallees{"340k empty \"otherCalleeInfos\""};
  Row iceServers{"340k empty \"iceServer\""};
  Row join{"\"joinChannel\" of 60k members"};
  Row speakers{"active speakers among 60k members"};
  Row announced{"\"peerJoinedChannel\" of 0.9 MB, each of 100"};
  Row config{"configuration answer 600 deep, to its upload"};
  size_t uploadTextBytes = 0;

  for (int round = 0; round < rounds; ++round) {
    if (!facade.signIn()) {
      std::fprintf(stderr, "the service did not become available\n");
      return 1;
    }
    // Each payload is written before its message is timed.
    const auto timeReceive = [&](Row& row, const std::string& payload, const char* topic) {
      row.add(measure([&] { facade.receive(payload, topic); }));
    };
    timeReceive(push, cases.customMessagePush(), "data");
    if (facade.pushesReceived() != static_cast<size_t>(round + 1)) {
      std::fprintf(stderr, "the push did not reach the host\n");
      return 1;
    }
    timeReceive(inflating, cases.inflatingEngineMessage(), "conf");
    timeReceive(otherCallees, cases.emptyObjectsIn("otherCalleeInfos"), "conf");
    timeReceive(iceServers, cases.emptyObjectsIn("iceServer"), "conf");
    if (!facade.facade().createAudioRoomWithRoomId_withExtendString("room-1", "")) {
      std::fprintf(stderr, "no room was made\n");
      return 1;
    }
    timeReceive(join, cases.roomMembers(), "conf");
    speakers.add(measure([&, ids = cases.lastMemberIds()] {
      facade.facade().vexoEngineKit()->onActiveSpeakerDetected(ids);
      facade.env().runUntilIdle();
    }));
    announced.add(measure([&] {
                    for (int peer = 0; peer < kAnnouncedPeers; ++peer) {
                      facade.receive(cases.announcedPeer(peer), "conf");
                    }
                  }),
                  kAnnouncedPeers);
    config.add(measure([&] { applyConfigAnswer(true, std::string("success"), cases.deepConfigData(), "alice"); }));
    uploadTextBytes = configUploader->uploadTextBytes;
    facade.signOut();
  }

  const double anchor = median(push.seconds);
  std::printf("One received message, medians of %d rounds (time beside the push's; aim <= 10 x, peak <= 64 MiB)\n",
              rounds);
  std::printf("  %-48s %10s %10s %12s\n", "case", "time", "peak", "kept");
  std::printf("  %-48s %9.2fx %7.1f MiB %9.1f MiB\n", push.name.c_str(), 1.0, median(push.peakMiB),
              median(push.keptMiB));
  for (const Row* row : {&inflating, &otherCallees, &iceServers, &join, &speakers, &announced, &config}) {
    const double ratio = median(row->seconds) / anchor;
    const double peak = median(row->peakMiB);
    std::printf("  %-48s %9.2fx %7.1f MiB %9.1f MiB%s\n", row->name.c_str(), ratio, peak, median(row->keptMiB),
                ratio <= 10.0 && peak <= 64.0 ? "" : "   above the aim");
  }
  const size_t configBytes = compactJsonText(*cases.deepConfigData()).value_or("").size();
  std::printf("  the configuration record's upload text: %.3f x the answer's data as compact text\n",
              static_cast<double>(uploadTextBytes) / static_cast<double>(configBytes));
  return 0;
}
