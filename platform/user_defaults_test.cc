#include "platform/user_defaults.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/data_root.h"
#include "platform/dispatch.h"
#include "platform/json_value_count.h"
#include "testing/folder_shared_with_child.h"
#include "testing/mock_time.h"
#include "testing/no_free_descriptors.h"
#include "testing/removed_by_another_process.h"
#include "testing/scoped_temp_dir.h"
#include "testing/test_deadline.h"

namespace doridoraz {
namespace {

// Each store writes on a serial queue of a mock-time environment; finished writes are counted.
class UserDefaultsTest : public ::testing::Test {
 protected:
  UserDefaultsTest() {
    setBeforeRenameHookForTesting([this](const std::string&) {
      renames_.fetch_add(1);
      return Result::success();
    });
  }
  ~UserDefaultsTest() override { setBeforeRenameHookForTesting(nullptr); }

  std::unique_ptr<UserDefaults> makeDefaults(const std::string& path) {
    return std::make_unique<UserDefaults>(path, queue_, [this](const std::string& line) { failures_.push_back(line); });
  }
  std::unique_ptr<UserDefaults> makeDefaults() { return makeDefaults(path_); }
  // The values the file holds now; none when it cannot be read or is no JSON object.
  std::optional<Json::Value> onDisk() const {
    Expected<std::string> text = readWholeFile(path_);
    return text.ok() ? UserDefaults::valuesFromText(*text) : std::nullopt;
  }

  MockTimeEnvironment env_;
  ScopedTempDir dir_;
  const std::string path_ = dir_.file("user-defaults.json");
  std::shared_ptr<TaskQueue> queue_ = createSerialQueue("user defaults");
  std::atomic<int> renames_{0};
  // The lines the stores logged.
  std::vector<std::string> failures_;
};

TEST_F(UserDefaultsTest, ValuesSurviveReopen) {
  Json::Value object(Json::objectValue);
  object["list"].append("x");
  object["list"].append(2);
  {
    auto defaults = makeDefaults();
    defaults->setString("norvel_login_rtcid", "user 1 ✓");
    defaults->setString("empty", "");
    defaults->setInteger("min", std::numeric_limits<int64_t>::min());
    defaults->setInteger("max", std::numeric_limits<int64_t>::max());
    defaults->setDouble("tenth", 0.1);
    defaults->setDouble("infinite", -std::numeric_limits<double>::infinity());
    defaults->setBool("NMO_Zelk_NMO_IsLimited", true);
    defaults->setObject("object", object);
    defaults->setString("replaced", "old");
    defaults->setString("replaced", "new");
    env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  }

  UserDefaults reopened(path_);
  EXPECT_EQ("user 1 ✓", reopened.stringForKey("norvel_login_rtcid"));
  EXPECT_EQ("", reopened.stringForKey("empty"));
  EXPECT_EQ(std::numeric_limits<int64_t>::min(), reopened.integerForKey("min"));
  EXPECT_EQ(std::numeric_limits<int64_t>::max(), reopened.integerForKey("max"));
  EXPECT_EQ(0.1, reopened.doubleForKey("tenth"));
  EXPECT_EQ(-std::numeric_limits<double>::infinity(), reopened.doubleForKey("infinite"));
  EXPECT_TRUE(reopened.boolForKey("NMO_Zelk_NMO_IsLimited"));
  EXPECT_EQ(object, reopened.objectForKey("object"));
  EXPECT_EQ("new", reopened.stringForKey("replaced"));
  EXPECT_EQ(std::nullopt, reopened.objectForKey("never set"));
}

TEST_F(UserDefaultsTest, AStoreOfMoreValuesThanAReceivedTextMayHoldReadsBackWholeAndIsKeptByTheNextWrite) {
  Json::Value many(Json::arrayValue);
  for (size_t i = 0; i <= kMaxJsonValues; ++i) {
    many.append(static_cast<Json::Int64>(i));
  }
  {
    auto defaults = makeDefaults();
    defaults->setObject("many", many);
  }
  {
    UserDefaults reopened(path_);
    EXPECT_EQ(many, reopened.objectForKey("many"));
    reopened.setBool("flag", true);
  }
  UserDefaults reopened(path_);
  EXPECT_EQ(many, reopened.objectForKey("many"));
  EXPECT_TRUE(reopened.boolForKey("flag"));
}

TEST_F(UserDefaultsTest, RemovedKeysStayRemovedAfterReopen) {
  auto defaults = makeDefaults();
  defaults->setString("norvel_sid_str", "SID");
  defaults->setString("norvel_login_customid", "C");
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  defaults->removeObjectForKey("norvel_sid_str");
  // A null object removes its key, as the platform's defaults do.
  defaults->setObject("norvel_login_customid", Json::Value());
  defaults->removeObjectForKey("never set");
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);

