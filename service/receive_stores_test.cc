#include "service/receive_stores.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/atomic_file.h"
#include "platform/data_root.h"
#include "testing/json_literal.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

class ReceiveStoresTest : public ::testing::Test {
 protected:
  ReceiveStoresTest() { setDataRoot(dir_.path()); }
  ~ReceiveStoresTest() override { setDataRoot(""); }

  static std::string id(int n) { return "MSG-" + std::to_string(n); }

  ScopedTempDir dir_;
};

TEST_F(ReceiveStoresTest, KeepsTheLatestIdsAcrossRunsAndForgetsTheOldest) {
  {
    ReceivedMessageIds ids;
    for (int n = 0; n < 101; ++n) {
      ASSERT_FALSE(ids.containsOrRecord(id(n))) << n;
    }
    EXPECT_TRUE(ids.containsOrRecord(id(0)));
    EXPECT_TRUE(ids.containsOrRecord(id(100)));
    // A message without an id is never seen before, and never recorded.
    EXPECT_FALSE(ids.containsOrRecord(std::nullopt));
    EXPECT_FALSE(ids.containsOrRecord(""));
    EXPECT_FALSE(ids.containsOrRecord(""));
    // The 102nd id drops the oldest.
    EXPECT_FALSE(ids.containsOrRecord(id(101)));
    EXPECT_TRUE(ids.containsOrRecord(id(101)));
  }
  // A new run reads the list back: the newest 101.
  ReceivedMessageIds again;
  EXPECT_TRUE(again.containsOrRecord(id(1)));
  EXPECT_TRUE(again.containsOrRecord(id(101)));
  EXPECT_FALSE(again.containsOrRecord(id(0)));

  again.deleteFile();
  EXPECT_FALSE(again.containsOrRecord(id(1)));
  ReceivedMessageIds afterDelete;
  EXPECT_FALSE(afterDelete.containsOrRecord(id(101)));
}

TEST_F(ReceiveStoresTest, AnUnreadableFileCountsAsEmpty) {
  const std::string path = cachesDirectory() + "/" + ReceivedMessageIds::kFileName;
  for (const char* contents : {"not a property list", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>"}) {
    SCOPED_TRACE(contents);
    ASSERT_TRUE(writeFileAtomically(path, contents).ok());
    ReceivedMessageIds ids;
    EXPECT_FALSE(ids.containsOrRecord(id(1)));
    EXPECT_TRUE(ids.containsOrRecord(id(1)));
  }
}

TEST_F(ReceiveStoresTest, KeepsEachRemovedParticipantUnderItsRequestId) {
  MessageRequestIds store;
  EXPECT_EQ(std::nullopt, store.participantFor("R-1"));
  store.store("R-1", parseJsonLiteral(R"({"isPstn": false, "rtcId": "bob", "uuid": "U-1", "mute": true})"));
  store.store("R-2", parseJsonLiteral(R"({"isPstn": true, "phoneNumber": "10086", "uuid": "U-2"})"));
  const std::optional<Participant> bob = MessageRequestIds().participantFor("R-1");
  ASSERT_TRUE(bob.has_value());
  EXPECT_EQ("bob", bob->rtcId);
  EXPECT_EQ("U-1", bob->uuid);
  EXPECT_TRUE(bob->isMute);
  EXPECT_EQ("10086", store.participantFor("R-2")->phoneNumber);
  // A participant holding a null cannot be kept, and does not spoil the others.
  store.store("R-3", parseJsonLiteral(R"({"rtcId": null})"));
  EXPECT_EQ(std::nullopt, store.participantFor("R-3"));
  EXPECT_TRUE(store.participantFor("R-2").has_value());

  store.deleteFile();
  EXPECT_EQ(std::nullopt, store.participantFor("R-1"));
}

}  // namespace
}  // namespace doridoraz
