/*
 * Checks the relay functions that carry the engine's quality records, network-type questions and
 * log lines to the kit through whichever manager is current. The fixture hooks the kit's
 * monitor-commit call so that each committed record is parsed as a JSON object and stored under a
 * mutex. commits() hands back a copy taken under that same lock. Further tests compare the
 * hand-written record text with the JSON writer's output, follow the platform hooks, and run
 * relays on other threads while a manager is made and deleted.
 */
#include "bridge/VexoManagerRelay.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/VexoEngineHooks.h"
#include "bridge/VexoManager.h"
#include "engine/safe_json.h"
#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"
#include "testing/bridge/VexoManager_test_support.h"
#include "testing/mock_time.h"

namespace doridoraz {
namespace {

using managertest::ManagerHarness;

// What the kit received through onVexoAppMonitorcommit_monitorPoint_arg.
struct Commit {
  std::string page;
  std::string point;
  // Starts null and is filled by parseJsonObject from the committed text.
  Json::Value record;
};

class VexoManagerRelayTest : public testing::Test {
 protected:
  VexoManagerRelayTest() {
    // Installed after harness_ is built, so every commit the manager makes during a test lands in
    // commits_.
    harness_.kit.delegate->onVexoAppMonitorcommit_monitorPoint_arg =
        [this](const std::string& page, const std::string& point, const std::string& arg) {
          Commit commit{page, point, Json::Value()};
          // EXPECT rather than ASSERT, so a text that does not parse fails the test but is still
          // stored and counted. The raw text is printed with the failure.
          EXPECT_TRUE(parseJsonObject(arg, commit.record)) << arg;
          std::lock_guard<std::mutex> lock(mu_);
          commits_.push_back(commit);
        };
  }

  // Returns a copy made under the lock, so a test can inspect records while the kit may still be
  // appending from another thread.
  std::vector<Commit> commits() {
    std::lock_guard<std::mutex> lock(mu_);
    return commits_;
  }

