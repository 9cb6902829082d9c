/*
 * Tests DeviceSimulation against small /sys trees that FakeSys writes into a temporary directory,
 * and against a root that does not exist. Battery level and machine model are read from files
 * under the root given to the constructor. Every other value starts at a fixed default and is
 * replaced by its setter. Each test builds its own FakeSys, so no two tests share a tree.
 */
#include "platform/device_simulation.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <optional>
#include <string>

#include "platform/atomic_file.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

// A /sys tree of our own: power supplies and the DMI product name.
class FakeSys {
 public:
  // Creates class/power_supply/<name> holding type and capacity files, each ending in a newline
  // the way kernel files do; an empty capacity still writes a file, containing just "\n".
  void addSupply(const std::string& name, const std::string& type, const std::string& capacity) {
    const std::string folder = dir_.file("class/power_supply/" + name);
    EXPECT_TRUE(makeFolders(folder).ok());
    EXPECT_TRUE(writeFileAtomically(folder + "/type", type + "\n").ok());
    EXPECT_TRUE(writeFileAtomically(folder + "/capacity", capacity + "\n").ok());
  }
  // Writes the name exactly as given, with no newline added, so a test can put surrounding
  // whitespace in the file itself.
  void setProductName(const std::string& name) {
    const std::string folder = dir_.file("devices/virtual/dmi/id");
    EXPECT_TRUE(makeFolders(folder).ok());
    EXPECT_TRUE(writeFileAtomically(folder + "/product_name", name).ok());
  }
  // This path is what DeviceSimulation's constructor takes as its /sys root.
  const std::string& root() const { return dir_.path(); }

 private:
  ScopedTempDir dir_;
};

TEST(DeviceSimulationTest, BatteryLevelComesFromTheFirstBatteryWhileMonitored) {
  FakeSys sys;
  // The Mains supply comes first with no capacity, so the reading has to skip supplies whose type
  // is not Battery.
  sys.addSupply("AC", "Mains", "");
  sys.addSupply("BAT0", "Battery", "85");
  DeviceSimulation device(sys.root());
  EXPECT_EQ(-1.0f, device.batteryLevel());  // Monitoring is off at start.
  device.setBatteryMonitoringEnabled(true);
  // A capacity file holding 85 reads as 0.85: the percent divided by 100.
  EXPECT_FLOAT_EQ(0.85f, device.batteryLevel());
  // A level that has been set overrides the file reading from then on.
  device.setBatteryLevel(0.3f);
  EXPECT_FLOAT_EQ(0.3f, device.batteryLevel());
}

TEST(DeviceSimulationTest, NoBatteryOrAnUnreadableOneGivesNoReading) {
  // Each capacity here is rejected: empty, not a number, above 100, and negative. The Mains supply
  // holds a valid 50, which shows a non-battery capacity is never used in place of a bad battery
  // reading.
  for (const char* capacity : {"", "eighty", "101", "-5"}) {
    SCOPED_TRACE(capacity);
    FakeSys sys;
    sys.addSupply("AC", "Mains", "50");
    sys.addSupply("BAT0", "Battery", capacity);
    DeviceSimulation device(sys.root());
    device.setBatteryMonitoringEnabled(true);
    EXPECT_EQ(-1.0f, device.batteryLevel());
  }
  // A root that does not exist gives the -1 no-reading value instead of failing.
  DeviceSimulation nothing("/nonexistent-sys");
  nothing.setBatteryMonitoringEnabled(true);
  EXPECT_EQ(-1.0f, nothing.batteryLevel());
}

// While support is off, enabling is refused, and turning support off afterwards also clears an
// enable that was already on.
TEST(DeviceSimulationTest, UnsupportedMonitoringStaysOff) {
  DeviceSimulation device("/nonexistent-sys");
  device.setBatteryMonitoringSupported(false);
  device.setBatteryMonitoringEnabled(true);
  EXPECT_FALSE(device.isBatteryMonitoringEnabled());
  device.setBatteryMonitoringSupported(true);
  device.setBatteryMonitoringEnabled(true);
  EXPECT_TRUE(device.isBatteryMonitoringEnabled());
  device.setBatteryMonitoringSupported(false);
  EXPECT_FALSE(device.isBatteryMonitoringEnabled());
}

