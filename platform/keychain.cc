#include "platform/keychain.h"

#include <cerrno>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/digest.h"
#include "platform/hex.h"
#include "platform/property_list.h"

namespace doridoraz {

namespace {

constexpr char kServiceKey[] = "service";
constexpr char kAccountKey[] = "account";
constexpr char kDataKey[] = "data";

Result corrupt(const std::string& service, const std::string& why) {
  return Result::failure(Keychain::kItemCorrupt, "keychain item of service \"" + service + "\" is corrupt: " + why);
}

}  // namespace

Keychain& Keychain::standard() {
  // Never destroyed: threads may still use it while the process exits.
  static Keychain* const instance = new Keychain(StorePath(StorePath::Folder::kLibrary, "Keychain"));
  return *instance;
}

Keychain::Keychain(std::string folder, WriteFailureLog::LogLine log)
    : Keychain(StorePath(std::move(folder)), std::move(log)) {}

Keychain::Keychain(StorePath folder, WriteFailureLog::LogLine log)
    : folder_(std::move(folder)), failureLog_("keychain " + folder_.name(), std::move(log)) {}

Expected<std::string> Keychain::itemName(const std::string& service, const std::string& account) {
  // The length first, so that ("ab", "c") and ("a", "bc") name different items.
  auto name = sha256(std::to_string(service.size()) + ":" + service + account);
  if (!name.ok()) {
    return name.result();
  }
  return hexLower(*name) + ".item";
}

Result Keychain::saveItem(const std::string& service, const std::string& account, std::string_view data) {
  Result saved = saveItemNow(service, account, data);
  failureLog_.told(saved);
  return saved;
}

Result Keychain::saveItemNow(const std::string& service, const std::string& account, std::string_view data) {
  auto name = itemName(service, account);
  if (!name.ok()) {
    return name.result();
  }
  // The folder walked to now, made again when it has gone, and the item written in the folder that walk checked.
  Expected<HeldFolder> folder = folder_.ownFolder(FolderTrust::kThisUser);
  if (!folder.ok()) {
    return folder.result();
  }
  auto text = itemText(service, account, data);
  if (!text.ok()) {
    return text.result();
  }
  return writeFileAtomically(*folder, *name, *text);
}

Expected<std::string> Keychain::itemText(const std::string& service, const std::string& account,
                                         std::string_view data) {
  return propertyListText(PlistValue(PlistValue::Dictionary{
      {kServiceKey, service}, {kAccountKey, account}, {kDataKey, PlistValue::Data{std::string(data)}}}));
}

Expected<std::string> Keychain::dataOfItem(std::string_view text, const std::string& service,
                                           const std::string& account) {
  auto item = parsePropertyList(text);
  if (!item.ok()) {
    return corrupt(service, item.result().message());
  }
  const PlistValue* storedService = item->find(kServiceKey);
  const PlistValue* storedAccount = item->find(kAccountKey);
  const PlistValue* data = item->find(kDataKey);
  if (storedService == nullptr || storedAccount == nullptr || data == nullptr || data->asData() == nullptr) {
    return corrupt(service, "fields missing");
  }
  if (*storedService != PlistValue(service) || *storedAccount != PlistValue(account)) {
    return corrupt(service, "stored under another name");
  }
  return data->asData()->bytes;
}

Expected<std::string> Keychain::loadItem(const std::string& service, const std::string& account) const {
  auto name = itemName(service, account);
  if (!name.ok()) {
    return name.result();
  }
  // Read in the folder that holds the keychain's, as a walk checks it now.
  Expected<HeldFolder> folder = folder_.folder();
  auto text =
      folder.ok() ? readWholeFile(*folder, folder_.fileName() + "/" + *name) : Expected<std::string>(folder.result());
  if (!text.ok()) {
    // No file, or a path that cannot hold one (a file where the folder should be).
    if (text.result().code() == ENOENT || text.result().code() == ENOTDIR) {
      return Result::failure(kItemNotFound, "keychain item of service \"" + service + "\" not found");
    }
    // A file that exists but cannot be read is a system failure.
    return text.result();
  }
  return dataOfItem(*text, service, account);
}

Result Keychain::deleteItem(const std::string& service, const std::string& account) {
  auto name = itemName(service, account);
  Expected<HeldFolder> folder = name.ok() ? folder_.folder() : Expected<HeldFolder>(name.result());
  if (!folder.ok()) {
    return folder.result();
  }
  Result removed = removeFile(*folder, folder_.fileName() + "/" + *name);
  failureLog_.told(removed);
  return removed;
}

}  // namespace doridoraz
