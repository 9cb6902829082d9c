#include "service/receive_stores.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/background_file.h"
#include "platform/data_root.h"
#include "platform/dispatch.h"
#include "signaling/NVLogger.h"
#include "testing/data_root_folder.h"
#include "testing/json_literal.h"
#include "testing/mock_time.h"
#include "testing/no_free_descriptors.h"
#include "testing/removed_by_another_process.h"
#include "testing/scoped_data_root.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// The stores over the file queue of a mock-time environment; every finished write of their files is counted.
class ReceiveStoresTest : public ::testing::Test {
 protected:
  ReceiveStoresTest() {
    setBeforeRenameHookForTesting([this](const std::string& path) {
      ++writes_[std::filesystem::path(path).filename().string()];
      return Result::success();
    });
  }
  ~ReceiveStoresTest() override { setBeforeRenameHookForTesting(nullptr); }

  static std::string id(int n) { return "MSG-" + std::to_string(n); }
  static std::string idsPath() { return foundFolder(cachesDirectory()) + "/" + ReceivedMessageIds::kFileName; }
  // Lets every write that waits reach the disk.
  void drain() { env_.fastForwardBy(1s); }

  MockTimeEnvironment env_;
  ScopedDataRoot dir_;
  std::shared_ptr<TaskQueue> queue_ = createSerialQueue("stores");
  std::map<std::string, int> writes_;
};

TEST_F(ReceiveStoresTest, KeepsTheLatestIdsAcrossRunsAndForgetsTheOldest) {
  {
    ReceivedMessageIds ids(queue_);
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
    drain();
  }
  // A new run reads the list back: the newest 101.
  ReceivedMessageIds again(queue_);
  EXPECT_TRUE(again.containsOrRecord(id(1)));
  EXPECT_TRUE(again.containsOrRecord(id(101)));
  EXPECT_FALSE(again.containsOrRecord(id(0)));

  again.deleteFile();
  EXPECT_FALSE(again.containsOrRecord(id(1)));
  // The id recorded after the deletion is all the file holds: the deletion brought back none of the earlier ones.
  drain();
  ReceivedMessageIds afterDelete(queue_);
  EXPECT_FALSE(afterDelete.containsOrRecord(id(101)));
  EXPECT_TRUE(afterDelete.containsOrRecord(id(1)));
}

TEST_F(ReceiveStoresTest, ABurstOfMessagesCostsOneWriteOffTheMainQueue) {
  ReceivedMessageIds ids(queue_);
  for (int n = 0; n < 40; ++n) {
    ASSERT_FALSE(ids.containsOrRecord(id(n)));
  }
  // Nothing was written while the messages were taken.
  EXPECT_EQ(0, writes_[ReceivedMessageIds::kFileName]);
  drain();
  EXPECT_EQ(1, writes_[ReceivedMessageIds::kFileName]);
  Expected<std::string> text = readWholeFile(idsPath());
  ASSERT_TRUE(text.ok());
  const std::deque<std::string> stored = ReceivedMessageIds::idsFromText(*text);
  ASSERT_EQ(40u, stored.size());
  EXPECT_EQ(id(0), stored.front());
  EXPECT_EQ(id(39), stored.back());

  // A message seen before changes nothing, and costs no write.
  EXPECT_TRUE(ids.containsOrRecord(id(7)));
  drain();
  EXPECT_EQ(1, writes_[ReceivedMessageIds::kFileName]);
}

TEST_F(ReceiveStoresTest, AnIdsFileDeletedByShutDownStaysDeleted) {
  ReceivedMessageIds ids(queue_);
  ASSERT_FALSE(ids.containsOrRecord(id(1)));
  drain();
  ASSERT_TRUE(std::filesystem::exists(idsPath()));
  // Messages right before the shut-down: their write still waits when the file is deleted.
  ASSERT_FALSE(ids.containsOrRecord(id(2)));
  ids.deleteFile();
  drain();
  EXPECT_FALSE(std::filesystem::exists(idsPath()));
}

TEST_F(ReceiveStoresTest, TheListReadAheadSparesTheFirstMessageTheDisk) {
  ASSERT_TRUE(writeFileAtomically(idsPath(), *ReceivedMessageIds::textOf({id(1)})).ok());
  ReceivedMessageIds ids(queue_);
  ids.readAhead();
  env_.runUntilIdle();
  // The file changes after it was read ahead: the first message sees the list as it was read.
  ASSERT_TRUE(writeFileAtomically(idsPath(), *ReceivedMessageIds::textOf({id(2)})).ok());
  EXPECT_TRUE(ids.containsOrRecord(id(1)));
  EXPECT_FALSE(ids.containsOrRecord(id(2)));
}

