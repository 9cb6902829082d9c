// Hosts run again and again on one data root, each run signing in, calling and ending, against the service
// emulator's monitoring gateway double answering at once or late: every monitoring record reaches the gateway once
// across the runs, because each run ends normally and the exit waits for the upload on its way. The example host and
// the tiny host, each a process of its own.

#include <stdlib.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/safe_json.h"
#include "examples/example_host_test_fixture.h"
#include "monitor/NMOCacheManager.h"
#include "platform/json_text.h"
#include "testing/local_gateway.h"
#include "testing/service_emulator/emulator_gateway.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Runs of one host on one data root: several, since the end of a run races its upload.
constexpr int kRuns = 6;

struct GatewayCase {
  const char* name;
  Duration answerDelay;  // how long the gateway takes to answer an upload
};

void PrintTo(const GatewayCase& c, std::ostream* os) { *os << c.name; }

// A record as the gateway and the cache both hold it: its compact JSON text, without the device id that an upload
// adds to a record made while the id could not be read.
std::string recordKey(Json::Value record) {
  if (record.isObject() && record["c"].isObject()) {
    record["c"].removeMember("uniqueId");
  }
  return compactJsonText(record).value_or("");
}

class ExampleHostExitUploadTest : public ExampleHostTest, public ::testing::WithParamInterface<GatewayCase> {
 protected:
  void SetUp() override {
    LocalGatewayOptions gateway;
    gateway.uploadAnswerDelay = GetParam().answerDelay;
    ServiceEmulatorOptions options;
    options.makeGateway = localGatewayForEmulator(gateway, [this](LocalGateway& started) { gateway_ = &started; });
    startEmulator(options);
    ASSERT_NE(nullptr, gateway_);
  }

  // Bob, signed in for the whole test, answers a call from caller and hangs up once it is connected.
  void answerAndHangUp(ChildProgram& bob, const std::string& caller) {
    ASSERT_TRUE(awaitLine(bob, "onReceivingCall " + caller));
    bob.write("answer");
    ASSERT_TRUE(awaitLine(bob, "onCallConnected"));
    bob.write("hangup");
    ASSERT_TRUE(awaitLine(bob, "onCallStopped"));
  }

  // Every monitoring record reached the gateway once, and none of those is still cached under a data root in
  // folders, where a later run would send it again.
  void expectEachRecordReceivedOnce(const std::vector<std::string>& folders) {
    const std::vector<Json::Value> records = gateway_->monitorRecords();
    ASSERT_LT(records.size(), LocalGateway::kRecordsKept) << "the gateway dropped records";
    std::map<std::string, int> received;
    for (const Json::Value& record : records) {
      ++received[recordKey(record)];
    }
    ASSERT_FALSE(received.empty());
    for (const auto& [record, count] : received) {
      EXPECT_EQ(1, count) << record;
    }
    for (const std::string& folder : folders) {
      for (const std::string& cached : cachedRecords(folder)) {
        EXPECT_EQ(0u, received.count(cached)) << folder << " still holds " << cached;
      }
    }
  }

  // Lives as long as the emulator.
  LocalGateway* gateway_ = nullptr;

 private:
  // The monitoring records cached in every "Documents" folder under folder, for a later run to send.
  static std::vector<std::string> cachedRecords(const std::string& folder) {
    std::vector<std::string> keys;
    size_t caches = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_directory() || entry.path().filename() != "Documents") {
        continue;
      }
      ++caches;
      auto cache = NMOCacheManager::create(entry.path().string(), "DoridoRAZ");
      for (const NMOMonitorRecord& record : cache->getMonitorRecordsWithStartId_count(0, 10000)) {
        Json::Value content;
        EXPECT_TRUE(parseJsonObject(record.content, content)) << record.content;
        keys.push_back(recordKey(content));
      }
    }
    EXPECT_EQ(1u, caches) << folder;
    return keys;
  }
};

TEST_P(ExampleHostExitUploadTest, EachRecordOfTheExampleHostReachesTheGatewayOnceOverRunsThatSignOutAndEnd) {
  auto bob = startHost("bob");
  for (int run = 0; run < kRuns && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto alice = launchHost("alice");
    ASSERT_EQ("onServiceAvailable", alice->line()) << seenLines(*alice);
    alice->write("call bob");
    if (run % 2 == 0) {
      // Alice ends right as the call's records go up, and the sign-out's go up as the process ends.
      answerAndHangUp(*bob, "alice");
      ASSERT_TRUE(awaitLine(*alice, "onCallStopped"));
      alice->write("quit");
      EXPECT_EQ(0, alice->stop(0)) << seenLines(*alice);
    } else {
      // Alice signs out during the call and ends: the call's records and the sign-out's go up as the process ends.
      ASSERT_TRUE(awaitLine(*bob, "onReceivingCall alice"));
      bob->write("answer");
      ASSERT_TRUE(awaitLine(*alice, "onCallAnswered"));
      ASSERT_TRUE(awaitLine(*bob, "onCallConnected"));
      alice->write("quit");
      EXPECT_EQ(0, alice->stop(0)) << seenLines(*alice);
      bob->write("hangup");
      ASSERT_TRUE(awaitLine(*bob, "onCallStopped"));
    }
  }
  bob->write("quit");
  EXPECT_EQ(0, bob->stop(0)) << seenLines(*bob);
  expectEachRecordReceivedOnce({dir_.file("alice"), dir_.file("bob")});
}

// The tiny host keeps its files in its default data root, under the home given to it.
TEST_P(ExampleHostExitUploadTest, EachRecordOfTheTinyHostReachesTheGatewayOnceOverRunsThatSignOutAndEnd) {
  const std::string home = dir_.file("carol-home");
  ASSERT_EQ(0, ::setenv("XDG_DATA_HOME", home.c_str(), 1));
  const std::string tokenFile = dir_.file("carol.token");
  auto bob = startHost("bob");
  for (int run = 0; run < kRuns && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Expected<Json::Value> token = emulator_->issueToken("carol");
    ASSERT_TRUE(token.ok()) << token.result().message();
    ASSERT_TRUE(writeFileAtomically(tokenFile, compactJsonText(*token).value_or("")).ok());
    // It calls bob, who answers and hangs up; it tells bob that it heard the end, signs out and ends.
    ChildProgram carol(
        buildProgramPath("examples/tiny_host/doridoraz-tiny-host"),
        {"--user", "carol", "--settings-file", settingsFile_, "--token-file", tokenFile, "--call", "bob"});
    answerAndHangUp(*bob, "carol");
    ASSERT_TRUE(awaitLine(*bob, "onCustomMessageReceived"));
    EXPECT_EQ(0, carol.stop(0)) << seenLines(carol);
  }
  bob->write("quit");
  EXPECT_EQ(0, bob->stop(0)) << seenLines(*bob);
  expectEachRecordReceivedOnce({home, dir_.file("bob")});
}

INSTANTIATE_TEST_SUITE_P(Gateways, ExampleHostExitUploadTest,
                         ::testing::Values(GatewayCase{"AnswersAtOnce", 0ms}, GatewayCase{"AnswersLate", 800ms}),
                         [](const ::testing::TestParamInfo<GatewayCase>& param) { return param.param.name; });

}  // namespace
}  // namespace doridoraz
