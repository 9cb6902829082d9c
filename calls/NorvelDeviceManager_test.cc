/*
 * Tests NorvelDeviceManager against a DeviceSimulation owned by each test, so machine model,
 * system version and model class can be set without touching the process-wide device. The facts
 * fall into groups: text built from the system version, fixed values, names looked up in the model
 * table and worked out once per manager, a trace id that renews itself after being cleared, plain
 * stored strings, a unique id read through monitoring and the keychain, and bundle facts read from
 * an installed Info.plist. Only the last test uses the shared instance and the shared device.
 */
#include "calls/NorvelDeviceManager.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "monitor/MonitorDeviceFacts.h"
#include "monitor/MonitorServiceCore.h"
#include "monitor/PLXCommonUtils.h"
#include "platform/app_bundle.h"
#include "platform/clock.h"
#include "platform/data_root.h"
#include "platform/device_simulation.h"
#include "platform/keychain.h"
#include "platform/property_list.h"
#include "testing/no_free_descriptors.h"
#include "testing/scoped_data_root.h"
#include "testing/scoped_temp_dir.h"
#include "testing/settable_monitor_services.h"

namespace doridoraz {
namespace {

class NorvelDeviceManagerTest : public testing::Test {
 protected:
  DeviceSimulation device_{"/nonexistent-sys"};
  // Built on device_, so setters on device_ change what this manager reports, except for values it
  // works out once.
  NorvelDeviceManager manager_{device_};
};

// True only for 36 characters with dashes at offsets 8, 13, 18 and 23 and upper-case hex digits
// everywhere else; a lower-case digit fails.
bool isUpperCaseUuid(const std::string& text) {
  if (text.size() != 36) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// The OS version is "iOS " plus the version text, or empty when there is none; the terminal
// version always prepends "iOS ", so an empty version gives "iOS " with its trailing blank.
TEST_F(NorvelDeviceManagerTest, SystemVersionFollowsTheSystemNameAfterOneBlank) {
  struct Case {
    const char* version;
    const char* osVersion;
    const char* terminalVersion;
  };
  const Case cases[] = {
      {"17.2", "iOS 17.2", "iOS 17.2"},
      {"6.1.0-18-amd64", "iOS 6.1.0-18-amd64", "iOS 6.1.0-18-amd64"},
      {" 16.0 ", "iOS  16.0 ", "iOS  16.0 "},  // the version text unchanged
      {"", "", "iOS "},                        // no version: no OS version either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    device_.setSystemVersion(c.version);
    EXPECT_EQ(c.osVersion, manager_.rtcOSVersion());
    EXPECT_EQ(c.terminalVersion, manager_.getTheTerminalSystemVersion());
  }
}

TEST_F(NorvelDeviceManagerTest, ConstantFactsAndTheDeviceKind) {
  EXPECT_EQ("iOS", manager_.rtcOSType());
  EXPECT_EQ("2.0", manager_.rtcMonitorVersion());
  EXPECT_EQ("Apple", manager_.getTheTerminalBrandName());
  // Without a model class the simulated device reports "Linux"; once one is set, the brand follows
  // it.
  EXPECT_EQ("Linux", manager_.rtcDeviceBrand());
  device_.setDeviceModelClass("iPad");
  EXPECT_EQ("iPad", manager_.rtcDeviceBrand());
}

TEST(NorvelDeviceManagerModelTest, NameComesFromTheModelTable) {
  struct Case {
    const char* machineId;
    std::optional<std::string> modelType;
    const char* deviceName;
  };
  const Case cases[] = {
      {"iPhone12,1", "iPhone 11", "iPhone 11"},
      {"iPhone99,1", std::nullopt, ""},
      {"", "Unknown Device", "Unknown Device"},
  };
  // Each case makes its own device and manager, because a manager works out the model name only
  // once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machineId);
    DeviceSimulation device("/nonexistent-sys");
    device.setMachineModel(c.machineId);
    NorvelDeviceManager manager(device);
    EXPECT_EQ(c.machineId, manager.deviceModel());
    EXPECT_EQ(c.modelType, manager.getTheTerminalModelType());
    EXPECT_EQ(c.modelType, manager.iphoneType());
    EXPECT_EQ(c.deviceName, manager.rtcDeviceName());
  }
}

TEST_F(NorvelDeviceManagerTest, OnLinuxTheMachineIsWhatUnameNames) {
  struct utsname names {};
  ASSERT_EQ(0, ::uname(&names));
  // No machine model was set, so the device reports the host's uname machine; the table's
  // simulator name is checked only on x86_64, the one host it is known to match.
  EXPECT_EQ(names.machine, manager_.deviceModel());
  if (std::string(names.machine) == "x86_64") {
    EXPECT_EQ("Simulator x64", manager_.rtcDeviceName());
  }
}

TEST_F(NorvelDeviceManagerTest, ModelNameIsWorkedOutOnce) {
  device_.setMachineModel("iPhone12,1");
  EXPECT_EQ("iPhone 11", manager_.rtcDeviceName());
  device_.setMachineModel("iPad1,1");
  // The device model follows the device on every call, while the name stays the one worked out at
  // the first call.
  EXPECT_EQ("iPad1,1", manager_.deviceModel());
  EXPECT_EQ("iPhone 11", manager_.rtcDeviceName());
}

TEST_F(NorvelDeviceManagerTest, TraceIdRenewsItselfAfterBeingCleared) {
  manager_.setRtcTraceId("TRACE-1");
  EXPECT_EQ("TRACE-1", manager_.rtcTraceId());

  // Clearing the id makes the next read create a fresh upper-case UUID, which later reads return
  // unchanged.
  manager_.setRtcTraceId(std::nullopt);
  const std::string renewed = manager_.rtcTraceId();
  EXPECT_TRUE(isUpperCaseUuid(renewed)) << renewed;
  EXPECT_EQ(renewed, manager_.rtcTraceId());

  manager_.setRtcTraceId(std::nullopt);
  // A second clearing yields a different UUID, not the earlier one.
  EXPECT_NE(renewed, manager_.rtcTraceId());
  manager_.setRtcTraceId("");  // an empty id is an id: kept as it is
  EXPECT_EQ("", manager_.rtcTraceId());
}

TEST_F(NorvelDeviceManagerTest, ThreadsReadingAClearedTraceIdAllGetOne) {
  manager_.setRtcTraceId(std::nullopt);
  std::vector<std::string> seen(8);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < seen.size(); ++i) {
    readers.emplace_back([&, i] { seen[i] = manager_.rtcTraceId(); });
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  // All eight readers see one id, so concurrent reads of a cleared id create it only once.
  EXPECT_EQ(1u, std::set<std::string>(seen.begin(), seen.end()).size());
}

TEST_F(NorvelDeviceManagerTest, StoredFactsStartEmptyAndKeepTheirOwnValue) {
  struct Stored {
    const char* name;
    // Member function pointers are wrapped so that each fact's setter and getter can be called
    // from the same loop.
    std::function<void(NorvelDeviceManager&, std::string)> set;
    std::function<std::string(const NorvelDeviceManager&)> get;
  };
  const std::vector<Stored> facts = {
      {"rtcSDKVersion", &NorvelDeviceManager::setRtcSDKVersion, &NorvelDeviceManager::rtcSDKVersion},
      {"vexoSdkVersion", &NorvelDeviceManager::setVexoSdkVersion, &NorvelDeviceManager::vexoSdkVersion},
      {"mqttVersion", &NorvelDeviceManager::setMqttVersion, &NorvelDeviceManager::mqttVersion},
      {"rtcExtensionData", &NorvelDeviceManager::setRtcExtensionData, &NorvelDeviceManager::rtcExtensionData},
  };
  for (const auto& fact : facts) {
    EXPECT_EQ("", fact.get(manager_)) << fact.name;
  }
  // Every fact is set before any is read back, and each value differs by name, so a setter writing
  // another fact's field would show up.
  for (const auto& fact : facts) {
    fact.set(manager_, std::string("value of ") + fact.name);
  }
  for (const auto& fact : facts) {
    EXPECT_EQ(std::string("value of ") + fact.name, fact.get(manager_));
  }
}

// The unique id is monitoring's, kept in the keychain under a temporary data root; the service core keeps the lines.
class NorvelDeviceManagerUniqueIdTest : public NorvelDeviceManagerTest {
 protected:
  // The facts carry the bundle id that also appears in the service name below, and the core
  // collects the log lines counted at the end.
  void SetUp() override {
    facts_->set("rtcBundleId", "com.example.host");
    installMonitorDeviceFacts(facts_);
    installMonitorServiceCore(core_);
  }
  // Uninstalled so that later tests neither log into this core nor read these facts.
  void TearDown() override {
    installMonitorServiceCore(nullptr);
    installMonitorDeviceFacts(nullptr);
  }