  // Declared first, so it is built before harness_ and destroyed after it (members are destroyed
  // in reverse order). Record times in these tests equal ManualClock::kDefaultStartMs.
  MockTimeEnvironment time_;
  // Written by the kit's members on any thread; made before the harness, so that they outlive the manager.
  std::mutex mu_;
  std::vector<Commit> commits_;
  // Filled only by the log test's kit hook, under mu_.
  std::vector<std::string> logLines_;
  ManagerHarness harness_;
};

TEST_F(VexoManagerRelayTest, FilesAnApiRecordAsOneJsonObjectOfTexts) {
  // One API record becomes one commit to a fixed page and point, with every value, the time
  // included, stored as a JSON string.
  sendVexoAPIQEData("user-1", "device-1", "c1", "VEXOEngineKit joinChannel");
  const auto commits = this->commits();
  ASSERT_EQ(1u, commits.size());
  EXPECT_EQ("WBMarandel_MVSimpleSession", commits[0].page);
  EXPECT_EQ("VexoInfo", commits[0].point);
  Json::Value expected(Json::objectValue);
  expected["uid"] = "user-1";
  expected["did"] = "device-1";
  expected["cid"] = "c1";
  expected["mtp"] = "api";
  expected["prm"] = "VEXOEngineKit joinChannel";
  expected["time"] = std::to_string(ManualClock::kDefaultStartMs);
  EXPECT_EQ(expected, commits[0].record);
}

TEST_F(VexoManagerRelayTest, FilesAPushChannelRecordWithItsFlagAndNoText) {
  sendVexoHuboQEData("user-1", "device-1", "c1", false);
  sendVexoHuboQEData("user-1", "device-1", "c1", true);
  const auto commits = this->commits();
  ASSERT_EQ(2u, commits.size());
  EXPECT_EQ("0", commits[0].record["issd"].asString());
  EXPECT_EQ("1", commits[1].record["issd"].asString());
  EXPECT_FALSE(commits[0].record.isMember("prm"));
  // JsonCpp lists object members in sorted order, so this exact list proves the push-channel
  // record has these six keys and no others.
  EXPECT_EQ((std::vector<std::string>{"cid", "did", "issd", "mtp", "time", "uid"}), commits[0].record.getMemberNames());
}

TEST_F(VexoManagerRelayTest, FilesEveryValueEvenWhenOneIsNotUtf8) {
  // An empty record still commits, as an empty object, and the call returns 0 just like the
  // non-empty one.
  EXPECT_EQ(0, VexoSendQeData({}));
  EXPECT_EQ(0, VexoSendQeData({{"pid", "u1"}, {"bad", std::string("\xC3\x28", 2)}, {"cost", "35"}, {"名", "值"}}));
  const auto commits = this->commits();
  ASSERT_EQ(2u, commits.size());
  EXPECT_EQ(Json::Value(Json::objectValue), commits[0].record);
  EXPECT_EQ("u1", commits[1].record["pid"].asString());
  // The value that is not UTF-8 arrives as an empty string, while its neighbours, including the
  // non-ASCII pair, arrive intact.
  EXPECT_EQ("", commits[1].record["bad"].asString());
  EXPECT_EQ("35", commits[1].record["cost"].asString());
  EXPECT_EQ("值", commits[1].record["名"].asString());
}

// The record's text is written by hand for speed; it must read byte for byte as the JSON writer would write it.
TEST(VexoManagerRelayRecordTextTest, WritesTheRecordAsTheJsonWriterWould) {
  // Every control byte from 0x01 to 0x1F, each of which a JSON writer must escape.
  std::string controls;
  for (int c = 1; c < 0x20; ++c) {
    controls.push_back(static_cast<char>(c));
  }
  const VexoQeRecord records[] = {
      {},
      {{"uid", "user-1"}, {"mtp", "api"}, {"prm", "VEXOEngineKit joinChannel"}, {"time", "1700000000000"}},
      {{"quote", "a\"b"}, {"backslash", "c:\\d"}, {"slash", "e/f"}, {"controls", controls}, {"del", "\x7f"}},
      {{"名", "值"}, {"emoji", "\xF0\x9F\x98\x80"}, {"bad", std::string("\xC3\x28", 2)}},
      {{std::string("\xFF", 1), "x"}, {"a", "b"}, {std::string("\xFE", 1), "y"}},
  };
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  for (const VexoQeRecord& record : records) {
    Json::Value object(Json::objectValue);
    for (const auto& [key, value] : record) {
      // Keys and values pass through vexoKitText, as on the kit path. If two keys end up as the
      // same text, the reference object keeps the later value, so the hand-written text must do
      // the same. JsonCpp also orders members by key.
      object[vexoKitText(key)] = vexoKitText(value);
    }
    EXPECT_EQ(Json::writeString(builder, object), vexoQeRecordText(record));
  }
}

TEST_F(VexoManagerRelayTest, TheEnginesRecordsReachTheKitThroughTheInstalledHooks) {
  // These calls go through VexoPlatform, so they reach the kit only through the hooks the bridge
  // installed.
  VexoPlatform::sendVexoAPIQEData("u", "d", "c", "VexoNativeEngineImpl joinChannel");
  VexoPlatform::VexoSendQeData({{"mtp", "ice"}, {"val", "1"}});
  const auto commits = this->commits();
  ASSERT_EQ(2u, commits.size());
  EXPECT_EQ("VexoNativeEngineImpl joinChannel", commits[0].record["prm"].asString());
  EXPECT_EQ("ice", commits[1].record["mtp"].asString());
}

TEST_F(VexoManagerRelayTest, AsksTheKitForTheNetworkType) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>()> answer;
    std::string expected;
  };
  // A returned text passes through, an empty optional becomes an empty string, and a missing
  // answer function becomes "error".
  const std::vector<Case> cases = {
      {"answer", [] { return std::optional<std::string>("4G"); }, "4G"},
      {"absent answer", [] { return std::nullopt; }, ""},
      {"not implemented", nullptr, "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness_.kit.delegate->onGetNetworkType = c.answer;
    EXPECT_EQ(c.expected, VexoManagerGetNetworkType());
    // The platform entry point must give the same answer as the bridge function.
    EXPECT_EQ(c.expected, VexoPlatform::vexoGetNetworkType());
  }
  // With no kit callback set at all, the answer is "error" as well.
  harness_.kit.protocol->setCallback({});
  EXPECT_EQ("error", VexoManagerGetNetworkType());
}

TEST_F(VexoManagerRelayTest, HandsEngineLogLinesToTheKitWithTheirLevel) {
  harness_.kit.delegate->onVexoLog_logInfo = [this](int32_t level, const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    logLines_.push_back(std::to_string(level) + " " + line);
  };
  // The kit is expected to receive the level as 40000 and a line that carries the level name, a
  // tag and a trailing newline.
  vexoLog(kVlogError, "relay check %d", 7);
  // Held while searching, because the hook writes logLines_ under this same mutex.
  std::lock_guard<std::mutex> lock(mu_);
  const auto found = std::find_if(logLines_.begin(), logLines_.end(), [](const std::string& line) {
    return line.find("relay check 7") != std::string::npos;
  });
  ASSERT_NE(logLines_.end(), found);
  // rfind at position 0 can only match at the start, so this checks that the line begins with the
  // level.
  EXPECT_EQ(0u, found->rfind("40000 ", 0));
  EXPECT_NE(std::string::npos, found->find("ERROR: [VEXO] relay check 7\n"));
}

TEST(VexoManagerRelayNoManagerTest, DropsRecordsAndAnswersErrorWithoutAManager) {
  // Without a fixture no manager exists, so each relay must return quietly instead of reaching a
  // kit.
  EXPECT_EQ(nullptr, VexoManager::current());
  EXPECT_EQ("error", VexoManagerGetNetworkType());
  EXPECT_EQ(0, VexoSendQeData({{"a", "b"}}));
  // Must return with no listener; the test passes if nothing crashes.
  on_vexo_log_callback(40000, "nobody listens");
}

// Relays run on any thread; the manager is made and deleted meanwhile. None may touch a deleted manager (the
// sanitizer build turns such a touch into a failure).
TEST(VexoManagerRelayNoManagerTest, RelaysOnOtherThreadsNeverMeetADeletedManager) {
  managertest::RecordingKit kit;
  std::atomic<int> commits{0};
  kit.delegate->onVexoAppMonitorcommit_monitorPoint_arg = [&](const std::string&, const std::string&,
                                                              const std::string&) { ++commits; };
  kit.delegate->onVexoLog_logInfo = [](int32_t, const std::string&) {};
  VexoSetConsoleLogSwitch(false);
  // Relays go through the engine hooks, which must cope with there being no manager between
  // rounds.
  installVexoEngineHooks();
  std::atomic<bool> stop{false};
  std::vector<std::thread> relays;
  for (int i = 0; i < 3; ++i) {
    relays.emplace_back([&] {
      while (!stop.load()) {
        sendVexoAPIQEData("u", "d", "c", "p");
        on_vexo_log_callback(40000, "line");
        VexoManagerGetNetworkType();
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    VexoManager_getInstance({"u", "k", "norvel", "d"}, kit.protocol);
    // Sent while this round's manager surely exists, so each round commits at least one record; 50
    // rounds give the lower bound checked below.
    sendVexoAPIQEData("u", "d", "c", "made");
    VexoManager_deleteInstance();
  }
  // Set before joining, so every relay loop ends after its current iteration.
  stop.store(true);
  for (std::thread& relay : relays) {
    relay.join();
  }
  EXPECT_GE(commits.load(), 50);
}

}  // namespace
}  // namespace doridoraz
