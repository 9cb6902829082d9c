#include "monitor/PLXCommonUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "monitor/MonitorServiceCore.h"
#include "platform/atomic_file.h"
#include "platform/data_root.h"
#include "platform/keychain.h"
#include "platform/property_list.h"
#include "testing/monitor/monitor_test_support.h"
#include "testing/no_free_descriptors.h"
#include "testing/removed_by_another_process.h"
#include "testing/scoped_data_root.h"
#include "testing/scoped_temp_dir.h"
#include "testing/sqlite_file_faults.h"
#include "testing/unprivileged_child.h"

namespace doridoraz {
namespace {

bool isUpperHex32(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

class PLXCommonUtilsTest : public MonitorServicesTest {
 protected:
  static constexpr char kService[] = "RTC_UniqueId_com.example.host";

  void SetUp() override {
    MonitorServicesTest::SetUp();
    facts_->set("rtcBundleId", "com.example.host");
  }
  // What the keychain holds, once the queues have run (none saves an id).
  std::optional<std::string> storedId() {
    env_.runUntilIdle();
    return PLXCommonUtils::keyChainLoad(kService);
  }
};

TEST_F(PLXCommonUtilsTest, NetworkTypeNamesFollowThePathAndTheRadio) {
  struct Case {
    NetworkReachability reachability;
    std::optional<std::string> radio;
    const char* name;
  };
  const Case cases[] = {
      {NetworkReachability::kNotReachable, "CTRadioAccessTechnologyLTE", "NoInternet"},
      {NetworkReachability::kViaWiFi, "CTRadioAccessTechnologyLTE", "WiFi"},
      {NetworkReachability::kViaWWAN, "CTRadioAccessTechnologyGPRS", "GPRS"},
      {NetworkReachability::kViaWWAN, "CTRadioAccessTechnologyEdge", "2.75G EDGE"},
      {NetworkReachability::kViaWWAN, "CTRadioAccessTechnologyWCDMA", "3G"},
      {NetworkReachability::kViaWWAN, "CTRadioAccessTechnologyHSDPA", "3.5G HSDPA"},
      {NetworkReachability::kViaWWAN, "CTRadioAccessTechnologyHSUPA", "3.5G HSUPA"},
      {NetworkReachability::kViaWWAN, "CTRadioAccessTechnologyCDMA1x", "2G"},
      {NetworkReachability::kViaWWAN, "CTRadioAccessTechnologyCDMAEVDORev0", "3G"},
      {NetworkReachability::kViaWWAN, "CTRadioAccessTechnologyCDMAEVDORevA", "3G"},
      {NetworkReachability::kViaWWAN, "CTRadioAccessTechnologyCDMAEVDORevB", "3G"},
      {NetworkReachability::kViaWWAN, "CTRadioAccessTechnologyeHRPD", "HRPD"},
      {NetworkReachability::kViaWWAN, "CTRadioAccessTechnologyLTE", "4G"},
      {NetworkReachability::kViaWWAN, "CTRadioAccessTechnologyNR", "WWAN"},
      {NetworkReachability::kViaWWAN, std::nullopt, "WWAN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    network_->set(c.reachability, c.radio);
    EXPECT_EQ(c.name, PLXCommonUtils::getNetworktype());
  }
  EXPECT_EQ("probe.example", network_->lastHost());
}

TEST_F(PLXCommonUtilsTest, Md5IsThirtyTwoUpperCaseDigits) {
  EXPECT_EQ("D41D8CD98F00B204E9800998ECF8427E", PLXCommonUtils::encryptMD5(""));
  EXPECT_EQ("900150983CD24FB0D6963F7D28E17F72", PLXCommonUtils::encryptMD5("abc"));
  EXPECT_TRUE(isUpperHex32(PLXCommonUtils::encryptMD5("中文 text")));
}

TEST_F(PLXCommonUtilsTest, DatesAreWrittenInChinaStandardTime) {
  setenv("TZ", "America/New_York", 1);  // the device's own zone does not matter
  tzset();
  EXPECT_EQ("1970年01月01日 08:00:00", PLXCommonUtils::formatterDate(0.0));
  EXPECT_EQ("2023年11月15日 06:13:20", PLXCommonUtils::formatterDate(1700000000.999));
  EXPECT_EQ("2024年03月01日 00:00:00", PLXCommonUtils::formatterDate(1709222400.0));  // 16:00 UTC the day before
  EXPECT_EQ("1969年12月31日 23:59:59", PLXCommonUtils::formatterDate(-28800.5));      // seconds round down
  EXPECT_EQ("", PLXCommonUtils::formatterDate(std::nullopt));
  EXPECT_EQ("", PLXCommonUtils::formatterDate(1e300));
}

TEST_F(PLXCommonUtilsTest, NewIdIsMadeOnceSavedAndKept) {
  const std::string id = PLXCommonUtils::getUniqueID();
  EXPECT_TRUE(isUpperHex32(id)) << id;
  EXPECT_EQ(id, PLXCommonUtils::getUniqueID());
  EXPECT_EQ(id, storedId());

  struct stat info {};
  ASSERT_EQ(0, ::stat(Keychain::standard().folder()->c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 0777);
  for (const auto& item : std::filesystem::directory_iterator(*Keychain::standard().folder())) {
    ASSERT_EQ(0, ::stat(item.path().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777) << item.path();
  }
}

// The id is on disk before the first caller has it: a run killed right after its first question (a tool's run, a
// crash at start-up) leaves it to the next run, which uses it.
TEST_F(PLXCommonUtilsTest, AnIdMadeIsOnDiskBeforeItIsHandedOut) {
  int idPipe[2];
  ASSERT_EQ(0, ::pipe(idPipe));
  runInAChildKilledRightAfter([&] {
    const std::string id = PLXCommonUtils::getUniqueID();
    return isUpperHex32(id) && ::write(idPipe[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
  });
  ::close(idPipe[1]);
  char made[64];
  const ssize_t length = ::read(idPipe[0], made, sizeof(made));
  ::close(idPipe[0]);
  ASSERT_EQ(32, length);
  EXPECT_EQ(std::string(made, 32), PLXCommonUtils::getUniqueID());
}

// Where the item cannot be written (a file where the keychain's folder should be), the run keeps the id it made and
// says so once.
TEST_F(PLXCommonUtilsTest, AnIdThatCannotBeSavedIsKeptForTheRunAndToldOnce) {
  ASSERT_TRUE(makeFolders(folder_.path() + "/Library").ok());
  ASSERT_TRUE(writeFileAtomically(folder_.path() + "/Library/Keychain", "no folder").ok());
  Expected<std::string> id = PLXCommonUtils::readUniqueID();
  ASSERT_TRUE(id.ok()) << id.result().message();
  EXPECT_TRUE(isUpperHex32(*id)) << *id;
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(*id, PLXCommonUtils::getUniqueID());
  }
  const auto lines = core_->logLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(MonitorServiceCore::kLevelWarn, lines[0].level);
  EXPECT_NE(std::string::npos, lines[0].text.find("KeyChainSave of RTC_UniqueId_com.example.host failed: "))
      << lines[0].text;
  EXPECT_NE(std::string::npos, lines[0].text.find("; the id made is kept for this run only")) << lines[0].text;
}

TEST_F(PLXCommonUtilsTest, StoredIdIsUsedAsItIs) {
  PLXCommonUtils::keyChainSave_data(kService, "SAVED-BY-AN-EARLIER-RUN");
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", PLXCommonUtils::getUniqueID());
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", storedId());
}

TEST_F(PLXCommonUtilsTest, StoredEmptyIdIsReplaced) {
  PLXCommonUtils::keyChainSave_data(kService, "");
  const std::string id = PLXCommonUtils::getUniqueID();
  EXPECT_TRUE(isUpperHex32(id)) << id;
  EXPECT_EQ(id, storedId());
}

TEST_F(PLXCommonUtilsTest, ItemThatDoesNotDecodeIsLoggedAndReplaced) {
  ASSERT_TRUE(Keychain::standard().saveItem(kService, "not an archive").ok());
  const std::string id = PLXCommonUtils::getUniqueID();
  EXPECT_TRUE(isUpperHex32(id)) << id;
  EXPECT_EQ(id, storedId());
  const auto lines = core_->logLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(MonitorServiceCore::kLevelInfo, lines[0].level);
  EXPECT_NE(std::string::npos, lines[0].text.find("KeyChainLoad Unarchive of RTC_UniqueId_com.example.host failed: "))
      << lines[0].text;
  EXPECT_EQ(0u, lines[0].text.rfind("PLXCommonUtils 第", 0)) << lines[0].text;
}

// The path of the one item the keychain holds.
std::string onlyItem() {
  const std::vector<std::string> items = folderEntries(*Keychain::standard().folder());
  EXPECT_EQ(1u, items.size());
  return items.empty() ? std::string() : *Keychain::standard().folder() + "/" + items[0];
}

// An item whose reads fail with an I/O error is read again at each call until they pass; no id is made over it.
TEST_F(PLXCommonUtilsTest, AnItemThatCannotBeReadNowIsKeptAndReadAgainByTheNextCall) {
  PLXCommonUtils::keyChainSave_data(kService, "SAVED-BY-AN-EARLIER-RUN");
  {
    FileFailingReads failing(onlyItem());
    EXPECT_EQ("", PLXCommonUtils::getUniqueID());
    Expected<std::string> read = PLXCommonUtils::readUniqueID();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(EIO, read.result().code());
  }
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", storedId()) << "no new id was saved over it";
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", PLXCommonUtils::getUniqueID());
  const auto lines = core_->logLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(MonitorServiceCore::kLevelInfo, lines[0].level);
  EXPECT_NE(std::string::npos,
            lines[0].text.find("KeyChainLoad of RTC_UniqueId_com.example.host failed: read: Input/output error; it is "
                               "read again when the id is next needed"))
      << lines[0].text;
}

// Checks that the run has an id of its own, the same at every call, told once, and that the item the keychain holds
// is not written over.
void expectAnIdOfTheRunsOwn(const SettableServiceCore& core, const std::string& why) {
  Expected<std::string> id = PLXCommonUtils::readUniqueID();
  ASSERT_TRUE(id.ok()) << id.result().message();
  EXPECT_TRUE(isUpperHex32(*id)) << *id;
  EXPECT_EQ(*id, PLXCommonUtils::getUniqueID());
  size_t told = 0;
  for (const auto& line : core.logLines()) {
    if (line.text.find("KeyChainLoad of RTC_UniqueId_com.example.host failed for good: " + why +
                       "; this run uses an id of its own, which is not saved over the item") != std::string::npos) {
      EXPECT_EQ(MonitorServiceCore::kLevelWarn, line.level);
      ++told;
    }
  }
  EXPECT_EQ(1u, told);
}

// An item that cannot be read for good (a folder in its place, no permission) gives the run an id of its own at once:
// records and uploads have an id, and the item, which may hold the device's id, is not written over.
TEST_F(PLXCommonUtilsTest, AnItemThatCannotBeReadForGoodGivesTheRunAnIdOfItsOwn) {
  PLXCommonUtils::keyChainSave_data(kService, "SAVED-BY-AN-EARLIER-RUN");
  {
    UnreadableFile folderInItsPlace(onlyItem());
    expectAnIdOfTheRunsOwn(*core_, "read: Is a directory");
  }
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", storedId());
  EXPECT_NE("SAVED-BY-AN-EARLIER-RUN", PLXCommonUtils::getUniqueID()) << "the run keeps the id it has";
}

TEST_F(PLXCommonUtilsTest, AnItemThatTheUserMayNotReadGivesTheRunAnIdOfItsOwn) {
  // The child walks the root from "/": a root it may walk to, whatever TMPDIR is.
  const ScopedDataRoot root(temporaryFolderForChild());
  handToChild(root.path());
  runInChild([this] {
    PLXCommonUtils::keyChainSave_data(kService, "SAVED-BY-AN-EARLIER-RUN");
    const std::string item = onlyItem();
    ASSERT_EQ(0, ::chmod(item.c_str(), 0));
    expectAnIdOfTheRunsOwn(*core_, "open: Permission denied");
    ASSERT_EQ(0, ::chmod(item.c_str(), 0600));
    EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", storedId());
  });
}

// Reads that keep failing with an I/O error count as a failure for good once they have failed for a minute.
TEST_F(PLXCommonUtilsTest, AnItemWhoseReadsFailForAMinuteGivesTheRunAnIdOfItsOwn) {
  PLXCommonUtils::keyChainSave_data(kService, "SAVED-BY-AN-EARLIER-RUN");
  {
    FileFailingReads failing(onlyItem());
    EXPECT_FALSE(PLXCommonUtils::readUniqueID().ok());
    env_.fastForwardBy(PLXCommonUtils::kUnreadableForGoodAfter - Duration(1));
    EXPECT_FALSE(PLXCommonUtils::readUniqueID().ok());
    env_.fastForwardBy(Duration(1));
    expectAnIdOfTheRunsOwn(*core_, "read: Input/output error");
  }
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", storedId());
}

// First asked for while the data root cannot be reached for a moment, the device id is neither made nor saved; the
// next call finds the id an earlier run saved.
TEST_F(PLXCommonUtilsTest, ASavedIdIsFoundAfterAPassingFailureAtTheKeychainsFirstUse) {
  Expected<std::string> archive = propertyListText(PlistValue("SAVED-BY-AN-EARLIER-RUN"));
  ASSERT_TRUE(archive.ok());
  ASSERT_TRUE(Keychain(folder_.path() + "/Library/Keychain").saveItem(kService, *archive).ok());
  // A line logged and the clock read first: a sanitizer build checks the object of a virtual call (the service core's,
  // the dispatcher's, the clock's) through a descriptor the first time it meets its type.
  monitorLog(MonitorServiceCore::kLevelInfo, "test", "first line");
  (void)processClock().monotonicNow();
  {
    NoFreeDescriptors outOfDescriptors;
    EXPECT_EQ("", PLXCommonUtils::getUniqueID());
    // Told apart from an id read or made, each time it is asked for.
    Expected<std::string> read = PLXCommonUtils::readUniqueID();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(EMFILE, read.result().code());
  }
  ASSERT_TRUE(PLXCommonUtils::readUniqueID().ok());
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", PLXCommonUtils::getUniqueID());
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", storedId()) << "no new id was saved over it";
  // The failures are logged once: a log line makes a log record, which asks for the id again.
  const auto lines = core_->logLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::string::npos, lines[1].text.find("KeyChainLoad of RTC_UniqueId_com.example.host failed: data root " +
                                                  folder_.path() + " cannot be reached now: open: Too many open files"))
      << lines[1].text;
}

// A data root that can never be written (a file where its Library folder should be) is refused: its keychain holds no
// item, and the run makes an id of its own and keeps it, without a failed read to tell of.
TEST_F(PLXCommonUtilsTest, UnderARefusedDataRootTheRunMakesAnIdOfItsOwn) {
  const std::string root = folder_.subfolder("root");
  ASSERT_TRUE(writeFileAtomically(root + "/Library", "no folder").ok());
  setDataRoot(root);
  Expected<std::string> id = PLXCommonUtils::readUniqueID();
  ASSERT_TRUE(id.ok()) << id.result().message();
  EXPECT_TRUE(isUpperHex32(*id)) << *id;
  env_.runUntilIdle();
  EXPECT_EQ(*id, PLXCommonUtils::getUniqueID());
  EXPECT_EQ(std::vector<std::string>{"Library"}, folderEntries(root));
  ASSERT_TRUE(Keychain::standard().folder().ok());
  EXPECT_EQ(0u, Keychain::standard().folder()->rfind(kRefusedDataRoot, 0)) << *Keychain::standard().folder();
  for (const auto& line : core_->logLines()) {
    EXPECT_EQ(std::string::npos, line.text.find("KeyChainLoad")) << line.text;
  }
}

// A cleaner of the temporary folder takes the whole data root away while the host runs: the next sign-in saves the
// device id of the run again, with one line, and the keychain then holds it for the next run; a sign-in that finds
// the item there writes nothing.
TEST_F(PLXCommonUtilsTest, AnIdWhoseItemWasTakenAwayIsSavedAgainAtTheNextSignIn) {
  const std::string id = PLXCommonUtils::getUniqueID();
  ASSERT_TRUE(isUpperHex32(id)) << id;
  ASSERT_EQ(id, storedId());
  EXPECT_FALSE(PLXCommonUtils::saveUniqueIDAgainIfRemoved());
  removeFromAnotherProcess(folder_.path());
  ASSERT_EQ(std::nullopt, storedId());

  EXPECT_TRUE(PLXCommonUtils::saveUniqueIDAgainIfRemoved());
  EXPECT_EQ(id, storedId());
  EXPECT_FALSE(PLXCommonUtils::saveUniqueIDAgainIfRemoved());
  EXPECT_EQ(id, PLXCommonUtils::getUniqueID());
  const auto lines = core_->logLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(MonitorServiceCore::kLevelWarn, lines[0].level);
  EXPECT_NE(std::string::npos, lines[0].text.find("KeyChainSave of RTC_UniqueId_com.example.host: the item was gone; "
                                                  "the device id of this run is saved in it again"))
      << lines[0].text;
}

// What a sign-in finds where the device id's item was: nothing is written over an item that is there (another process
// of the application saved its own id) or that cannot be read now, nor is an id saved that the run does not hold
// (not asked for yet) or that is its own because the item could not be read for good; a keychain that can hold no
// item (a refused data root) is not written either. No line is logged.
enum class ItemAtSignIn { kSavedByAnotherProcess, kUnreadableNow, kRunsOwnId, kIdNotAskedForYet, kRefusedDataRoot };
struct NotSavedAgainCase {
  const char* name;
  ItemAtSignIn item;
};
void PrintTo(const NotSavedAgainCase& c, std::ostream* out) { *out << c.name; }

class PLXCommonUtilsNotSavedAgainTest : public PLXCommonUtilsTest,
                                        public ::testing::WithParamInterface<NotSavedAgainCase> {
 protected:
  // Another process of the application replaces the item with an id of its own.
  void saveInAnotherProcess(const std::string& id) {
    const bool ran =
        ranInChild([] { return true; },
                   [this, &id] {
                     Expected<std::string> archive = propertyListText(PlistValue(id));
                     ASSERT_TRUE(archive.ok());
                     ASSERT_TRUE(Keychain(folder_.path() + "/Library/Keychain").saveItem(kService, *archive).ok());
                   },
                   /*asUnprivilegedUser=*/false);
    ASSERT_TRUE(ran);
  }
};

TEST_P(PLXCommonUtilsNotSavedAgainTest, ASignInWritesNoItemThatIsThereOrThatTheRunMayNotWrite) {
  std::optional<std::string> expectedItem;
  std::optional<FileFailingReads> failingReads;
  switch (GetParam().item) {
    case ItemAtSignIn::kSavedByAnotherProcess:
      ASSERT_TRUE(isUpperHex32(PLXCommonUtils::getUniqueID()));
      saveInAnotherProcess("ANOTHER-RUNS-ID");
      expectedItem = "ANOTHER-RUNS-ID";
      break;
    case ItemAtSignIn::kUnreadableNow:
      ASSERT_TRUE(isUpperHex32(PLXCommonUtils::getUniqueID()));
      saveInAnotherProcess("ANOTHER-RUNS-ID");
      failingReads.emplace(onlyItem());
      expectedItem = "ANOTHER-RUNS-ID";
      break;
    case ItemAtSignIn::kRunsOwnId: {
      PLXCommonUtils::keyChainSave_data(kService, "SAVED-BY-AN-EARLIER-RUN");
      const std::string item = onlyItem();
      {
        UnreadableFile folderInItsPlace(item);
        ASSERT_TRUE(isUpperHex32(PLXCommonUtils::getUniqueID()));
      }
      removeFromAnotherProcess(item);
      break;
    }
    case ItemAtSignIn::kIdNotAskedForYet:
      break;
    case ItemAtSignIn::kRefusedDataRoot: {
      const std::string root = folder_.subfolder("root");
      ASSERT_TRUE(writeFileAtomically(root + "/Library", "no folder").ok());
      setDataRoot(root);
      ASSERT_TRUE(isUpperHex32(PLXCommonUtils::getUniqueID()));
      break;
    }
  }
  const size_t linesBefore = core_->logLines().size();
  EXPECT_FALSE(PLXCommonUtils::saveUniqueIDAgainIfRemoved());
  failingReads.reset();
  EXPECT_EQ(expectedItem, storedId());
  EXPECT_EQ(linesBefore, core_->logLines().size());
}

INSTANTIATE_TEST_SUITE_P(
    Items, PLXCommonUtilsNotSavedAgainTest,
    ::testing::Values(NotSavedAgainCase{"SavedByAnotherProcess", ItemAtSignIn::kSavedByAnotherProcess},
                      NotSavedAgainCase{"UnreadableNow", ItemAtSignIn::kUnreadableNow},
                      NotSavedAgainCase{"RunsOwnIdAfterItWasUnreadableForGood", ItemAtSignIn::kRunsOwnId},
                      NotSavedAgainCase{"IdNotAskedForYet", ItemAtSignIn::kIdNotAskedForYet},
                      NotSavedAgainCase{"RefusedDataRoot", ItemAtSignIn::kRefusedDataRoot}),
    [](const ::testing::TestParamInfo<NotSavedAgainCase>& row) { return std::string(row.param.name); });

TEST_F(PLXCommonUtilsTest, WithoutBundleIdTheIdIsEmptyAndNothingIsSaved) {
  facts_->set("rtcBundleId", "");
  EXPECT_EQ("", PLXCommonUtils::getUniqueID());
  EXPECT_TRUE(PLXCommonUtils::readUniqueID().ok()) << "no id, and none to read";
  env_.runUntilIdle();
  EXPECT_FALSE(PLXCommonUtils::keyChainLoad("RTC_UniqueId_"));
  // The next call tries again.
  facts_->set("rtcBundleId", "com.example.host");
  EXPECT_TRUE(isUpperHex32(PLXCommonUtils::getUniqueID()));
}

TEST_F(PLXCommonUtilsTest, ThreadsAskingAtOnceGetOneId) {
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (std::string& id : ids) {
    threads.emplace_back([&id] { id = PLXCommonUtils::getUniqueID(); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(1u, std::set<std::string>(ids.begin(), ids.end()).size());
  EXPECT_EQ(ids[0], storedId());
}

}  // namespace
}  // namespace doridoraz