  ScopedDataRoot dir_;
  const std::shared_ptr<SettableDeviceFacts> facts_ = std::make_shared<SettableDeviceFacts>();
  const std::shared_ptr<SettableServiceCore> core_ = std::make_shared<SettableServiceCore>();
};

// The keychain's first read meets a passing failure (no descriptor left): the id is asked for again at the next
// read, which finds the one an earlier run kept, and keeps it from then on.
TEST_F(NorvelDeviceManagerUniqueIdTest, IsAskedForUntilTheKeychainCanBeReadAndThenKept) {
  constexpr char kService[] = "RTC_UniqueId_com.example.host";
  // Kept through monitoring's own helper, as an earlier run would have kept it.
  PLXCommonUtils::keyChainSave_data(kService, "SAVED-BY-AN-EARLIER-RUN");
  // A line logged and the clock read first: a sanitizer build checks the object of a virtual call (the service core's,
  // the dispatcher's and its queues', which a host has made long before) through a descriptor the first time it meets
  // its type.
  monitorLog(MonitorServiceCore::kLevelInfo, "test", "first line");
  (void)processClock().monotonicNow();
  {
    NoFreeDescriptors outOfDescriptors;
    // Both reads fail while no descriptor is free; an empty id is returned and not kept, so the
    // second read tries again.
    EXPECT_EQ("", manager_.rtcUniqueId());
    EXPECT_EQ("", manager_.rtcUniqueId());
  }
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", manager_.rtcUniqueId());
  ASSERT_TRUE(Keychain::standard().deleteItem(kService).ok());
  // After the item is deleted the manager still returns the id it read, so it holds the id itself
  // once a read succeeds.
  EXPECT_EQ("SAVED-BY-AN-EARLIER-RUN", manager_.rtcUniqueId());
  // Two failed reads, one line.
  EXPECT_EQ(2u, core_->logLines().size());
}

class NorvelDeviceManagerBundleTest : public NorvelDeviceManagerTest {
 protected:
  // Each test points the application bundle at an empty temporary folder; TearDown resets it so no
  // later test reads this folder.
  void SetUp() override { ASSERT_TRUE(setAppBundleDirectory(app_.path()).ok()); }
  void TearDown() override { resetAppBundleDirectory(); }

