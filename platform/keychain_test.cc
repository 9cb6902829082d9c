/*
 * Round-trips items through Keychain objects over one folder in a fresh temporary directory, and
 * reopens that folder with new objects to show that only the files carry data between them. The
 * tests cover how service and account name an item, file modes, names that must stay inside the
 * folder, corrupt files, which load failures leave an item possibly present, saves cut short
 * before their rename, failure logging, and the process's keychain under a data root. Each test
 * builds its own Keychain except the standard one, which all tests share and which finds its
 * folder from the data root at each use.
 */
#include "platform/keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/data_root.h"
#include "testing/no_free_descriptors.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

class KeychainTest : public ::testing::Test {
 protected:
  // The hook is cleared here as well, so a test that stops early on a failed ASSERT does not leave
  // every later save failing before its rename.
  ~KeychainTest() override { setBeforeRenameHookForTesting(nullptr); }

  // The one item file in the keychain folder.
  std::string onlyItemFile() const {
    // Expects exactly one entry, and returns an empty path rather than index an empty list.
    auto entries = folderEntries(folder_);
    EXPECT_EQ(1u, entries.size());
    return entries.empty() ? std::string() : folder_ + "/" + entries[0];
  }

  ScopedTempDir dir_;
  // Set after dir_ because members are built in declaration order. This is the same path that the
  // standard keychain uses once the data root is dir_, as StandardKeychainLivesInTheLibraryFolder
  // checks.
  const std::string folder_ = dir_.file("Library/Keychain");
};

TEST_F(KeychainTest, SavedItemSurvivesReopenUntilDeleted) {
  // The length is given because the bytes hold a zero: "id", \0, \xff, \x01 and " text" make 2 + 1
  // + 1 + 1 + 5 = 10. Without it the string would stop at the zero.
  const std::string bytes("id\0\xff\x01 text", 10);
  {
    Keychain keychain(folder_);
    ASSERT_TRUE(keychain.saveItem("key_idfv", "first").ok());
    // This replaces "first", and the reopened keychain below reads only this value.
    ASSERT_TRUE(keychain.saveItem("key_idfv", "9F3C1A2B-4D5E-4F60-8A7B-1C2D3E4F5A6B").ok());
    ASSERT_TRUE(keychain.saveItem("service", "account", bytes).ok());
  }

  Keychain reopened(folder_);
  EXPECT_EQ("9F3C1A2B-4D5E-4F60-8A7B-1C2D3E4F5A6B", *reopened.loadItem("key_idfv"));
  EXPECT_EQ(bytes, *reopened.loadItem("service", "account"));

  ASSERT_TRUE(reopened.deleteItem("key_idfv").ok());
  auto deleted = reopened.loadItem("key_idfv");
  EXPECT_EQ(Keychain::kItemNotFound, deleted.result().code());
  EXPECT_EQ("keychain item of service \"key_idfv\" not found", deleted.result().message());
  // Deleting an item that is already gone still succeeds, and the other item is untouched.
  EXPECT_TRUE(reopened.deleteItem("key_idfv").ok());
  EXPECT_EQ(bytes, *reopened.loadItem("service", "account"));
}

TEST_F(KeychainTest, ServiceAndAccountBothNameTheItem) {
  Keychain keychain(folder_);
  // Without the length prefix in itemName, both pairs would hash "abc" and the second save would
  // overwrite the first.
  ASSERT_TRUE(keychain.saveItem("ab", "c", "1").ok());
  ASSERT_TRUE(keychain.saveItem("a", "bc", "2").ok());
  ASSERT_TRUE(keychain.saveItem("RTC_UniqueId_com.example.app", "3").ok());

  EXPECT_EQ("1", *keychain.loadItem("ab", "c"));
  EXPECT_EQ("2", *keychain.loadItem("a", "bc"));
  EXPECT_EQ("3", *keychain.loadItem("RTC_UniqueId_com.example.app", "RTC_UniqueId_com.example.app"));
  // A different account under a known service is a different item.
  EXPECT_EQ(Keychain::kItemNotFound, keychain.loadItem("ab", "ab").result().code());
}

TEST_F(KeychainTest, FilesAreOwnerOnlyInAnOwnerOnlyFolder) {
  ::umask(022);
  Keychain keychain(folder_);
  ASSERT_TRUE(keychain.saveItem("key_idfv", "secret").ok());
  EXPECT_EQ(0700, fileMode(folder_));
  EXPECT_EQ(0700, fileMode(dir_.file("Library")));
  EXPECT_EQ(0600, fileMode(onlyItemFile()));
}