  UserDefaults reopened(path_);
  EXPECT_EQ(std::nullopt, reopened.objectForKey("norvel_sid_str"));
  EXPECT_EQ(std::nullopt, reopened.objectForKey("norvel_login_customid"));
}

TEST_F(UserDefaultsTest, FileIsOwnerOnly) {
  ::umask(022);
  auto defaults = makeDefaults();
  defaults->setBool("flag", false);
  defaults->synchronize();
  EXPECT_EQ(0600, fileMode(path_));
}

TEST_F(UserDefaultsTest, CorruptFileReadsAsEmptyAndIsReplacedByTheNextWrite) {
  const std::string corruptTexts[] = {
      "",
      "not json",
      "[1, 2]",
      "\"text\"",
      "{\"a\": 1} trailing",
      "{\"a\": ",
      std::string(5000, '[') + std::string(5000, ']'),
      std::string("{\"a\":\0\"b\"}", 10),
  };
  for (const auto& text : corruptTexts) {
    SCOPED_TRACE(text.substr(0, 20));
    ASSERT_TRUE(writeFileAtomically(path_, text).ok());
    auto defaults = makeDefaults();
    EXPECT_EQ(std::nullopt, defaults->objectForKey("a"));
    EXPECT_EQ(0, defaults->integerForKey("a"));

    defaults->setInteger("b", 7);
    defaults->synchronize();
    UserDefaults reopened(path_);
    EXPECT_EQ(7, reopened.integerForKey("b"));
  }
}

TEST_F(UserDefaultsTest, AFileThatCannotBeReadIsKeptAndTheChangesMadeMeanwhileGoOverIt) {
  {
    auto earlier = makeDefaults();
    earlier->setString("norvel_login_rtcid", "alice");
    earlier->setString("norvel_sid_str", "S-1");
    earlier->synchronize();
  }
  const std::optional<Json::Value> stored = onDisk();
  ASSERT_TRUE(stored.has_value());

  auto defaults = makeDefaults();
  {
    NoFreeDescriptors outOfDescriptors;
    EXPECT_EQ(std::nullopt, defaults->stringForKey("norvel_login_rtcid"));
    defaults->setString("norvel_login_customid", "carol");
    defaults->removeObjectForKey("norvel_sid_str");
    EXPECT_EQ("carol", defaults->stringForKey("norvel_login_customid"));
    EXPECT_EQ(std::nullopt, defaults->objectForKey("norvel_sid_str"));
    defaults->synchronize();
  }
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  // The failed read is told once; no write was tried.
  ASSERT_EQ(1u, failures_.size());
  EXPECT_EQ(
      "user defaults " + path_ + ": open: Too many open files; the file is kept, and read again before it is written",
      failures_[0]);
  EXPECT_EQ(stored, onDisk());

  // The next use reads the file, and the next change writes it with the changes made meanwhile.
  EXPECT_EQ("alice", defaults->stringForKey("norvel_login_rtcid"));
  defaults->setBool("flag", true);
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  Json::Value expected(Json::objectValue);
  expected["norvel_login_rtcid"] = "alice";
  expected["norvel_login_customid"] = "carol";
  expected["flag"] = true;
  EXPECT_EQ(expected, onDisk());
}

TEST_F(UserDefaultsTest, NumbersReadAsOneAnotherAndTextAsNoNumber) {
  struct ReadCase {
    const char* stored;  // JSON text of the stored value
    int64_t integer;
    double real;
    bool flag;
    std::optional<std::string> text;
  };
  const ReadCase cases[] = {
      {"42", 42, 42.0, true, std::nullopt},
      {"-3.9", -3, -3.9, true, std::nullopt},
      {"0.0", 0, 0.0, false, std::nullopt},
      {"true", 1, 1.0, true, std::nullopt},
      {"false", 0, 0.0, false, std::nullopt},
      {"18446744073709551615", std::numeric_limits<int64_t>::max(), 18446744073709551615.0, true, std::nullopt},
      {"1e300", std::numeric_limits<int64_t>::max(), 1e300, true, std::nullopt},
      {"-1e300", std::numeric_limits<int64_t>::min(), -1e300, true, std::nullopt},
      {"\"12\"", 0, 0.0, false, "12"},
      {"[1]", 0, 0.0, false, std::nullopt},
      {"{}", 0, 0.0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(writeFileAtomically(path_, std::string("{\"key\": ") + c.stored + "}").ok());
    UserDefaults defaults(path_);
    EXPECT_EQ(c.integer, defaults.integerForKey("key"));
    EXPECT_EQ(c.real, defaults.doubleForKey("key"));
    EXPECT_EQ(c.flag, defaults.boolForKey("key"));
    EXPECT_EQ(c.text, defaults.stringForKey("key"));
  }
}

TEST_F(UserDefaultsTest, SettersAreReadAtOnceAndABurstIsWrittenOnceAMomentLater) {
  auto defaults = makeDefaults();
  for (int64_t n = 1; n <= 50; ++n) {
    defaults->setInteger("count", n);
    ASSERT_EQ(n, defaults->integerForKey("count"));
  }
  // A call's session id, set and taken away again before the write.
  defaults->setString("norvel_sid_str", "S-1");
  EXPECT_EQ("S-1", defaults->stringForKey("norvel_sid_str"));
  defaults->removeObjectForKey("norvel_sid_str");
  EXPECT_EQ(std::nullopt, defaults->objectForKey("norvel_sid_str"));
  env_.runUntilIdle();
  EXPECT_FALSE(std::filesystem::exists(path_)) << "a setter waited for the disk";

  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  EXPECT_EQ(1, renames_.load());
  Json::Value expected(Json::objectValue);
  expected["count"] = Json::Int64{50};
  EXPECT_EQ(expected, onDisk());

  // The next change is a write of its own, with what the store holds then.
  defaults->setString("norvel_sid_str", "S-2");
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  EXPECT_EQ(2, renames_.load());
  expected["norvel_sid_str"] = "S-2";
  EXPECT_EQ(expected, onDisk());
  EXPECT_TRUE(failures_.empty());
}

TEST_F(UserDefaultsTest, SynchronizeAndTheStoresEndWriteWhatWaits) {
  auto defaults = makeDefaults();
  defaults->setString("norvel_login_rtcid", "alice");
  defaults->synchronize();
  EXPECT_EQ("alice", UserDefaults(path_).stringForKey("norvel_login_rtcid"));
  defaults->removeObjectForKey("norvel_login_rtcid");
  defaults.reset();
  EXPECT_EQ(Json::Value(Json::objectValue), onDisk());
  // The queue's task, when it comes, finds nothing left to write.
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  EXPECT_EQ(2, renames_.load());
}

TEST_F(UserDefaultsTest, AFailedWriteIsToldAndKeepsTheStoredFileAndTheValueInMemory) {
  auto defaults = makeDefaults();
  defaults->setInteger("NMO_Zelk_NMO_ReqCount", 1);
  defaults->synchronize();
  // A write that stops before its rename, as a crash there would.
  setBeforeRenameHookForTesting([](const std::string&) { return Result::failure(5, "crash"); });
  defaults->setInteger("NMO_Zelk_NMO_ReqCount", 2);
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  EXPECT_EQ(std::vector<std::string>{"user defaults " + path_ + ": crash"}, failures_);
  EXPECT_EQ(2, defaults->integerForKey("NMO_Zelk_NMO_ReqCount"));
  setBeforeRenameHookForTesting(nullptr);
  EXPECT_EQ(1, UserDefaults(path_).integerForKey("NMO_Zelk_NMO_ReqCount"));
  // The read above had the write tried again on the file queue.
  env_.runUntilIdle();
  EXPECT_EQ(2, UserDefaults(path_).integerForKey("NMO_Zelk_NMO_ReqCount"));
  ASSERT_EQ(2u, failures_.size());
  EXPECT_EQ(0u, failures_[1].rfind("user defaults " + path_ + ": written again after ", 0)) << failures_[1];

  // A folder that is not there.
  auto unwritable = makeDefaults(dir_.file("missing/user-defaults.json"));
  unwritable->setString("a", "b");
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  ASSERT_EQ(3u, failures_.size());
  EXPECT_EQ("user defaults " + dir_.file("missing/user-defaults.json") + ": mkostemp: No such file or directory",
            failures_[2]);
  EXPECT_EQ("b", unwritable->stringForKey("a"));
}

TEST_F(UserDefaultsTest, WritesThatKeepFailingAreLoggedOnceAndTheFirstThatSucceedsAfterThemOnceMore) {
  // A file where the store's folder should be: every write fails, whoever runs the test.
  const std::string folder = dir_.file("Library");
  ASSERT_TRUE(writeFileAtomically(folder, "no folder").ok());
  const std::string path = folder + "/user-defaults.json";
  auto defaults = makeDefaults(path);
  for (int n = 1; n <= 50; ++n) {
    defaults->setInteger("NMO_Zelk_NMO_ReqCount", n);
    env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  }
  EXPECT_EQ(std::vector<std::string>{"user defaults " + path + ": mkostemp: Not a directory"}, failures_);

  ASSERT_TRUE(removeFile(folder).ok());
  ASSERT_TRUE(makeFolders(folder).ok());
  defaults->setInteger("NMO_Zelk_NMO_ReqCount", 51);
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  ASSERT_EQ(2u, failures_.size());
  EXPECT_EQ("user defaults " + path + ": written again after 50 failed writes", failures_[1]);
  EXPECT_EQ(51, UserDefaults(path).integerForKey("NMO_Zelk_NMO_ReqCount"));
}

// Under a data root refused for the run, the change waits in memory: reads of the store, however many, try no write of
// it (each would fail as the first did); only the next change tries once more.
TEST_F(UserDefaultsTest, UnderARefusedDataRootReadsTryNoWrite) {
  const std::string root = dir_.file("root");
  ASSERT_TRUE(makeFolders(root).ok());
  ASSERT_TRUE(writeFileAtomically(root + "/Library", "no folder").ok());
  setDataRoot(root);
  {
    UserDefaults defaults(StorePath(StorePath::Folder::kLibrary, "user-defaults.json"), queue_,
                          [this](const std::string& line) { failures_.push_back(line); });
    defaults.setString("norvel_login_rtcid", "alice");
    env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
    ASSERT_EQ(1u, failures_.size());
    EXPECT_NE(std::string::npos, failures_[0].find(": Not a directory")) << failures_[0];
    for (int read = 0; read < 2000; ++read) {
      ASSERT_EQ("alice", defaults.stringForKey("norvel_login_rtcid"));
      ASSERT_EQ(0u, env_.pendingTaskCount()) << "read " << read << " had a write tried";
      env_.fastForwardBy(Duration(1));
    }
    EXPECT_EQ(1u, failures_.size());
  }
  setDataRoot("");
}

// While no descriptor is left (a failure that passes), the first read after the failed write has it tried again and
// the next reads only once the wait after that try is over; writing works again, and the next try writes the change.
TEST_F(UserDefaultsTest, WhileAWriteFailsForAPassingReasonReadsTryItAtMostOncePerWait) {
  auto defaults = makeDefaults();
  // A write first: a sanitizer build checks the object of a virtual call (the queue's) through a descriptor the first
  // time it meets its type.
  defaults->setString("norvel_login_customid", "carol");
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  {
    NoFreeDescriptors outOfDescriptors;
    defaults->setString("norvel_login_rtcid", "alice");
    env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
    for (int read = 0; read < 2000; ++read) {
      ASSERT_EQ("alice", defaults->stringForKey("norvel_login_rtcid"));
      env_.runUntilIdle();
    }
    env_.fastForwardBy(BackgroundFile::kFirstRetryWait);
    for (int read = 0; read < 2000; ++read) {
      ASSERT_EQ("alice", defaults->stringForKey("norvel_login_rtcid"));
      env_.runUntilIdle();
    }
  }
  ASSERT_EQ(1u, failures_.size());
  EXPECT_NE(std::string::npos, failures_[0].find("Too many open files")) << failures_[0];
  EXPECT_FALSE(onDisk()->isMember("norvel_login_rtcid"));

  env_.fastForwardBy(2 * BackgroundFile::kFirstRetryWait);
  ASSERT_EQ("alice", defaults->stringForKey("norvel_login_rtcid"));
  env_.runUntilIdle();
  EXPECT_EQ("alice", UserDefaults::stringOf((*onDisk())["norvel_login_rtcid"]));
  // The write of the change, the first read's try, the try a second later.
  ASSERT_EQ(2u, failures_.size());
  EXPECT_EQ("user defaults " + path_ + ": written again after 3 failed writes", failures_[1]);
}

// The sign-out's removal of the user's id meets a passing fault (no descriptor left) where it is written; the values
// keep the removal, and the next chance writes it once writing works again.
TEST_F(UserDefaultsTest, ARemovalWhoseWriteFailedIsWrittenAtTheNextChance) {
  enum class Chance { kReadOfAnotherKey, kSynchronize, kNextChange, kEnd };
  struct Case {
    const char* name;
    Chance chance;
  };
  const Case cases[] = {
      {"a read of another key", Chance::kReadOfAnotherKey},
      {"synchronize", Chance::kSynchronize},
      {"the next change", Chance::kNextChange},
      {"the store's end", Chance::kEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failures_.clear();
    ASSERT_TRUE(removeFile(path_).ok());
    auto defaults = makeDefaults();
    defaults->setString("norvel_login_rtcid", "alice");
    defaults->setString("norvel_login_customid", "carol");
    defaults->synchronize();
    {
      NoFreeDescriptors outOfDescriptors;
      defaults->removeObjectForKey("norvel_login_rtcid");
      defaults->synchronize();
    }
    ASSERT_EQ(1u, failures_.size());
    EXPECT_NE(std::string::npos, failures_[0].find("Too many open files")) << failures_[0];
    EXPECT_EQ("alice", UserDefaults::stringOf((*onDisk())["norvel_login_rtcid"]));
    EXPECT_EQ(std::nullopt, defaults->objectForKey("norvel_login_rtcid"));

    Json::Value expected(Json::objectValue);
    expected["norvel_login_customid"] = "carol";
    switch (c.chance) {
      case Chance::kReadOfAnotherKey:
        // The read has the write tried on the file queue; it does not wait for it.
        EXPECT_EQ("carol", defaults->stringForKey("norvel_login_customid"));
        env_.runUntilIdle();
        break;
      case Chance::kSynchronize:
        defaults->synchronize();
        break;
      case Chance::kNextChange:
        defaults->setBool("flag", true);
        expected["flag"] = true;
        env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
        break;
      case Chance::kEnd:
        defaults.reset();
        break;
    }
    EXPECT_EQ(expected, onDisk());
    EXPECT_EQ(2u, failures_.size());
    // Written: reads cost no write any more.
    const int renames = renames_.load();
    if (defaults) {
      EXPECT_EQ("carol", defaults->stringForKey("norvel_login_customid"));
      env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
    }
    EXPECT_EQ(renames, renames_.load());
  }
}

// A cleaner of the temporary folder takes the whole data root away while the store is in use: a read of any key, once
// the look's interval is over, has the file written again with the values held, whether this run wrote them or read
// them from an earlier run's file; a fresh store over the same root finds them.
TEST_F(UserDefaultsTest, AFileTakenAwayWithItsDataRootIsWrittenAgainAtARead) {
  const std::string root = dir_.file("root");
  setDataRoot(root);
  const StorePath storePath(StorePath::Folder::kLibrary, "user-defaults.json");
  for (const bool writtenThisRun : {true, false}) {
    SCOPED_TRACE(writtenThisRun ? "written by this run" : "read from an earlier run's file");
    failures_.clear();
    if (!writtenThisRun) {
      UserDefaults earlier(storePath, queue_);
      earlier.setString("norvel_login_rtcid", "alice");
      earlier.synchronize();
    }
    {
      UserDefaults defaults(storePath, queue_, [this](const std::string& line) { failures_.push_back(line); });
      if (writtenThisRun) {
        defaults.setString("norvel_login_rtcid", "alice");
        env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
      }
      ASSERT_EQ("alice", defaults.stringForKey("norvel_login_rtcid"));
      removeFromAnotherProcess(root);
      env_.fastForwardBy(BackgroundFile::kRemovalLookInterval);
      EXPECT_EQ("alice", defaults.stringForKey("norvel_login_rtcid"));
      env_.runUntilIdle();
      EXPECT_EQ(std::vector<std::string>{"user defaults " + root +
                                         "/Library/user-defaults.json: the file was taken away; written again with "
                                         "what the store holds"},
                failures_);
    }
    EXPECT_EQ("alice", UserDefaults(storePath).stringForKey("norvel_login_rtcid"));
    removeFromAnotherProcess(root);
  }
  setDataRoot("");
}

TEST_F(UserDefaultsTest, ReadsOfAHealthyStoreWriteNothing) {
  auto defaults = makeDefaults();
  defaults->setString("norvel_login_rtcid", "alice");
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  ASSERT_EQ(1, renames_.load());
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ("alice", defaults->stringForKey("norvel_login_rtcid"));
    EXPECT_EQ(0, defaults->integerForKey("never set"));
  }
  env_.runUntilIdle();
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  EXPECT_EQ(1, renames_.load());
  EXPECT_EQ(0u, env_.pendingTaskCount());
}

// "k<thread>_<index>": the key one writer thread sets.
std::string writerKey(int thread, int index) {
  std::string key = "k";
  key += std::to_string(thread);
  key += '_';
  key += std::to_string(index);
  return key;
}

TEST_F(UserDefaultsTest, ConcurrentSettersLoseNoValue) {
  {
    // Written by the process's own writer thread while the setters run.
    UserDefaults defaults(path_);
    constexpr int kThreads = 4;
    constexpr int kKeysEach = 25;
    std::vector<std::future<void>> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.push_back(std::async(std::launch::async, [&defaults, t] {
        for (int i = 0; i < kKeysEach; ++i) {
          defaults.setInteger(writerKey(t, i), t * 100 + i);
        }
      }));
    }
    for (auto& writer : writers) {
      writer.get();
    }
  }
  UserDefaults reopened(path_);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(t * 100 + i, reopened.integerForKey(writerKey(t, i)));
    }
  }
}