TEST_F(ReceiveStoresTest, AFileNotWrittenByTheStoreCountsAsEmptyOrLosesWhatCannotBeAnId) {
  const std::string longId(ReceivedMessageIds::kMaxFileBytes / 2, 'L');
  struct FileCase {
    const char* name;
    std::string contents;
    std::vector<std::string> kept;
  };
  const FileCase cases[] = {
      {"not a property list", "not a property list", {}},
      {"a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>", {}},
      {"longer than any the store writes", *ReceivedMessageIds::textOf({id(1), longId, longId + "2"}), {}},
      {"ids longer than an envelope's",
       *ReceivedMessageIds::textOf({id(1), std::string(129, 'x'), id(2)}),
       {id(1), id(2)}},
      {"the longest id", *ReceivedMessageIds::textOf({std::string(128, 'x')}), {std::string(128, 'x')}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFileAtomically(idsPath(), c.contents).ok());
    ReceivedMessageIds ids(queue_);
    for (const std::string& kept : c.kept) {
      EXPECT_TRUE(ids.containsOrRecord(kept));
    }
    if (std::find(c.kept.begin(), c.kept.end(), id(1)) == c.kept.end()) {
      EXPECT_FALSE(ids.containsOrRecord(id(1)));
    }
    EXPECT_FALSE(ids.containsOrRecord(id(3)));
    EXPECT_TRUE(ids.containsOrRecord(id(3)));
    ids.deleteFile();
    drain();
  }
}

TEST_F(ReceiveStoresTest, WritesThatKeepFailingAreLoggedOnceAndTheFirstThatSucceedsAfterThemOnceMore) {
  std::vector<std::string> lines;
  auto logger = std::make_shared<LoggerDelegate>();
  logger->outputLogString = [&lines](const std::string& line) {
    if (line.find(ReceivedMessageIds::kFileName) != std::string::npos) {
      lines.push_back(line);
    }
  };
  NVLogger::shareInstance().setDelegate(logger);
  NVLogger::shareInstance().setLogLevel(kLogWarn);
  ReceivedMessageIds ids(queue_);
  ASSERT_FALSE(ids.containsOrRecord(id(0)));
  drain();
  // A folder where the file goes: every write fails at its rename, whoever runs the test.
  const std::string file = foundFolder(cachesDirectory()) + "/" + ReceivedMessageIds::kFileName;
  ASSERT_EQ(0, ::rename(file.c_str(), (file + ".aside").c_str()));
  ASSERT_EQ(0, ::mkdir(file.c_str(), 0700));
  for (int n = 1; n <= 30; ++n) {
    ASSERT_FALSE(ids.containsOrRecord(id(n)));
    drain();
  }
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("msgid.plist: rename: Is a directory")) << lines[0];

  ASSERT_EQ(0, ::rmdir(file.c_str()));
  ASSERT_EQ(0, ::rename((file + ".aside").c_str(), file.c_str()));
  ASSERT_FALSE(ids.containsOrRecord(id(31)));
  drain();
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::string::npos, lines[1].find("msgid.plist: written again after 30 failed writes")) << lines[1];
  EXPECT_TRUE(ReceivedMessageIds(queue_).containsOrRecord(id(31)));
  NVLogger::shareInstance().setDelegate(nullptr);
}

