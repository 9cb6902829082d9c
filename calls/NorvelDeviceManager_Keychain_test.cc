/*
 * Checks how getIDFV and the keychain helpers of NorvelDeviceManager keep a vendor id. A usable
 * kept text is handed out; anything else makes the manager ask the simulated device and keep its
 * answer. Failures are brought about on purpose, an unreadable item file or a process with no free
 * descriptor, to show that a read which fails leaves the kept item in place and is tried again by
 * the next call. Every test works through the shared DeviceSimulation and the standard keychain
 * under its own data root.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "calls/NorvelDeviceManager.h"
#include "platform/data_root.h"
#include "platform/device_simulation.h"
#include "platform/keychain.h"
#include "platform/property_list.h"
#include "testing/no_free_descriptors.h"
#include "testing/scoped_data_root.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

// The id the fixture gives the simulated device; tests that swap in another id check that this
// kept one still wins.
constexpr char kVendorId[] = "6F1E2D3C-4B5A-4968-8776-5A4B3C2D1E0F";

// Each test runs in a process of its own, so the process's keychain lies in this test's folder.
class NorvelDeviceManagerKeychainTest : public testing::Test {
 protected:
  // The device is the process-wide one, so the id is set again before every test rather than left
  // from an earlier one.
  NorvelDeviceManagerKeychainTest() { DeviceSimulation::shared().setIdentifierForVendor(kVendorId); }

  // Reads the vendor-id item back the way getIDFV stores it; none when nothing is kept, the
  // archive does not decode, or the value is not text.
  static std::optional<std::string> keptVendorId() {
    std::optional<PlistValue> kept = NorvelDeviceManager::keychainLoad("key_idfv");
    if (!kept || kept->asString() == nullptr) {
      return std::nullopt;
    }
    return *kept->asString();
  }

  // The standard keychain's folder lies under this root, as the Library/Keychain path written by
  // one test below shows.
  ScopedDataRoot dir_;
};

TEST_F(NorvelDeviceManagerKeychainTest, VendorIdIsKeptAndHandedOutAgain) {
  EXPECT_EQ(kVendorId, NorvelDeviceManager::getIDFV());
  EXPECT_EQ(kVendorId, keptVendorId());
  // The item is named by "key_idfv" as both service and account.
  EXPECT_TRUE(Keychain::standard().loadItem("key_idfv", "key_idfv").ok());

  DeviceSimulation::shared().setIdentifierForVendor("00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(kVendorId, NorvelDeviceManager::getIDFV());
}

TEST_F(NorvelDeviceManagerKeychainTest, AnEmptyOrUnusableKeptValueIsReplaced) {
  const PlistValue unusable[] = {PlistValue(""), PlistValue(int64_t{42}), PlistValue(PlistValue::Array{"x"})};
  for (const PlistValue& kept : unusable) {
    NorvelDeviceManager::keychainSave_data("key_idfv", kept);
    EXPECT_EQ(kVendorId, NorvelDeviceManager::getIDFV());
    EXPECT_EQ(kVendorId, keptVendorId());
  }
}

TEST_F(NorvelDeviceManagerKeychainTest, AnArchiveThatDoesNotDecodeIsLoggedAndReplaced) {
  ASSERT_TRUE(Keychain::standard().saveItem("key_idfv", "not an archive").ok());
  testing::internal::CaptureStderr();
  EXPECT_EQ(std::nullopt, NorvelDeviceManager::keychainLoad("key_idfv"));
  const std::string log = testing::internal::GetCapturedStderr();
  // Matched from the closing bracket on, so whatever platformLog puts before the message does not
  // matter.
  EXPECT_NE(std::string::npos, log.find("] Unarchive of key_idfv failed: ")) << log;

  EXPECT_EQ(kVendorId, NorvelDeviceManager::getIDFV());
  EXPECT_EQ(kVendorId, keptVendorId());
}

TEST_F(NorvelDeviceManagerKeychainTest, AKeptIdThatCannotBeReadIsNeitherReplacedNorForgotten) {
  NorvelDeviceManager::keychainSave_data("key_idfv", PlistValue(kVendorId));
  DeviceSimulation::shared().setIdentifierForVendor("00000000-0000-4000-8000-000000000000");
  // Exactly one item file exists, the one saved above, so it is the file made unreadable below.
  const std::vector<std::string> items = folderEntries(*Keychain::standard().folder());
  ASSERT_EQ(1u, items.size());
  testing::internal::CaptureStderr();
  {
    UnreadableFile unreadable(*Keychain::standard().folder() + "/" + items[0]);
    // While the item cannot be read, getIDFV returns empty and neither saves the device's new id
    // over the item nor deletes it.
    EXPECT_EQ("", NorvelDeviceManager::getIDFV());
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("] Load of key_idfv failed: read: Is a directory")) << log;

  // Once the file is readable again, the id kept before the failure is still there and is still
  // handed out.
  EXPECT_EQ(kVendorId, keptVendorId());
  EXPECT_EQ(kVendorId, NorvelDeviceManager::getIDFV());
}

// First asked for while the data root cannot be reached for a moment, the vendor id is neither made nor kept; the next
// call finds the id an earlier run kept, and the keychain keeps again what it is given.
TEST_F(NorvelDeviceManagerKeychainTest, AKeptIdIsFoundAfterAPassingFailureAtTheKeychainsFirstUse) {
  Expected<std::string> archive = propertyListText(PlistValue("KEPT-BY-AN-EARLIER-RUN"));
  ASSERT_TRUE(archive.ok());
  // Written straight through a Keychain on the data root's folder, the way an earlier run would
  // have left it, before the standard keychain is first used.
  ASSERT_TRUE(Keychain(dir_.file("Library/Keychain")).saveItem("key_idfv", *archive).ok());
  testing::internal::CaptureStderr();
  {
    // With no descriptor free, the read fails in a way loadKept treats as the item possibly being
    // there still, so nothing is made or kept.
    NoFreeDescriptors outOfDescriptors;
    EXPECT_EQ("", NorvelDeviceManager::getIDFV());
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("] Load of key_idfv failed: data root " + dir_.path() +
                                        " cannot be reached now: open: Too many open files\n"))
      << log;
  EXPECT_EQ("KEPT-BY-AN-EARLIER-RUN", NorvelDeviceManager::getIDFV());
  NorvelDeviceManager::keychainSave_data("key_idfv", PlistValue(kVendorId));
  EXPECT_EQ(kVendorId, keptVendorId());
}

TEST_F(NorvelDeviceManagerKeychainTest, WithoutAVendorIdentifierNothingIsKept) {
  DeviceSimulation::shared().setIdentifierForVendor(std::nullopt);
  EXPECT_EQ("", NorvelDeviceManager::getIDFV());
  EXPECT_EQ(std::nullopt, NorvelDeviceManager::keychainLoad("key_idfv"));

  DeviceSimulation::shared().setIdentifierForVendor(kVendorId);
  EXPECT_EQ(kVendorId, NorvelDeviceManager::getIDFV());
}

TEST_F(NorvelDeviceManagerKeychainTest, ItemsAreSavedLoadedReplacedAndDeletedByKey) {
  const NorvelDeviceManager::KeychainQuery query = NorvelDeviceManager::getKeychainQuery("key_idfv");
  // Every key gets a generic-password query readable after first unlock; only service and account
  // vary with the key.
  EXPECT_EQ((NorvelDeviceManager::KeychainQuery{"GenericPassword", "key_idfv", "key_idfv", "AfterFirstUnlock"}), query);

  EXPECT_EQ(std::nullopt, NorvelDeviceManager::keychainLoad("session"));
  const PlistValue object(PlistValue::Dictionary{{"id", "A-1"}, {"count", int64_t{3}}});
  NorvelDeviceManager::keychainSave_data("session", object);
  EXPECT_EQ(std::optional<PlistValue>(object), NorvelDeviceManager::keychainLoad("session"));
  NorvelDeviceManager::keychainSave_data("session", PlistValue("replaced"));
  EXPECT_EQ(std::optional<PlistValue>(PlistValue("replaced")), NorvelDeviceManager::keychainLoad("session"));
  // A key never saved loads as none, even while another key holds an item.
  EXPECT_EQ(std::nullopt, NorvelDeviceManager::keychainLoad("other"));

  NorvelDeviceManager::keychainDelete("session");
  EXPECT_EQ(std::nullopt, NorvelDeviceManager::keychainLoad("session"));
  NorvelDeviceManager::keychainDelete("session");  // nothing left: no harm
}

}  // namespace
}  // namespace doridoraz