TEST_F(UserDefaultsTest, StandardStoreLivesInTheLibraryFolder) {
  setDataRoot(dir_.path());
  UserDefaults::standard().setString("norvel_sid_str", "S");
  UserDefaults::standard().synchronize();
  EXPECT_EQ(0700, fileMode(dir_.file("Library")));
  EXPECT_EQ(0600, fileMode(dir_.file("Library/user-defaults.json")));
  EXPECT_EQ("S", UserDefaults(dir_.file("Library/user-defaults.json")).stringForKey("norvel_sid_str"));
}

// The process's store, first used while the data root cannot be reached for a moment, keeps the file it could not
// find, finds it at its next use, and writes it again with the changes made meanwhile.
TEST_F(UserDefaultsTest, StandardStoreFindsItsFileAgainAfterAPassingFailureAtItsFirstUse) {
  setDataRoot(dir_.path());
  const std::string path = dir_.file("Library/user-defaults.json");
  ASSERT_TRUE(makeFolders(dir_.file("Library")).ok());
  ASSERT_TRUE(writeFileAtomically(path, R"({"norvel_login_rtcid": "alice"})").ok());
  // A store of its own is used first (it makes the process's writer queue), so that what the process meets for the
  // first time while no descriptor is left is the data root's walk alone: a sanitizer build checks the object of a
  // virtual call through a descriptor the first time it meets its type.
  UserDefaults(dir_.file("another.json")).setString("warm", "up");
  testing::internal::CaptureStderr();
  {
    NoFreeDescriptors outOfDescriptors;
    EXPECT_EQ(std::nullopt, UserDefaults::standard().stringForKey("norvel_login_rtcid"));
    UserDefaults::standard().setString("norvel_sid_str", "S");
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("] user defaults " + path + ": data root " + dir_.path() +
                                        " cannot be reached now: open: Too many open files; the file is kept, and "
                                        "read again before it is written\n"))
      << log;
  EXPECT_EQ("alice", UserDefaults::standard().stringForKey("norvel_login_rtcid"));
  EXPECT_EQ("S", UserDefaults::standard().stringForKey("norvel_sid_str"));
  // Written by the store's own writer, a moment later.
  auto written = [&path] {
    Expected<std::string> text = readWholeFile(path);
    std::optional<Json::Value> values = text.ok() ? UserDefaults::valuesFromText(*text) : std::nullopt;
    return values && UserDefaults::stringOf((*values)["norvel_sid_str"]) == "S";
  };
  const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
  while (!written() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // Waits for the writer to finish with the file before the test's rename hook goes.
  UserDefaults::standard().synchronize();
  UserDefaults reopened(path);
  EXPECT_EQ("alice", reopened.stringForKey("norvel_login_rtcid"));
  EXPECT_EQ("S", reopened.stringForKey("norvel_sid_str"));
  setDataRoot("");
}

TEST(UserDefaultsExitTest, ANormalExitWritesWhatTheProcessStoreHasWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr char kFolderVariable[] = "DORIDORAZ_DEFAULTS_EXIT_FOLDER";
  std::optional<ScopedTempDir> owned;
  const std::string folder = folderSharedWithChild(kFolderVariable, owned);
  EXPECT_EXIT(
      {
        setDataRoot(folder);
        UserDefaults::standard().setString("norvel_login_rtcid", "alice");
        UserDefaults::standard().removeObjectForKey("norvel_sid_str");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  ASSERT_EQ(0, ::unsetenv(kFolderVariable));
  EXPECT_EQ("alice", UserDefaults(folder + "/Library/user-defaults.json").stringForKey("norvel_login_rtcid"));
}

// In a child process: the removal of the signed-out user's id fails where it is written, at synchronize() and at the
// store's own write a moment later (the one write it has scheduled); then writing works again and the process exits
// normally.
void exitAfterARemovalFailedToBeWritten(const std::string& folder) {
  static std::atomic<bool> failing{false};
  static std::atomic<int> failed{0};
  setDataRoot(folder);
  if (!makeFolders(folder + "/Library").ok() ||
      !writeFileAtomically(folder + "/Library/user-defaults.json", R"({"norvel_login_rtcid": "alice"})").ok()) {
    std::_Exit(2);
  }
  failing = true;
  setBeforeRenameHookForTesting([](const std::string&) {
    if (!failing) {
      return Result::success();
    }
    ++failed;
    return Result::failure(EIO, "crash");
  });
  UserDefaults::standard().removeObjectForKey("norvel_login_rtcid");
  UserDefaults::standard().synchronize();
  const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
  while (failed < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  if (failed != 2) {
    std::_Exit(3);  // the store's own write did not come, or came more than once
  }
  failing = false;
  std::exit(0);
}

TEST(UserDefaultsExitTest, ANormalExitWritesARemovalWhoseWriteFailed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr char kFolderVariable[] = "DORIDORAZ_DEFAULTS_FAILED_REMOVAL_FOLDER";
  std::optional<ScopedTempDir> owned;
  const std::string folder = folderSharedWithChild(kFolderVariable, owned);
  EXPECT_EXIT(exitAfterARemovalFailedToBeWritten(folder), testing::ExitedWithCode(0), "");
  ASSERT_EQ(0, ::unsetenv(kFolderVariable));
  const std::string path = folder + "/Library/user-defaults.json";
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::nullopt, UserDefaults(path).objectForKey("norvel_login_rtcid"));
}

// In a child process: sets values as fast as it can on a store written by its real writer thread, and is killed in
// the middle of the fifth write, its temporary file complete and not yet renamed.
[[noreturn]] void setUntilKilledWhileWriting(const std::string& path) {
  std::atomic<int> writes{0};
  setBeforeRenameHookForTesting([&writes](const std::string&) {
    if (writes.fetch_add(1) + 1 == 5) {
      ::raise(SIGKILL);
    }
    return Result::success();
  });
  UserDefaults defaults(path);
  for (int64_t n = 1;; ++n) {
    defaults.setObject("moment", Json::Value(Json::Int64{n}));
    defaults.setString("text", std::string(4096, static_cast<char>('a' + n % 26)));
  }
}

TEST(UserDefaultsCrashTest, ProcessKilledWhileWritingLeavesAReadableFileOfAnEarlierMoment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr char kFolderVariable[] = "DORIDORAZ_DEFAULTS_CRASH_FOLDER";
  std::optional<ScopedTempDir> owned;
  const std::string path = folderSharedWithChild(kFolderVariable, owned) + "/user-defaults.json";
  EXPECT_EXIT(setUntilKilledWhileWriting(path), testing::KilledBySignal(SIGKILL), "");
  ASSERT_EQ(0, ::unsetenv(kFolderVariable));

  Expected<std::string> text = readWholeFile(path);
  ASSERT_TRUE(text.ok()) << text.result().message();
  const std::optional<Json::Value> values = UserDefaults::valuesFromText(*text);
  ASSERT_TRUE(values.has_value()) << "not a whole file: " << text->substr(0, 80);
  EXPECT_GT((*values)["moment"].asInt64(), 0);
  const std::string written = (*values)["text"].asString();
  ASSERT_EQ(4096u, written.size());
  EXPECT_EQ(std::string(4096, written[0]), written);
  EXPECT_GT(UserDefaults(path).integerForKey("moment"), 0);
}

}  // namespace
}  // namespace doridoraz
