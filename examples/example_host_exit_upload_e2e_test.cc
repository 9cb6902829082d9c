// Hosts run again and again on one data root, each run signing in, calling and ending, against the service
// emulator's monitoring gateway double answering at once or late: every monitoring record reaches the gateway once
// across the runs, because each run ends normally and the exit waits for the upload on its way. The example host and
// the tiny host, each a process of its own.
//
// Two records may be alike to the byte (an answered call routes its audio twice in one millisecond), so a record's
// content does not tell it apart from another. The test counts instead how often each content was made: before the
// first run it makes each root's monitoring cache itself, with a table that a trigger fills with every monitoring
// record the hosts then store. At the end each content was made as often as it reached the gateway and is still
// cached together. Log records go up only when the gateway asks for them, which this one never does.

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/safe_json.h"
#include "examples/example_host_test_fixture.h"
#include "monitor/NMOCacheManager.h"
#include "monitor/NMOMonitorRecordDao.h"
#include "platform/data_root.h"
#include "platform/json_text.h"
#include "platform/sqlite_database.h"
#include "testing/local_gateway.h"
#include "testing/service_emulator/emulator_gateway.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Runs of one host on one data root: several, since the end of a run races its upload.
constexpr int kUploadRuns = 6;
// The cache's name prefix in the library's hosts.
constexpr char kCachePrefix[] = "DoridoRAZ";
// The table of the monitoring records made, which only the test's trigger writes.
constexpr char kMadeTable[] = "made_by_the_hosts";
// The tiny host's bundle id (its Info.plist), which names its default data root.
constexpr char kTinyHostBundleId[] = "com.example.tiny-host";
// How long one gateway request of a host may take: long, so that no upload goes without its answer on a loaded
// machine.
constexpr std::chrono::milliseconds kHostsGatewayTimeout = 60s;
// How long the last run on a root may take to send what the runs left: generous, for a loaded machine.
constexpr auto kDrainDeadline = 120s;
// How long the gateway may go without a request while records wait before the last run is brought to the foreground
// again, which uploads them: its sign-in's upload does nothing when it comes before the gateway's configuration.
constexpr auto kQuietGateway = 5s;

struct GatewayCase {
  const char* name;
  Duration answerDelay;  // how long the gateway takes to answer an upload
};

void PrintTo(const GatewayCase& c, std::ostream* os) { *os << c.name; }

// How many monitoring records of each content.
using RecordCounts = std::map<std::string, int>;

// A monitoring record as the gateway and the cache both hold it: its compact JSON text, without the device id that an
// upload adds to a record made while the id could not be read.
std::string recordKey(Json::Value record) {
  if (record.isObject() && record["c"].isObject()) {
    record["c"].removeMember("uniqueId");
  }
  return compactJsonText(record).value_or("");
}

// The key of a stored content; a content that is no JSON object stands for itself, marked.
std::string storedRecordKey(const std::string& content) {
  Json::Value record;
  return parseJsonObject(content, record) ? recordKey(std::move(record)) : "(not JSON) " + content;
}

// Makes each missing folder of path, owner-only as the library makes them.
void makeOwnerOnlyFolders(const std::string& path) {
  std::filesystem::path made;
  for (const auto& part : std::filesystem::path(path)) {
    made /= part;
    ASSERT_TRUE(::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) << made;
  }
}

// A host's data root, and the user that runs on it.
struct HostRoot {
  std::string user;
  std::string root;

  std::string documents() const { return root + "/Documents"; }
  std::string cacheFile() const { return documents() + "/" + NMOCacheManager::databaseFileName(kCachePrefix); }
};

// A connection to the root's cache, in the mode the library keeps it.
std::unique_ptr<SqliteDatabase> openCache(const HostRoot& host) {
  auto db = SqliteDatabase::open(host.cacheFile(), SqliteFileMode{SqliteJournal::kWriteAheadLog, true});
  EXPECT_TRUE(db.ok()) << db.result().message();
  return db.ok() ? std::move(db).value() : nullptr;
}

// Makes the root's monitoring cache before a host's first run: the monitoring records' table as the library makes it,
// and a trigger on it that copies the content of every record inserted there into kMadeTable. The library rewrites a
// record in place (no insert), and copies a cache taken away whole, schema included, into a new file; a damaged cache
// it replaces by a fresh one, without kMadeTable, which the test then fails to read.
void prepareCache(const HostRoot& host) {
  ASSERT_NO_FATAL_FAILURE(makeOwnerOnlyFolders(host.documents()));
  // Its first query makes the table.
  (void)NMOCacheManager::create(host.documents(), kCachePrefix)->getMonitorRecordsWithStartId_count(0, 1);
  std::unique_ptr<SqliteDatabase> db = openCache(host);
  ASSERT_NE(nullptr, db);
  const std::string table = NMOMonitorRecordDao::kTableName;
  for (const std::string& statement : {"CREATE TABLE " + std::string(kMadeTable) + " (content text)",
                                       "CREATE TRIGGER made_" + table + " AFTER INSERT ON " + table +
                                           " BEGIN INSERT INTO " + kMadeTable + " VALUES (NEW.content); END"}) {
    const Result made = db->execute(statement);
    ASSERT_TRUE(made.ok()) << statement << ": " << made.message();
  }
}