TEST_F(KeychainTest, NamesWithSlashesAndDotsStayInTheFolder) {
  const std::string hostileNames[] = {"../escape", "../../../etc/passwd", "/absolute", "a/b", "..", ".",
                                      "",          std::string(1000, 'x')};
  Keychain keychain(folder_);
  for (const auto& name : hostileNames) {
    SCOPED_TRACE(name.substr(0, 30));
    // The one-key form, so each name is both service and account.
    ASSERT_TRUE(keychain.saveItem(name, "data of " + name).ok());
    EXPECT_EQ("data of " + name, *keychain.loadItem(name));
  }
  // Nothing but the keychain's own folder appeared around it, and inside only item files of fixed-form names.
  EXPECT_EQ(std::vector<std::string>{"Library"}, folderEntries(dir_.path()));
  EXPECT_EQ(std::vector<std::string>{"Keychain"}, folderEntries(dir_.file("Library")));
  auto items = folderEntries(folder_);
  // Eight distinct names give eight files.
  EXPECT_EQ(std::size(hostileNames), items.size());
  for (const auto& item : items) {
    // 64 hex digits of SHA-256 plus the five characters of ".item".
    EXPECT_EQ(64u + 5u, item.size()) << item;
    // Only checks that each character is a lowercase hex digit or a character of ".item".
    EXPECT_EQ(std::string::npos, item.find_first_not_of("0123456789abcdef.item")) << item;
  }
}

TEST_F(KeychainTest, CorruptItemReadsAsAbsentAndIsReplacedBySave) {
  Keychain keychain(folder_);
  ASSERT_TRUE(keychain.saveItem("other", "other data").ok());
  const std::string otherItem = onlyItemFile();
  auto otherText = readWholeFile(otherItem);
  ASSERT_TRUE(otherText.ok());
  // Deleted so that onlyItemFile finds only the key_idfv file.
  ASSERT_TRUE(keychain.deleteItem("other").ok());
  ASSERT_TRUE(keychain.saveItem("key_idfv", "good").ok());
  const std::string item = onlyItemFile();

  const std::string corruptTexts[] = {
      "",
      "garbage",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>service</key><string>key_idfv</string></dict></plist>",
      "<plist version=\"1.0\"><dict><key>service</key><string>key_idfv</string><key>account</key>"
      "<string>key_idfv</string><key>data</key><string>not data</string></dict></plist>",
      "<plist version=\"1.0\"><array/></plist>",
      // Another item's file under this item's name.
      *otherText,
  };
  for (const auto& text : corruptTexts) {
    SCOPED_TRACE(text.substr(0, 40));
    // Overwrites the item's file directly. The texts cover an unreadable list, a missing account
    // and data, data stored as a string, an array, and a valid item of another service.
    ASSERT_TRUE(writeFileAtomically(item, text).ok());
    auto loaded = keychain.loadItem("key_idfv");
    EXPECT_FALSE(loaded.ok());
    EXPECT_EQ(Keychain::kItemCorrupt, loaded.result().code());
    // rfind at position 0 tests that the message starts with the prefix.
    EXPECT_EQ(0u, loaded.result().message().rfind("keychain item of service \"key_idfv\" is corrupt: ", 0))
        << loaded.result().message();

    // The save replaces the corrupt file, and the next iteration corrupts that fresh file again.
    ASSERT_TRUE(keychain.saveItem("key_idfv", "again").ok());
    EXPECT_EQ("again", *keychain.loadItem("key_idfv"));
  }
}

TEST_F(KeychainTest, OnlyAnItemWhoseFileCannotBeReadMayBeThereStill) {
  Keychain keychain(folder_);
  EXPECT_FALSE(Keychain::itemMayBeThereStill(keychain.loadItem("key_idfv").result())) << "not there";
  ASSERT_TRUE(keychain.saveItem("key_idfv", "good").ok());
  const std::string item = onlyItemFile();
  {
    UnreadableFile unreadable(item);
    Expected<std::string> loaded = keychain.loadItem("key_idfv");
    ASSERT_FALSE(loaded.ok());
    // Reading fails with a code other than ENOENT or ENOTDIR, so loadItem returns the system
    // failure unchanged.
    EXPECT_EQ("read: Is a directory", loaded.result().message());
    EXPECT_TRUE(Keychain::itemMayBeThereStill(loaded.result()));
  }
  ASSERT_TRUE(writeFileAtomically(item, "garbage").ok());
  EXPECT_FALSE(Keychain::itemMayBeThereStill(keychain.loadItem("key_idfv").result())) << "corrupt";
}

