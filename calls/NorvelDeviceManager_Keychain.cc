#include "calls/NorvelDeviceManager.h"

#include <utility>

#include "platform/device_simulation.h"
#include "platform/keychain.h"
#include "platform/platform_log.h"
#include "platform/property_list.h"

namespace doridoraz {

namespace {

// The object kept under key; none when there is none or it does not decode (an archive that does not is logged). A
// failure when the item cannot be read (no descriptor left, an I/O error): it may be there still.
Expected<std::optional<PlistValue>> loadKept(const std::string& key) {
  const NorvelDeviceManager::KeychainQuery query = NorvelDeviceManager::getKeychainQuery(key);
  Expected<std::string> data = Keychain::standard().loadItem(query.service, query.account);
  if (!data.ok()) {
    if (Keychain::itemMayBeThereStill(data.result())) {
      return data.result();
    }
    return std::optional<PlistValue>();
  }
  Expected<PlistValue> object = parsePropertyList(*data);
  if (!object.ok()) {
    platformLog("Unarchive of %s failed: %s", key.c_str(), object.result().message().c_str());
    return std::optional<PlistValue>();
  }
  // make_optional: GCC 12 warns falsely of an uninitialised vector when the optional is built in place here at -O3.
  return std::make_optional(std::move(*object));
}

}  // namespace

std::string NorvelDeviceManager::getIDFV() {
  Expected<std::optional<PlistValue>> kept = loadKept(kVendorIdKey);
  if (!kept.ok()) {
    // The item may hold the id still: nothing is kept over it, and the next call reads it again.
    platformLog("Load of %s failed: %s", kVendorIdKey, kept.result().message().c_str());
    return {};
  }
  if (*kept) {
    if (const std::string* text = (*kept)->asString(); text != nullptr && !text->empty()) {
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
  Expected<std::optional<PlistValue>> kept = loadKept(key);
  return kept.ok() ? std::move(*kept) : std::nullopt;
}

void NorvelDeviceManager::keychainDelete(const std::string& key) {
  const KeychainQuery query = getKeychainQuery(key);
  (void)Keychain::standard().deleteItem(query.service, query.account);
}

}  // namespace doridoraz
