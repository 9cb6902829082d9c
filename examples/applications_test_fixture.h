#pragma once

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "examples/example_host_test_fixture.h"
#include "platform/atomic_file.h"
#include "platform/data_root.h"
#include "platform/property_list.h"
#include "service/receive_stores.h"
#include "testing/local_gateway.h"
#include "testing/service_emulator/emulator_gateway.h"

namespace doridoraz {

// Test support: applications of one user, each a copy of the default root host (examples/default_root_host_main.cc)
// in a folder of its own, run as processes with one home folder and no $XDG_DATA_HOME against the service emulator,
// each with a monitoring gateway double of its own.

// The number of records that the monitoring cache at path holds (monitor and log records); -1 when it cannot be read.
inline int64_t cachedRecords(const std::string& path) {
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
inline std::string cacheIn(const std::string& folder) {
  for (const std::string& name : folderEntries(folder)) {
    if (name.ends_with("NMODatabase.sqlite")) {
      return folder + "/" + name;
    }
  }
  return "";
}

// Whether a record received by gateway tells of text (a user's id), in its clear or its encrypted part.
inline bool recordTellsOf(const LocalGateway& gateway, const Json::Value& record, const std::string& text) {
  std::string whole = record.toStyledString();
  for (const char* part : {"c", "u"}) {
    if (record.isMember(part) && record[part].isMember("s") && record[part]["s"].isString()) {
      if (std::optional<Json::Value> secret = gateway.decryptSecurity(record[part]["s"].asString())) {
        whole += secret->toStyledString();
      }
    }
  }
  return whole.find(text) != std::string::npos;
}

// Every record that gateway received, monitor and log records.
inline std::vector<Json::Value> receivedRecords(const LocalGateway& gateway) {
  std::vector<Json::Value> records = gateway.monitorRecords();
  const std::vector<Json::Value> logs = gateway.logRecords();
  records.insert(records.end(), logs.begin(), logs.end());
  return records;
}

// An application as the user installs it: a copy of the host in a folder of its own, beside its Info.plist if it has
// a bundle id.
struct Application {
  // Its bundle id; empty for none.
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
  // The number of records that wait in its monitoring cache; -1 when there is none.
  int64_t waitingRecords() const { return cachedRecords(cacheIn(root + "/Documents")); }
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

  // Installs the host as the program name in a folder of its own, of the same name, with an Info.plist that names
  // bundleId, or none without one; its monitoring gateway at gatewayUrl.
  Application install(const std::string& name, const std::optional<std::string>& bundleId,
                      const std::string& gatewayUrl) {
    const std::string folder = std::filesystem::canonical(dir_.path()).string() + "/" + name;
    EXPECT_EQ(0, ::mkdir(folder.c_str(), 0755));
    Application application{bundleId.value_or(""), folder + "/" + name, folder + "/settings", ""};
    std::filesystem::copy_file(buildProgramPath("examples/doridoraz-default-root-host"), application.program);
    if (bundleId) {
      EXPECT_TRUE(writePropertyListFile(folder + "/Info.plist",
                                        PlistValue(PlistValue::Dictionary{{"CFBundleIdentifier", *bundleId}}))
                      .ok());
    }
    const Expected<std::string> rootFolder =
        applicationDataFolder(bundleId, bundleId ? std::nullopt : std::optional<std::string>(application.program));
    EXPECT_TRUE(rootFolder.ok());
    application.root = base_ + "/" + (rootFolder.ok() ? *rootFolder : std::string());
    setGateway(application, gatewayUrl);
    return application;
  }

  // Points the application's settings at the monitoring gateway at gatewayUrl, from its next start.
  void setGateway(const Application& application, const std::string& gatewayUrl) {
    EXPECT_TRUE(writeFileAtomically(application.settingsFile,
                                    emulator_->settings().fileText() + "gateway_url=" + gatewayUrl + "\n")
                    .ok());
  }

  // Starts the application for user (on dataRoot when given) as how says, and waits for its availability.
  std::unique_ptr<ChildProgram> start(const Application& application, const std::string& user,
                                      const std::optional<std::string>& dataRoot = std::nullopt,
                                      ProgramStart how = ProgramStart::kDirectly) {
    std::vector<std::string> arguments = {"--user", user, "--settings-file", application.settingsFile};
    if (dataRoot) {
      arguments.insert(arguments.end(), {"--data-root", *dataRoot});
    }
    auto host = startProgram(how, application.program, arguments);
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

// A gateway out of reach: nothing listens on port 1 of the loopback.
inline constexpr char kUnreachableGateway[] = "http://127.0.0.1:1";

}  // namespace doridoraz
