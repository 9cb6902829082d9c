// Two applications of one user, each a copy of the default root host in an application folder of its own with its own
// Info.plist (com.example.alpha and com.example.beta), run side by side, twice, against the service emulator, with one
// home folder and no $XDG_DATA_HOME, each with a monitoring gateway double of its own. Before them an earlier version
// of alpha ran in the data root that every application then shared, its gateway out of reach, and left its device id
// in that root's keychain and its records in that root's monitoring cache.

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "examples/example_host_test_fixture.h"
#include "platform/atomic_file.h"
#include "platform/property_list.h"
#include "service/receive_stores.h"
#include "testing/local_gateway.h"
#include "testing/service_emulator/emulator_gateway.h"
#include "testing/test_deadline.h"
#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

// The user of the earlier version's run: no record of it may reach any gateway.
constexpr char kEarlierUser[] = "earlier-user";

// The number of records that the monitoring cache at path holds (monitor and log records); -1 when it cannot be read.
int64_t cachedRecords(const std::string& path) {
  sqlite3* db = nullptr;
  int64_t count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT (SELECT count(*) FROM monitor_record_table) + "
                           "(SELECT count(*) FROM logger_record_table)",
                           -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

// The monitoring cache in the folder, whatever the name the service gives it; empty when there is none.
std::string cacheIn(const std::string& folder) {
  for (const std::string& name : folderEntries(folder)) {
    if (name.ends_with("NMODatabase.sqlite")) {
      return folder + "/" + name;
    }
  }
  return "";
}

// An application as the user installs it: a copy of the host in a folder of its own, beside its Info.plist.
struct Application {
  std::string bundleId;
  std::string program;
  // Its settings: the emulator's, with its own gateway.
  std::string settingsFile;
  // Its own data root.
  std::string root;

  // The login id its user defaults hold; "" for none.
  std::string loginId() const { return loginIdUnder(root); }
  bool hasReceivedIds() const {
    return std::filesystem::exists(root + "/Library/Caches/" + ReceivedMessageIds::kFileName);
  }
};

class ApplicationsOfOneUserTest : public ExampleHostTest {
 protected:
  void SetUp() override {
    ServiceEmulatorOptions options;
    // For the gateway's credentials in the settings; each application has a gateway of its own.
    options.makeGateway = localGatewayForEmulator();
    startEmulator(options);
    ASSERT_EQ(0, ::mkdir(home_.c_str(), 0700));
    ASSERT_EQ(0, ::setenv("HOME", home_.c_str(), 1));
    ASSERT_EQ(0, ::unsetenv("XDG_DATA_HOME"));
  }

  Application install(const std::string& name, const std::string& bundleId, const std::string& gatewayUrl) {
    const std::string folder = dir_.file(name);
    EXPECT_EQ(0, ::mkdir(folder.c_str(), 0755));
    Application application{bundleId, folder + "/" + name, folder + "/settings", base_ + "/by-bundle-id/" + bundleId};
    std::filesystem::copy_file(buildProgramPath("examples/doridoraz-default-root-host"), application.program);
    EXPECT_TRUE(writePropertyListFile(folder + "/Info.plist",
                                      PlistValue(PlistValue::Dictionary{{"CFBundleIdentifier", bundleId}}))
                    .ok());
    EXPECT_TRUE(writeFileAtomically(application.settingsFile,
                                    emulator_->settings().fileText() + "gateway_url=" + gatewayUrl + "\n")
                    .ok());
    return application;
  }

  std::unique_ptr<ChildProgram> start(const Application& application, const std::string& user,
                                      const std::optional<std::string>& dataRoot = std::nullopt) {
    std::vector<std::string> arguments = {"--user", user, "--settings-file", application.settingsFile};
    if (dataRoot) {
      arguments.insert(arguments.end(), {"--data-root", *dataRoot});
    }
    auto host = std::make_unique<ChildProgram>(application.program, arguments);
    awaitLine(*host, "onServiceAvailable");
    return host;
  }

  // The device id that host's records carry.
  static std::string idOf(ChildProgram& host) {
    const std::optional<std::string> line = host.command("id");
    EXPECT_TRUE(line && line->starts_with("id ")) << line.value_or("no line");
    return line && line->starts_with("id ") ? line->substr(3) : "";
  }

  const std::string home_ = dir_.file("home");
  // The base of the default roots, which earlier versions used as the one root of every application.
  const std::string base_ = home_ + "/.local/share/doridoraz";
};

// Whether a record received by a gateway tells of the earlier version's user, in its clear or its encrypted part.
bool tellsOfEarlierUser(const LocalGateway& gateway, const Json::Value& record) {
  std::string text = record.toStyledString();
  for (const char* part : {"c", "u"}) {
    if (record.isMember(part) && record[part].isMember("s") && record[part]["s"].isString()) {
      if (std::optional<Json::Value> secret = gateway.decryptSecurity(record[part]["s"].asString())) {
        text += secret->toStyledString();
      }
    }
  }
  return text.find(kEarlierUser) != std::string::npos;
}

// The device facts of a record: under "c" for a monitor record, under "u" for a log record.
std::pair<std::string, std::string> bundleAndIdOf(const Json::Value& record) {
  for (const char* part : {"c", "u"}) {
    if (record.isMember(part) && record[part].isObject() && record[part].isMember("bundleId")) {
      return {record[part]["bundleId"].asString(), record[part]["uniqueId"].asString()};
    }
  }
  return {"(no bundle id)", "(no device id)"};
}

TEST_F(ApplicationsOfOneUserTest, EachKeepsItsOwnFilesAndIdAndSendsOnlyItsOwnRecords) {
  auto alphaGateway = LocalGateway::start();
  auto betaGateway = LocalGateway::start();
  ASSERT_TRUE(alphaGateway.ok() && betaGateway.ok());
  const Application alpha = install("alpha", "com.example.alpha", (*alphaGateway)->baseUrl());
  const Application beta = install("beta", "com.example.beta", (*betaGateway)->baseUrl());

  // The earlier version of alpha, in the one root that applications shared, its gateway out of reach: its records
  // wait in that root's cache, and its device id is in that root's keychain.
  Application earlier = install("earlier", "com.example.alpha", "http://127.0.0.1:1");
  std::string earlierId;
  int64_t earlierRecords = -1;
  {
    auto host = start(earlier, kEarlierUser, base_);
    earlierId = idOf(*host);
    ASSERT_EQ(32u, earlierId.size()) << earlierId;
    host->write("quit");
    EXPECT_EQ(0, host->stop(0));
    earlierRecords = cachedRecords(cacheIn(base_ + "/Documents"));
    ASSERT_GT(earlierRecords, 0) << "records wait in the earlier root";
  }
  const std::vector<std::string> earlierKeychain = folderEntries(base_ + "/Library/Keychain");

  std::string alphaId;
  std::string betaId;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const size_t alphaReceived = (*alphaGateway)->monitorRecords().size();
    const size_t betaReceived = (*betaGateway)->monitorRecords().size();
    // Side by side: neither is refused its root.
    auto alphaHost = start(alpha, "alice");
    auto betaHost = start(beta, "carol");
    EXPECT_TRUE(waitUntilHolds(
        [&] {
          return alpha.loginId() == "alice" && alpha.hasReceivedIds() && beta.loginId() == "carol" &&
                 beta.hasReceivedIds();
        },
        kTestDeadline))
        << "each keeps its user defaults and received-message ids";
    const std::string alphaNow = idOf(*alphaHost);
    const std::string betaNow = idOf(*betaHost);
    if (run == 1) {
      EXPECT_EQ(earlierId, alphaNow) << "alpha keeps the id from the earlier root's keychain";
      EXPECT_EQ(32u, betaNow.size()) << betaNow;
      EXPECT_NE(alphaNow, betaNow);
      alphaId = alphaNow;
      betaId = betaNow;
    } else {
      EXPECT_EQ(alphaId, alphaNow) << "kept from run to run";
      EXPECT_EQ(betaId, betaNow) << "kept from run to run";
    }
    EXPECT_EQ("upload asked", alphaHost->command("upload"));
    EXPECT_EQ("upload asked", betaHost->command("upload"));
    EXPECT_TRUE(waitUntilHolds(
        [&] {
          return (*alphaGateway)->monitorRecords().size() > alphaReceived &&
                 (*betaGateway)->monitorRecords().size() > betaReceived;
        },
        kTestDeadline))
        << "each application's records reach its gateway";
    for (ChildProgram* host : {alphaHost.get(), betaHost.get()}) {
      host->write("quit");
      EXPECT_EQ(0, host->stop(0)) << seenLines(*host);
    }
  }

  // Each gateway received only its own application's records, none of the earlier version's.
  struct Received {
    const LocalGateway& gateway;
    const Application& application;
    const std::string& id;
  };
  for (const Received& received : {Received{**alphaGateway, alpha, alphaId}, Received{**betaGateway, beta, betaId}}) {
    SCOPED_TRACE(received.application.bundleId);
    std::vector<Json::Value> records = received.gateway.monitorRecords();
    const std::vector<Json::Value> logs = received.gateway.logRecords();
    records.insert(records.end(), logs.begin(), logs.end());
    std::set<std::pair<std::string, std::string>> senders;
    for (const Json::Value& record : records) {
      senders.insert(bundleAndIdOf(record));
      EXPECT_FALSE(tellsOfEarlierUser(received.gateway, record)) << record.toStyledString();
    }
    EXPECT_EQ((std::set<std::pair<std::string, std::string>>{{received.application.bundleId, received.id}}), senders);
  }
  // The earlier root as the earlier version left it: its records there still, sent by no one, and its keychain.
  EXPECT_EQ(earlierRecords, cachedRecords(cacheIn(base_ + "/Documents")));
  EXPECT_EQ(earlierKeychain, folderEntries(base_ + "/Library/Keychain"));
}

}  // namespace
}  // namespace doridoraz