TEST(DeviceSimulationTest, ModelIsTheProductNameOrAFixedText) {
  FakeSys sys;
  // Leading spaces and the trailing newline are trimmed from the product name.
  sys.setProductName("  Example Laptop 3\n");
  EXPECT_EQ("Example Laptop 3", DeviceSimulation(sys.root()).machineModel());
  // Without a DMI product file the model falls back to the fixed text "Linux".
  EXPECT_EQ("Linux", DeviceSimulation("/nonexistent-sys").machineModel());
}

TEST(DeviceSimulationTest, StartsWithPlausibleDefaultsThatTestsCanChange) {
  DeviceSimulation device("/nonexistent-sys");
  EXPECT_EQ("WiFi", device.networkType());
  EXPECT_EQ(std::nullopt, device.signalStrength());
  EXPECT_EQ(AuthorizationStatus::kAuthorized, device.cameraAuthorizationStatus());
  EXPECT_EQ(AuthorizationStatus::kAuthorized, device.microphoneAuthorizationStatus());
  EXPECT_EQ(std::nullopt, device.carrierName());

  device.setNetworkType("4G");
  device.setSignalStrength(-90);
  device.setCameraAuthorizationStatus(AuthorizationStatus::kDenied);
  device.setMicrophoneAuthorizationStatus(AuthorizationStatus::kRestricted);
  device.setCarrierName("中国移动");
  EXPECT_EQ("4G", device.networkType());
  EXPECT_EQ(-90, device.signalStrength());
  EXPECT_EQ(AuthorizationStatus::kDenied, device.cameraAuthorizationStatus());
  EXPECT_EQ(AuthorizationStatus::kRestricted, device.microphoneAuthorizationStatus());
  EXPECT_EQ("中国移动", device.carrierName());
}

TEST(DeviceSimulationTest, MachineIdentifierIsUnamesUntilAModelIsSet) {
  // Zero-initialised; the expected identifier is uname's machine field.
  struct utsname names {};
  ASSERT_EQ(0, ::uname(&names));
  DeviceSimulation device("/nonexistent-sys");
  EXPECT_EQ(names.machine, device.machineIdentifier());
  EXPECT_EQ("Linux", device.machineModel());

  device.setMachineModel("iPhone12,1");
  EXPECT_EQ("iPhone12,1", device.machineIdentifier());
  EXPECT_EQ("iPhone12,1", device.machineModel());
  // Setting an empty model still replaces uname's machine value instead of falling back to it.
  device.setMachineModel("");  // set, though empty: the device tells no identifier
  EXPECT_EQ("", device.machineIdentifier());
}

TEST(DeviceSimulationTest, VendorIdentifierIsOneFreshIdUntilSet) {
  DeviceSimulation device("/nonexistent-sys");
  const std::optional<std::string> id = device.identifierForVendor();
  ASSERT_TRUE(id.has_value());
  // 36 characters, the length of a hyphenated UUID in text form.
  EXPECT_EQ(36u, id->size());
  EXPECT_EQ(id, device.identifierForVendor());
  // A second instance gets a different identifier, so each one is generated per object.
  EXPECT_NE(id, DeviceSimulation("/nonexistent-sys").identifierForVendor());

  // Setting nullopt leaves no identifier at all; a fresh one is not generated.
  device.setIdentifierForVendor(std::nullopt);
  EXPECT_EQ(std::nullopt, device.identifierForVendor());
  // deviceModelClass keeps its own default, unaffected by the vendor identifier change above.
  EXPECT_EQ("Linux", device.deviceModelClass());
  device.setDeviceModelClass("iPhone");
  EXPECT_EQ("iPhone", device.deviceModelClass());
}

}  // namespace
}  // namespace doridoraz
