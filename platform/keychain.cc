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

Expected<std::string> Keychain::itemPath(const std::string& service, const std::string& account) const {
  Expected<std::string> folder = folder_.find();
  if (!folder.ok()) {
    return folder.result();
  }
  // The length first, so that ("ab", "c") and ("a", "bc") name different items.
  auto name = sha256(std::to_string(service.size()) + ":" + service + account);
  if (!name.ok()) {
    return name.result();
  }
  return *folder + "/" + hexLower(*name) + ".item";
}

Result Keychain::saveItem(const std::string& service, const std::string& account, std::string_view data) {
  Result saved = saveItemNow(service, account, data);
  failureLog_.told(saved);
  return saved;
}

Result Keychain::saveItemNow(const std::string& service, const std::string& account, std::string_view data) {
  auto path = itemPath(service, account);
  if (!path.ok()) {
    return path.result();
  }
  // The folder the path was found in, made again when it has gone.
  if (Result made = makeFolders(path->substr(0, path->rfind('/'))); !made.ok()) {
    return made;
  }
  PlistValue item(PlistValue::Dictionary{
      {kServiceKey, service}, {kAccountKey, account}, {kDataKey, PlistValue::Data{std::string(data)}}});
  return writePropertyListFile(*path, item);
}

Expected<std::string> Keychain::loadItem(const std::string& service, const std::string& account) const {
  auto path = itemPath(service, account);
  if (!path.ok()) {
    return path.result();
  }
  auto item = readPropertyListFile(*path);
  if (!item.ok()) {
    // No file, or a path that cannot hold one (a file where the folder should be).
    if (item.result().code() == ENOENT || item.result().code() == ENOTDIR) {
      return Result::failure(kItemNotFound, "keychain item of service \"" + service + "\" not found");
    }
    // A file that exists but cannot be read is a system failure; one that is not a property list is corrupt.
    return item.result().code() > 0 ? item.result() : corrupt(service, item.result().message());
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

Result Keychain::deleteItem(const std::string& service, const std::string& account) {
  auto path = itemPath(service, account);
  if (!path.ok()) {
    return path.result();
  }
  Result removed = removeFile(*path);
  failureLog_.told(removed);
  return removed;
}

}  // namespace doridoraz