// Counts the keys of the contents in the table of each root's cache.
RecordCounts countStored(const std::vector<HostRoot>& hosts, const std::string& table) {
  RecordCounts counts;
  for (const HostRoot& host : hosts) {
    std::unique_ptr<SqliteDatabase> db = openCache(host);
    if (db == nullptr) {
      break;
    }
    const Result read = db->query("SELECT content FROM " + table, {},
                                  [&](const SqliteRow& row) { ++counts[storedRecordKey(row.textAt(0))]; });
    EXPECT_TRUE(read.ok()) << host.cacheFile() << ": " << read.message();
  }
  return counts;
}

// The monitoring records that the hosts made on the roots so far.
RecordCounts madeOn(const std::vector<HostRoot>& hosts) { return countStored(hosts, kMadeTable); }

// The monitoring records cached on the roots, for a later run to send.
RecordCounts cachedOn(const std::vector<HostRoot>& hosts) {
  return countStored(hosts, NMOMonitorRecordDao::kTableName);
}

int countOf(const RecordCounts& counts, const std::string& key) {
  const auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

// The keys of wanted that counts holds fewer times.
std::vector<std::string> missingFrom(const RecordCounts& counts, const RecordCounts& wanted) {
  std::vector<std::string> missing;
  for (const auto& [key, count] : wanted) {
    if (countOf(counts, key) < count) {
      missing.push_back(key);
    }
  }
  return missing;
}

// At most the first few of keys, one to a line, for a failure message.
std::string someOf(const std::vector<std::string>& keys) {
  constexpr size_t kShown = 5;
  std::string text = std::to_string(keys.size()) + " in all";
  for (size_t i = 0; i < keys.size() && i < kShown; ++i) {
    text += "\n  " + keys[i];
  }
  return text;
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
    // The hosts give the gateway time enough on a loaded machine: an upload whose answer came too late for them is
    // sent again, and an exit whose wait ran out leaves its batch for the next run, so that a record then reaches
    // the gateway twice, rightly, for want of an answer.
    ASSERT_TRUE(writeFileAtomically(settingsFile_, emulator_->settings().fileText() + "\ngateway_timeout_ms=" +
                                                       std::to_string(kHostsGatewayTimeout.count()) + "\n")
                    .ok());
  }

  // Bob, signed in for the whole test, answers a call from caller and hangs up once it is connected.
  void answerAndHangUp(ChildProgram& bob, const std::string& caller) {
    ASSERT_TRUE(awaitLine(bob, "onReceivingCall " + caller));
    bob.write("answer");
    ASSERT_TRUE(awaitLine(bob, "onCallConnected"));
    bob.write("hangup");
    ASSERT_TRUE(awaitLine(bob, "onCallStopped"));
  }

  // The gateway's monitoring records, counted by key.
  RecordCounts received() const {
    RecordCounts counts;
    for (const Json::Value& record : gateway_->monitorRecords()) {
      ++counts[recordKey(record)];
    }
    return counts;
  }

  // One last run of the example host on each root, in turn, that stays until the gateway has every monitoring
  // record that the runs before made there: a run ends while records wait, which the next run on the root sends.
  // Returns the records that the runs before made on the roots.
  RecordCounts sendWhatTheRunsLeft(const std::vector<HostRoot>& hosts) {
    RecordCounts madeByRuns;
    for (const HostRoot& host : hosts) {
      SCOPED_TRACE("the last run on the root of " + host.user);
      const RecordCounts wanted = madeOn({host});
      if (HasFailure()) {
        return madeByRuns;
      }
      for (const auto& [key, count] : wanted) {
        madeByRuns[key] += count;
      }
      ChildProgram last(buildProgramPath("examples/doridoraz-example-host"),
                        {"--user", host.user, "--settings-file", settingsFile_, "--data-root", host.root});
      expectLine(last, "onServiceAvailable");
      const auto deadline = std::chrono::steady_clock::now() + kDrainDeadline;
      std::vector<std::string> missing = missingFrom(received(), wanted);
      while (!missing.empty() && std::chrono::steady_clock::now() < deadline) {
        const size_t requests = gateway_->requestCount();
        if (!gateway_->waitForRequests(requests + 1, kQuietGateway)) {
          last.write("foreground");
        }
        missing = missingFrom(received(), wanted);
      }
      EXPECT_TRUE(missing.empty()) << "records made by the runs never reached the gateway: " << someOf(missing);
      last.write("quit");
      EXPECT_EQ(0, last.stop(0)) << seenLines(last);
      if (HasFailure()) {
        return madeByRuns;
      }
    }
    return madeByRuns;
  }

  // Each monitoring record that the hosts made on the roots was made as often as it reached the gateway and is still
  // cached together: none reached it twice, none was lost. Each record that the runs made (madeByRuns) reached it as
  // often as it was made.
  void expectEachRecordReceivedOnce(const std::vector<HostRoot>& hosts, const RecordCounts& madeByRuns) {
    for (const HostRoot& host : hosts) {
      std::vector<std::string> caches;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(host.root)) {
        if (entry.is_directory() && entry.path().filename() == "Documents") {
          caches.push_back(entry.path().string());
        }
      }
      EXPECT_EQ(std::vector<std::string>{host.documents()}, caches) << "the cache the test made is not the host's";
    }
    EXPECT_LT(gateway_->monitorRecords().size(), LocalGateway::kRecordsKept) << "the gateway dropped records";
    EXPECT_EQ(0u, gateway_->logRecords().size()) << "log records went up, which the test does not count";
    const RecordCounts made = madeOn(hosts);
    const RecordCounts cached = cachedOn(hosts);
    const RecordCounts arrived = received();
    if (HasFailure()) {
      return;
    }
    EXPECT_FALSE(made.empty());
    std::set<std::string> keys;
    for (const RecordCounts* counts : {&made, &cached, &arrived}) {
      for (const auto& [key, count] : *counts) {
        keys.insert(key);
      }
    }
    std::vector<std::string> unbalanced;
    for (const std::string& key : keys) {
      const int madeCount = countOf(made, key);
      const int arrivedCount = countOf(arrived, key);
      const int cachedCount = countOf(cached, key);
      if (madeCount != arrivedCount + cachedCount) {
        unbalanced.push_back("made " + std::to_string(madeCount) + ", reached the gateway " +
                             std::to_string(arrivedCount) + ", cached " + std::to_string(cachedCount) + ": " + key);
      }
    }
    EXPECT_TRUE(unbalanced.empty()) << someOf(unbalanced);
    std::vector<std::string> notAllArrived;
    for (const auto& [key, count] : madeByRuns) {
      if (countOf(arrived, key) != countOf(made, key)) {
        notAllArrived.push_back(key);
      }
    }
    EXPECT_TRUE(notAllArrived.empty()) << "records of the runs not at the gateway: " << someOf(notAllArrived);
  }

  // Lives as long as the emulator.
  LocalGateway* gateway_ = nullptr;
};

