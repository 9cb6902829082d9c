// Two applications of one user, each a copy of the default root host in an application folder of its own with its own
// Info.plist (com.example.alpha and com.example.beta), run side by side, twice, against the service emulator, with one
// home folder and no $XDG_DATA_HOME, each with a monitoring gateway double of its own. Before them an earlier version
// of alpha ran in the data root that every application then shared, its gateway out of reach, and left its device id
// in that root's keychain and its records in that root's monitoring cache.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "examples/applications_test_fixture.h"
#include "testing/test_deadline.h"
#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

// The user of the earlier version's run: no record of it may reach any gateway.
constexpr char kEarlierUser[] = "earlier-user";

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
  Application earlier = install("earlier", "com.example.alpha", kUnreachableGateway);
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
    std::set<std::pair<std::string, std::string>> senders;
    for (const Json::Value& record : receivedRecords(received.gateway)) {
      senders.insert(bundleAndIdOf(record));
      EXPECT_FALSE(recordTellsOf(received.gateway, record, kEarlierUser)) << record.toStyledString();
    }
    EXPECT_EQ((std::set<std::pair<std::string, std::string>>{{received.application.bundleId, received.id}}), senders);
  }
  // The earlier root as the earlier version left it: its records there still, sent by no one, and its keychain.
  EXPECT_EQ(earlierRecords, cachedRecords(cacheIn(base_ + "/Documents")));
  EXPECT_EQ(earlierKeychain, folderEntries(base_ + "/Library/Keychain"));
}

}  // namespace
}  // namespace doridoraz
