#include "calls/NorvelDeviceManager.h"

#include <utility>

#include "platform/device_simulation.h"
#include "platform/keychain.h"
#include "platform/platform_log.h"
#include "platform/property_list.h"

namespace doridoraz {

std::string NorvelDeviceManager::getIDFV() {
  if (std::optional<PlistValue> kept = keychainLoad(kVendorIdKey)) {
    if (const std::string* text = kept->asString(); text != nullptr && !text->empty()) {
      return *text;
    }
  }
  const std::optional<std::string> vendorId = DeviceSimulation::shared().identifierForVendor();
  if (!vendorId || vendorId->empty()) {
    // Keeping an empty id would only hand it out again; ask the device again next time.
    return {};
  }
  keychainSave_data(kVendorIdKey, PlistValue(*vendorId));
  return *vendorId;
}

NorvelDeviceManager::KeychainQuery NorvelDeviceManager::getKeychainQuery(const std::string& key) {
  return KeychainQuery{kKeychainClassGenericPassword, key, key, kKeychainAccessibleAfterFirstUnlock};
}

void NorvelDeviceManager::keychainSave_data(const std::string& key, const PlistValue& data) {
  const KeychainQuery query = getKeychainQuery(key);
  // The archive is the object's property list, as the platform's keyed archiver would keep it.
  Expected<std::string> archive = propertyListText(data);
  if (!archive.ok()) {
    (void)Keychain::standard().deleteItem(query.service, query.account);
    return;
  }
  // One atomic replacement in place of a delete and an add: the old item stays until the new one is in place.
  (void)Keychain::standard().saveItem(query.service, query.account, *archive);
}

std::optional<PlistValue> NorvelDeviceManager::keychainLoad(const std::string& key) {
  const KeychainQuery query = getKeychainQuery(key);
  Expected<std::string> data = Keychain::standard().loadItem(query.service, query.account);
  if (!data.ok()) {
    return std::nullopt;
  }
  Expected<PlistValue> object = parsePropertyList(*data);
  if (!object.ok()) {
    platformLog("Unarchive of %s failed: %s", key.c_str(), object.result().message().c_str());
    return std::nullopt;
  }
  return std::move(*object);
}

void NorvelDeviceManager::keychainDelete(const std::string& key) {
  const KeychainQuery query = getKeychainQuery(key);
  (void)Keychain::standard().deleteItem(query.service, query.account);
}

}  // namespace doridoraz