// Stores first used while the data root cannot be reached for a moment keep the files they could not find: the next
// use finds them, with what was recorded meanwhile, and writes them again.
TEST_F(ReceiveStoresTest, FilesKeptEarlierAreFoundAfterAPassingFailureAtTheFirstUse) {
  const Json::Value bob = parseJsonLiteral(R"({"isPstn": false, "rtcId": "bob", "uuid": "U-1"})");
  const Json::Value carol = parseJsonLiteral(R"({"isPstn": false, "rtcId": "carol", "uuid": "U-2"})");
  {
    // The previous sign-in's stores.
    ReceivedMessageIds earlier(queue_);
    ASSERT_FALSE(earlier.containsOrRecord(id(1)));
    MessageRequestIds earlierRequests(queue_);
    earlierRequests.store("R-1", bob);
    drain();
  }
  std::vector<std::string> lines;
  auto logger = std::make_shared<LoggerDelegate>();
  logger->outputLogString = [&lines](const std::string& line) { lines.push_back(line); };
  NVLogger::shareInstance().setDelegate(logger);
  NVLogger::shareInstance().setLogLevel(kLogWarn);
  ReceivedMessageIds ids(queue_);
  MessageRequestIds requests(queue_);
  {
    NoFreeDescriptors outOfDescriptors;
    EXPECT_FALSE(ids.containsOrRecord(id(2)));
    EXPECT_FALSE(ids.containsOrRecord(id(3)));
    EXPECT_EQ(std::nullopt, requests.participantFor("R-1"));
    requests.store("R-2", carol);
    drain();
  }
  // The earlier stores' writes alone: nothing was written over the files.
  EXPECT_EQ(1, writes_[ReceivedMessageIds::kFileName]);
  EXPECT_EQ(1, writes_[MessageRequestIds::kFileName]);
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("msgid.plist: data root " + dir_.path() +
                                             " cannot be reached now: open: Too many open files; the file is kept, "
                                             "and read again at its next use"))
      << lines[0];
  EXPECT_NE(std::string::npos, lines[1].find("requestId.plist: data root ")) << lines[1];

  EXPECT_TRUE(ids.containsOrRecord(id(1)));
  EXPECT_TRUE(ids.containsOrRecord(id(2)));
  EXPECT_TRUE(requests.participantFor("R-1").has_value());
  EXPECT_TRUE(requests.participantFor("R-2").has_value());
  drain();
  ReceivedMessageIds again(queue_);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(again.containsOrRecord(id(n))) << n;
  }
  MessageRequestIds requestsAgain(queue_);
  EXPECT_EQ("bob", requestsAgain.participantFor("R-1").value_or(Participant()).rtcId);
  EXPECT_EQ("carol", requestsAgain.participantFor("R-2").value_or(Participant()).rtcId);
  NVLogger::shareInstance().setDelegate(nullptr);
}

// A cleaner of the temporary folder takes the whole data root away while the host runs: the next use of each store
// once the look's interval is over (a message delivered twice, which writes nothing of its own; the participant of an
// answer) has its file written again with what the store holds, and the next run finds it.
TEST_F(ReceiveStoresTest, FilesTakenAwayWithTheDataRootAreWrittenAgainAtTheNextUse) {
  const Json::Value participant = parseJsonLiteral(R"({"uuid": "u-7", "rtcId": "bob"})");
  {
    ReceivedMessageIds ids(queue_);
    MessageRequestIds requests(queue_);
    ASSERT_FALSE(ids.containsOrRecord(id(1)));
    ASSERT_FALSE(ids.containsOrRecord(id(2)));
    requests.store("R-1", participant);
    drain();
    // The first use after a write starts the look's interval.
    ASSERT_TRUE(ids.containsOrRecord(id(1)));
    ASSERT_TRUE(requests.participantFor("R-1"));
    removeFromAnotherProcess(dir_.path());

    env_.fastForwardBy(BackgroundFile::kRemovalLookInterval);
    EXPECT_TRUE(ids.containsOrRecord(id(2)));
    EXPECT_TRUE(requests.participantFor("R-1"));
    env_.runUntilIdle();
    EXPECT_EQ(2, writes_[ReceivedMessageIds::kFileName]);
    EXPECT_EQ(2, writes_[MessageRequestIds::kFileName]);
  }
  ReceivedMessageIds ids(queue_);
  EXPECT_TRUE(ids.containsOrRecord(id(1)));
  EXPECT_TRUE(ids.containsOrRecord(id(2)));
  std::optional<Participant> kept = MessageRequestIds(queue_).participantFor("R-1");
  ASSERT_TRUE(kept);
  EXPECT_EQ("bob", kept->rtcId);
  EXPECT_EQ("u-7", kept->uuid);
}

TEST_F(ReceiveStoresTest, KeepsEachRemovedParticipantUnderItsRequestId) {
  MessageRequestIds store(queue_);
  EXPECT_EQ(std::nullopt, store.participantFor("R-1"));
  store.store("R-1", parseJsonLiteral(R"({"isPstn": false, "rtcId": "bob", "uuid": "U-1", "mute": true})"));
  store.store("R-2", parseJsonLiteral(R"({"isPstn": true, "phoneNumber": "10086", "uuid": "U-2"})"));
  drain();
  EXPECT_EQ(1, writes_[MessageRequestIds::kFileName]);
  const std::optional<Participant> bob = MessageRequestIds(queue_).participantFor("R-1");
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
  drain();
  EXPECT_FALSE(std::filesystem::exists(foundFolder(cachesDirectory()) + "/" + MessageRequestIds::kFileName));
  EXPECT_EQ(std::nullopt, MessageRequestIds(queue_).participantFor("R-1"));
}

}  // namespace
}  // namespace doridoraz