  // Installs the application anew with this information file; the file is read once per installed folder.
  void writeInfo(PlistValue::Dictionary info) {
    ASSERT_TRUE(writePropertyListFile(app_.path() + "/Info.plist", PlistValue(std::move(info))).ok());
    // Setting the same folder again is what makes the rewritten Info.plist be read.
    ASSERT_TRUE(setAppBundleDirectory(app_.path()).ok());
  }

  ScopedTempDir app_;
};

TEST_F(NorvelDeviceManagerBundleTest, BundleIdAndVersionComeFromTheApplicationsInfo) {
  // Without an Info.plist both facts are empty.
  EXPECT_EQ("", manager_.rtcBundleId());
  EXPECT_EQ("", manager_.rtcAppVersion());

  writeInfo({{"CFBundleIdentifier", "com.example.host"}, {"CFBundleShortVersionString", "3.4.1"}});
  EXPECT_EQ("com.example.host", manager_.rtcBundleId());
  EXPECT_EQ("3.4.1", manager_.rtcAppVersion());

  // A value that is not text counts as none.
  writeInfo({{"CFBundleIdentifier", "com.example.other"}, {"CFBundleShortVersionString", int64_t{3}}});
  EXPECT_EQ("com.example.other", manager_.rtcBundleId());
  EXPECT_EQ("", manager_.rtcAppVersion());
}

TEST(NorvelDeviceManagerInstanceTest, OneSharedInstanceOnTheProcessDevice) {
  DeviceSimulation::shared().setMachineModel("iPhone10,3");
  // Every call returns the same pointer, and the instance reads the process's shared device, whose
  // model was set just before.
  const std::shared_ptr<NorvelDeviceManager> shared = NorvelDeviceManager::shareInstance();
  EXPECT_EQ(shared, NorvelDeviceManager::shareInstance());
  EXPECT_EQ("iPhone X", shared->rtcDeviceName());
}

}  // namespace
}  // namespace doridoraz
