#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "calls/AudioRouteAndPermissions.h"
#include "calls/NorvelDeviceFacts.h"
#include "platform/plist_value.h"

namespace doridoraz {

class AudioSession;
class DeviceSimulation;
struct AudioRouteChangeNotification;

// The device manager: the process-wide source of the device facts (versions, bundle id, system and model texts,
// the trace id and the unique id, the device's addresses, the vendor id kept in the keychain), of the audio route
// (the loudspeaker or the earpiece, the route value sessionMode and its report to the current call or room) and of
// the microphone and camera permissions.
//
// The library uses one instance, shareInstance(), never destroyed; tests may make their own over a device
// simulation and an audio session of their own (with std::make_shared: route reports hold the manager weakly).
// Every operation may be called from any thread; the stored facts are guarded by mu_, sessionMode is atomic, and
// route reports run on the main queue.
class NorvelDeviceManager : public NorvelDeviceFacts,
                            public AudioRouteAndPermissions,
                            public std::enable_shared_from_this<NorvelDeviceManager> {
 public:
  static constexpr char kOSType[] = "iOS";
  static constexpr char kMonitorVersion[] = "2.0";
  static constexpr char kBrandName[] = "Apple";
  static constexpr char kUnknownDevice[] = "Unknown Device";
  // The address given when the device has none that may be chosen.
  static constexpr char kNoAddress[] = "0.0.0.0";
  // The keychain item of the vendor id.
  static constexpr char kVendorIdKey[] = "key_idfv";
  static constexpr char kKeychainClassGenericPassword[] = "GenericPassword";
  static constexpr char kKeychainAccessibleAfterFirstUnlock[] = "AfterFirstUnlock";

  // What names a keychain item of the library: a generic password whose service and account are one key,
  // readable after the device's first unlock.
  struct KeychainQuery {
    std::string itemClass;
    std::string service;
    std::string account;
    std::string accessible;

    bool operator==(const KeychainQuery&) const = default;
  };

  static std::shared_ptr<NorvelDeviceManager> shareInstance();

  // A manager reading the device through device and the process's audio session; device must outlive it.
  explicit NorvelDeviceManager(const DeviceSimulation& device);
  // The same over audioSession, which must outlive it too.
  NorvelDeviceManager(const DeviceSimulation& device, AudioSession& audioSession);
  NorvelDeviceManager(const NorvelDeviceManager&) = delete;
  NorvelDeviceManager& operator=(const NorvelDeviceManager&) = delete;

  // --- Facts, read from the platform at each call.
  std::string rtcOSVersion() const override;
  std::string rtcDeviceBrand() const override;
  std::string rtcDeviceName() const override;
  std::string rtcBundleId() const override;
  std::string rtcOSType() const override { return kOSType; }
  std::string rtcAppVersion() const override;
  std::string rtcMonitorVersion() const override { return kMonitorVersion; }

  // --- Facts kept as set, "" until then.
  std::string rtcSDKVersion() const override;
  void setRtcSDKVersion(std::string version);
  std::string vexoSdkVersion() const override;
  void setVexoSdkVersion(std::string version);
  std::string rtcTraceId() override;
  // None clears the trace id; the next read makes a fresh one.
  void setRtcTraceId(std::optional<std::string> traceId);
  std::string mqttVersion() const override;
  void setMqttVersion(std::string version);
  std::string rtcExtensionData() const override;
  void setRtcExtensionData(std::string data);

  // --- The unique id.
  // The device's unique id, monitoring's (PLXCommonUtils::getUniqueID): asked for at each call and kept by monitoring
  // once read or made, so that a passing failure to read it is not carried for the whole run; "" while it cannot be
  // read.
  std::string rtcUniqueId() const override;

  // --- System and model.
  std::string getTheTerminalSystemVersion() const override;
  std::optional<std::string> getTheTerminalModelType() const override { return iphoneType(); }
  std::string getTheTerminalBrandName() const override { return kBrandName; }
  // The machine identifier ("iPhone12,1"; on a PC the hardware name, "x86_64").
  std::string deviceModel() const;
  // The model table's name for deviceModel(), worked out at the first call and kept: absent for a machine the
  // table lacks, "Unknown Device" when there is no machine identifier.
  std::optional<std::string> iphoneType() const;

  // --- Addresses (NorvelDeviceManager_Address.cc).
  // "<interface>/ipv4" and "<interface>/ipv6" to the address, for the interfaces that are up, named as a phone
  // names them ("en0" Wi-Fi or wired, "pdp_ip0" cellular); a later address of a key replaces an earlier one. Absent
  // when there is none or the interfaces cannot be read.
  std::optional<std::map<std::string, std::string>> getIPAddresses() const;
  std::string getIPAddress(bool preferIPv4) const override;

  // --- Vendor id and keychain items (NorvelDeviceManager_Keychain.cc), in the process's keychain.
  // The vendor id kept under "key_idfv". When none, or the empty text, or no text is kept there, the device's
  // identifier for the vendor is kept and returned; "" (and nothing kept) when the device cannot tell it, or when the
  // item cannot be read (logged; the next call reads it again).
  static std::string getIDFV();
  static KeychainQuery getKeychainQuery(const std::string& key);
  // Replaces the item of key with the archive of data; a failure is not reported.
  static void keychainSave_data(const std::string& key, const PlistValue& data);
  // The object kept under key; absent when there is none or the item cannot be read. An archive that does not
  // decode is also written to the platform log ("Unarchive of <key> failed: <why>").
  static std::optional<PlistValue> keychainLoad(const std::string& key);
  // Deletes the item of key; a failure is not reported.
  static void keychainDelete(const std::string& key);

  // --- Audio route and permissions (NorvelDeviceManager_AudioRoute.cc).
  // The route value: 0 headset, 2 earpiece, 3 loudspeaker. 0 until set; kept for the life of the process.
  int64_t sessionMode() const { return sessionMode_.load(); }
  void setSessionMode(int64_t sessionMode) { sessionMode_.store(sessionMode); }
  // The loudspeaker (true) or the earpiece: the engine kit's choice, the route value 3 or 2 and its report. Does
  // nothing at all while wired headphones or a Bluetooth output are in the route. On the calling thread.
  void audioSpeakerIsOn(bool on) override;
  // Whether the engine kit wants the loudspeaker; false without an engine kit.
  bool isAudioSpeakerOn() const;
  // Reports sessionMode, as it is when the report runs on the main queue, to the current call (its callPlayMode and
  // the delegate's onPlayModeChanged) or room (action state 1 with its multiAudioPlayMode, which the room reports to
  // its delegate) of the façade's chatType; nothing without one.
  void deviceRouteChange();
  // Some output of the current route is wired headphones, or one of the three Bluetooth kinds.
  bool isHeadPhoneEnable() const;
  bool isBlueToothEnable() const;
  // The microphone's and the camera's permission is granted; not yet asked counts as not granted. Never asks.
  bool macPhonePermissionIsOK() const override;
  bool cameraPermissionIsOK() const override;
  // A route change as the platform reports it: a new device (reason 1) sets the route value 0 and reports it; the
  // old device gone (reason 2) asks for the earpiece; other reasons do nothing.
  void routeChange(const AudioRouteChangeNotification& notification);

 private:
  const DeviceSimulation& device_;
  AudioSession& audioSession_;
  std::atomic<int64_t> sessionMode_{0};

  mutable std::once_flag modelNameOnce_;
  mutable std::optional<std::string> modelName_;  // set once under modelNameOnce_

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string sdkVersion_;
  std::string vexoSdkVersion_;
  std::optional<std::string> traceId_;
  std::string mqttVersion_;
  std::string extensionData_;
};

}  // namespace doridoraz
