// The device id of an application whose files an earlier version kept in the data root that every application of the
// user shared: the application keeps the id kept there under its bundle id, in its own root from then on, and nothing
// else of the earlier root is used or changed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "monitor/PLXCommonUtils.h"
#include "platform/app_bundle.h"
#include "platform/atomic_file.h"
#include "platform/data_root.h"
#include "platform/keychain.h"
#include "platform/property_list.h"
#include "testing/monitor/monitor_test_support.h"
#include "testing/scoped_data_root.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

constexpr char kService[] = "RTC_UniqueId_com.example.host";

bool isMadeId(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// An id as the library keeps it in an item: archived as a property list holding one string.
std::string archivedId(const std::string& id) {
  const Expected<std::string> text = propertyListText(PlistValue(id));
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

// The application com.example.host on the default root of a user whose base is base (where $XDG_DATA_HOME leads, or
// the home folder of a user whose home is the shared temporary folder).
class EarlierRootIdTest : public MonitorServicesTest {
 protected:
  void SetUp() override {
    MonitorServicesTest::SetUp();
    facts_->set("rtcBundleId", "com.example.host");
    ASSERT_TRUE(writePropertyListFile(application_.file("Info.plist"),
                                      PlistValue(PlistValue::Dictionary{{"CFBundleIdentifier", "com.example.host"}}))
                    .ok());
    ASSERT_TRUE(setAppBundleDirectory(application_.path()).ok());
    ASSERT_EQ(0, ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1));
    setDataRoot("");
  }
  void TearDown() override {
    // Before the home folder goes.
    endUseOfDataRoot();
    resetAppBundleDirectory();
    MonitorServicesTest::TearDown();
  }

  // The lines logged so far that tell of the earlier root.
  std::vector<std::string> earlierRootLines() const {
    std::vector<std::string> lines;
    for (const auto& line : core_->logLines()) {
      if (line.text.find("earlier shared data root") != std::string::npos) {
        lines.push_back(line.text);
      }
    }
    return lines;
  }

  ScopedTempDir application_;
  ScopedTempDir home_;
  const std::string base_ = home_.file("doridoraz");
  const std::string ownKeychain_ = base_ + "/by-bundle-id/com.example.host/Library/Keychain";
};

struct EarlierIdCase {
  const char* name;
  // The texts of the items that the application's own keychain and the earlier one hold under kService; none for none.
  std::optional<std::string> own;
  std::optional<std::string> earlier;
  // The id the application has: none for a new one.
  std::optional<std::string> id;
  // Whether a line tells of an earlier item that could not be used.
  bool told;
};

void PrintTo(const EarlierIdCase& c, std::ostream* os) { *os << c.name; }

class EarlierIdTest : public EarlierRootIdTest, public ::testing::WithParamInterface<EarlierIdCase> {};

TEST_P(EarlierIdTest, TheIdKeptInTheEarlierSharedRootIsKeptInTheApplicationsOwn) {
  const EarlierIdCase& c = GetParam();
  if (c.own) {
    ASSERT_TRUE(Keychain(ownKeychain_).saveItem(kService, *c.own).ok());
  }
  if (c.earlier) {
    ASSERT_TRUE(Keychain(base_ + "/Library/Keychain").saveItem(kService, *c.earlier).ok());
    // An item of another application beside it.
    ASSERT_TRUE(Keychain(base_ + "/Library/Keychain")
                    .saveItem("RTC_UniqueId_com.example.other", archivedId("ANOTHER-APPLICATIONS-ID"))
                    .ok());
  }
  const std::vector<std::string> earlierItems = folderEntries(base_ + "/Library/Keychain");
  const std::string earlierItem =
      earlierItems.empty() ? "" : fileContents(base_ + "/Library/Keychain/" + earlierItems[0]);

  const Expected<std::string> id = PLXCommonUtils::readUniqueID();
  ASSERT_TRUE(id.ok()) << id.result().message();
  if (c.id) {
    EXPECT_EQ(*c.id, *id);
  } else {
    EXPECT_TRUE(isMadeId(*id)) << *id;
  }
  // In the application's own keychain as soon as it is had.
  const Expected<std::string> own = Keychain(ownKeychain_).loadItem(kService);
  EXPECT_EQ(archivedId(*id), own.ok() ? *own : own.result().message());
  env_.runUntilIdle();
  EXPECT_EQ(*id, PLXCommonUtils::getUniqueID());
  EXPECT_EQ(c.told ? 1u : 0u, earlierRootLines().size());

  // The earlier root as it was: nothing made, locked or written there.
  if (c.earlier) {
    EXPECT_EQ((std::vector<std::string>{"Library", "by-bundle-id"}), folderEntries(base_));
    EXPECT_EQ(earlierItems, folderEntries(base_ + "/Library/Keychain"));
    EXPECT_EQ(earlierItem, fileContents(base_ + "/Library/Keychain/" + earlierItems[0]));
  } else {
    EXPECT_EQ(std::vector<std::string>{"by-bundle-id"}, folderEntries(base_));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Items, EarlierIdTest,
    ::testing::Values(EarlierIdCase{"EarlierIdKept", std::nullopt, archivedId("EARLIER-ID"), "EARLIER-ID", false},
                      EarlierIdCase{"OwnIdFirst", archivedId("OWN-ID"), archivedId("EARLIER-ID"), "OWN-ID", false},
                      EarlierIdCase{"EmptyOwnIdReplaced", archivedId(""), archivedId("EARLIER-ID"), "EARLIER-ID",
                                    false},
                      EarlierIdCase{"NoEarlierRoot", std::nullopt, std::nullopt, std::nullopt, false},
                      EarlierIdCase{"EarlierItemDoesNotDecode", std::nullopt, "not an archive", std::nullopt, true}),
    [](const ::testing::TestParamInfo<EarlierIdCase>& row) { return std::string(row.param.name); });

// The earlier root of a user whose home is the shared temporary folder, whose Library folder is a link there (where
// any user could have put it): nothing is read through it, the run makes an id of its own and says why once.
TEST_F(EarlierRootIdTest, AnEarlierRootThatARootWouldRefuseGivesNoId) {
  ScopedTempDir shared;
  // The root below it is in use until then.
  const ScopedDataRootUse rootUse;
  setSharedTemporaryFolderForTesting(shared.path());
  ASSERT_EQ(0, ::setenv("HOME", shared.path().c_str(), 1));
  ASSERT_EQ(0, ::unsetenv("XDG_DATA_HOME"));
  setDataRoot("");
  const std::string base = shared.file(".local/share/doridoraz");
  ASSERT_TRUE(makeFolders(base).ok());
  ASSERT_TRUE(Keychain(shared.file("elsewhere/Keychain")).saveItem(kService, archivedId("PLANTED-ID")).ok());
  ASSERT_EQ(0, ::symlink(shared.file("elsewhere").c_str(), (base + "/Library").c_str()));

  const std::string id = PLXCommonUtils::getUniqueID();
  setSharedTemporaryFolderForTesting("");
  EXPECT_TRUE(isMadeId(id)) << id;
  env_.runUntilIdle();
  const std::vector<std::string> lines = earlierRootLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos,
            lines[0].find("KeyChainLoad of RTC_UniqueId_com.example.host from the earlier shared data root "
                          "failed: open: " +
                          base + "/Library is a symbolic link\n"))
      << lines[0];
  const Expected<std::string> own =
      Keychain(base + "/by-bundle-id/com.example.host/Library/Keychain").loadItem(kService);
  EXPECT_EQ(archivedId(id), own.ok() ? *own : own.result().message());
}

}  // namespace
}  // namespace doridoraz