TEST_P(ExampleHostExitUploadTest, EachRecordOfTheExampleHostReachesTheGatewayOnceOverRunsThatSignOutAndEnd) {
  const std::vector<HostRoot> hosts = {{"alice", dir_.file("alice")}, {"bob", dir_.file("bob")}};
  for (const HostRoot& host : hosts) {
    ASSERT_NO_FATAL_FAILURE(prepareCache(host));
  }
  auto bob = startHost("bob");
  for (int run = 0; run < kUploadRuns && !HasFailure(); ++run) {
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
  ASSERT_FALSE(HasFailure());
  const RecordCounts madeByRuns = sendWhatTheRunsLeft(hosts);
  ASSERT_FALSE(HasFailure());
  expectEachRecordReceivedOnce(hosts, madeByRuns);
}

// The tiny host keeps its files in its default data root, under the home given to it.
TEST_P(ExampleHostExitUploadTest, EachRecordOfTheTinyHostReachesTheGatewayOnceOverRunsThatSignOutAndEnd) {
  const std::string home = dir_.file("carol-home");
  ASSERT_EQ(0, ::setenv("XDG_DATA_HOME", home.c_str(), 1));
  const Expected<std::string> application = applicationDataFolder(std::string(kTinyHostBundleId), std::nullopt);
  ASSERT_TRUE(application.ok()) << application.result().message();
  const std::vector<HostRoot> hosts = {{"carol", home + "/doridoraz/" + *application}, {"bob", dir_.file("bob")}};
  for (const HostRoot& host : hosts) {
    ASSERT_NO_FATAL_FAILURE(prepareCache(host));
  }
  const std::string tokenFile = dir_.file("carol.token");
  auto bob = startHost("bob");
  for (int run = 0; run < kUploadRuns && !HasFailure(); ++run) {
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
  ASSERT_FALSE(HasFailure());
  // The tiny host has no run that stays: the example host sends what its runs left, from its root.
  const RecordCounts madeByRuns = sendWhatTheRunsLeft(hosts);
  ASSERT_FALSE(HasFailure());
  expectEachRecordReceivedOnce(hosts, madeByRuns);
}

INSTANTIATE_TEST_SUITE_P(Gateways, ExampleHostExitUploadTest,
                         ::testing::Values(GatewayCase{"AnswersAtOnce", 0ms}, GatewayCase{"AnswersLate", 800ms}),
                         [](const ::testing::TestParamInfo<GatewayCase>& param) { return param.param.name; });

}  // namespace
}  // namespace doridoraz