TEST_F(KeychainTest, CrashDuringSaveKeepsTheOldItem) {
  Keychain keychain(folder_);
  ASSERT_TRUE(keychain.saveItem("RTC_UniqueId_app", "OLD").ok());
  // The write fails just before its rename, so the new text never replaces the item's file.
  setBeforeRenameHookForTesting([](const std::string&) { return Result::failure(Result::kGeneric, "crash"); });
  EXPECT_FALSE(keychain.saveItem("RTC_UniqueId_app", "NEW").ok());
  setBeforeRenameHookForTesting(nullptr);
  // A fresh object reads the file, not anything kept in memory.
  EXPECT_EQ("OLD", *Keychain(folder_).loadItem("RTC_UniqueId_app"));
}

TEST_F(KeychainTest, SavesThatKeepFailingAreLoggedOnceAndTheFirstThatSucceedsAfterThemOnceMore) {
  // A file where the keychain's folder should be: every save fails, whoever runs the test.
  ASSERT_TRUE(makeFolders(dir_.file("Library")).ok());
  // Saves fail with ENOTDIR at ownFolder before any item is written.
  ASSERT_TRUE(writeFileAtomically(folder_, "no folder").ok());
  std::vector<std::string> lines;
  Keychain keychain(folder_, [&lines](const std::string& line) { lines.push_back(line); });
  for (int n = 0; n < 20; ++n) {
    EXPECT_EQ(ENOTDIR, keychain.saveItem("key_idfv", "9F3C1A2B").code());
  }
  // Twenty failures produce only the first line.
  EXPECT_EQ(std::vector<std::string>{"keychain " + folder_ + ": open: " + folder_ + " is not a folder"}, lines);

  // Removing the file lets the next save make the folder.
  ASSERT_TRUE(removeFile(folder_).ok());
  ASSERT_TRUE(keychain.saveItem("key_idfv", "9F3C1A2B").ok());
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("keychain " + folder_ + ": written again after 20 failed writes", lines[1]);
  EXPECT_EQ("9F3C1A2B", *keychain.loadItem("key_idfv"));
}

TEST_F(KeychainTest, StandardKeychainLivesInTheLibraryFolder) {
  // The standard keychain is a process-wide object shared by all tests, and it finds its folder
  // from the data root at each use.
  setDataRoot(dir_.path());
  EXPECT_EQ(folder_, *Keychain::standard().folder());
  ASSERT_TRUE(Keychain::standard().saveItem("key_idfv", "V").ok());
  EXPECT_EQ("V", *Keychain(folder_).loadItem("key_idfv"));
}

// The process's keychain, first used while the data root cannot be reached for a moment, finds the root at its next
// use: the items kept earlier are found there, and saves land there again.
TEST_F(KeychainTest, StandardKeychainFindsItsFolderAgainAfterAPassingFailureAtItsFirstUse) {
  setDataRoot(dir_.path());
  ASSERT_TRUE(Keychain(folder_).saveItem("RTC_UniqueId_app", "SAVED-BY-AN-EARLIER-RUN").ok());
  {
    // While this is in scope, opening fails with EMFILE, so the data root cannot be reached.
    NoFreeDescriptors outOfDescriptors;
    Expected<std::string> loaded = Keychain::standard().loadItem("RTC_UniqueId_app");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(EMFILE, loaded.result().code());
    EXPECT_EQ("data root " + dir_.path() + " cannot be reached now: open: Too many open files",
              loaded.result().message());
    EXPECT_TRUE(Keychain::itemMayBeThereStill(loaded.result())) << "nothing may be saved over it";
    // The delete also fails instead of counting the unreached item as removed.
    EXPECT_EQ(EMFILE, Keychain::standard().deleteItem("RTC_UniqueId_app").code());
  }
  // Once descriptors are free again, the same object reaches the root and finds the item saved
  // earlier.
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", *Keychain::standard().loadItem("RTC_UniqueId_app"));
  ASSERT_TRUE(Keychain::standard().saveItem("key_idfv", "V").ok());
  EXPECT_EQ("V", *Keychain(folder_).loadItem("key_idfv"));
  EXPECT_EQ(folder_, *Keychain::standard().folder());
  setDataRoot("");
}

}  // namespace
}  // namespace doridoraz
