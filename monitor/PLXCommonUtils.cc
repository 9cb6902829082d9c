#include "monitor/PLXCommonUtils.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "monitor/MonitorDeviceFacts.h"
#include "monitor/MonitorServiceCore.h"
#include "monitor/PLXMonitorSettings.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/hex.h"
#include "platform/keychain.h"
#include "platform/network_status.h"
#include "platform/passing_failure.h"
#include "platform/property_list.h"
#include "platform/random_id.h"

namespace doridoraz {

namespace {

constexpr char kUnit[] = "PLXCommonUtils";
constexpr char kUniqueIdItemPrefix[] = "RTC_UniqueId_";
// China Standard Time: eight hours ahead of UTC, without daylight saving.
constexpr int64_t kShanghaiOffsetSeconds = 8 * 3600;

// The text of an item, or why it could not be decoded (failure set), or why it could not be read (readFailure set:
// out of descriptors, an I/O error; the item may be there still); none of them when there is no item.
struct LoadedItem {
  std::optional<std::string> text;
  std::optional<std::string> failure;
  std::optional<Result> readFailure;
};

// The keychain of the data root that earlier versions shared among every application of the user, only read: an
// application whose id is kept there keeps it. Never destroyed, as the standard one.
const Keychain& earlierSharedKeychain() {
  static const Keychain* const keychain =
      new Keychain(StorePath::inEarlierSharedRoot(StorePath::Folder::kLibrary, "Keychain"));
  return *keychain;
}

// The item's text in keychain, archived as a property list holding one string, as the platform's keyed archiver would
// keep it.
LoadedItem loadItem(const Keychain& keychain, const std::string& service) {
  auto data = keychain.loadItem(service);
  if (!data.ok()) {
    if (Keychain::itemMayBeThereStill(data.result())) {
      return {std::nullopt, std::nullopt, data.result()};
    }
    if (data.result().code() == Keychain::kItemCorrupt) {
      return {std::nullopt, data.result().message(), std::nullopt};
    }
    return {};
  }
  auto archived = parsePropertyList(*data);
  if (!archived.ok()) {
    return {std::nullopt, archived.result().message(), std::nullopt};
  }
  if (archived->asString() == nullptr) {
    return {std::nullopt, "the archive holds no text", std::nullopt};
  }
  return {*archived->asString(), std::nullopt, std::nullopt};
}

LoadedItem loadItem(const std::string& service) { return loadItem(Keychain::standard(), service); }

// The item of an application whose own keychain holds no id: the one that the earlier shared keychain holds, when it
// holds one that decodes. A read that fails for a reason that may pass is a read failure (the id may be there still);
// any other failure (the earlier root refused by the walk's rules, an item that does not decode) counts as no item,
// said in earlierFailure.
LoadedItem loadEarlierItem(const std::string& service, std::optional<std::string>& earlierFailure) {
  LoadedItem item = loadItem(earlierSharedKeychain(), service);
  if (item.readFailure && !isPassingFailure(*item.readFailure)) {
    earlierFailure = item.readFailure->message();
    return {};
  }
  if (item.failure) {
    earlierFailure = std::move(item.failure);
    return {};
  }
  if (item.text && item.text->empty()) {
    return {};
  }
  return item;
}

void logUnarchiveFailure(const std::string& service, const std::string& failure) {
  monitorLog(MonitorServiceCore::kLevelInfo, kUnit, "KeyChainLoad Unarchive of " + service + " failed: " + failure);
}

// Replaces the id's item with text, archived as loadItem reads it.
Result saveItem(const std::string& service, const std::string& text) {
  auto archived = propertyListText(PlistValue(text));
  if (!archived.ok()) {
    return archived.result();
  }
  return Keychain::standard().saveItem(service, *archived);
}

struct UniqueIdState {
  std::mutex mu;
  // Guarded by mu.
  bool loaded = false;
  std::string cached;
  // A failed read was logged, and none has succeeded since: the reads that fail after it are not. Logging builds a
  // log record, which asks for the id again; a line each time would never end while the item cannot be read.
  bool readFailureTold = false;
  // When the first of the reads that have failed in a row for a reason that may pass came.
  std::optional<MonoTime> failingSince;
  // The item could not be read for good: the id of the run is its own, and is not saved over the item, which may
  // hold the device's id still.
  bool unreadableForGood = false;
  // Saving the id again in an item that was taken away failed: told once; for good, so not tried again.
  bool saveAgainFailureTold = false;
  bool saveAgainFailedForGood = false;
};

UniqueIdState& uniqueIdState() {
  static UniqueIdState* const state = new UniqueIdState();  // kept for the life of the process
  return *state;
}

// Whether the failure of the item's read is one that stays: not one that may pass (no descriptor left, an I/O error),
// or one that has failed every read for kUnreadableForGoodAfter. state.mu held.
bool unreadableForGoodLocked(UniqueIdState& state, const Result& failure) {
  if (!isPassingFailure(failure)) {
    return true;
  }
  const MonoTime now = processClock().monotonicNow();
  if (!state.failingSince) {
    state.failingSince = now;
  }
  return now - *state.failingSince >= PLXCommonUtils::kUnreadableForGoodAfter;
}

}  // namespace

std::string PLXCommonUtils::getNetworktype() {
  const std::shared_ptr<const NetworkStatus> status = networkStatus();
  switch (status->reachabilityForHost(PLXMonitorSettings::current().networkProbeHost)) {
    case NetworkReachability::kNotReachable:
      return "NoInternet";
    case NetworkReachability::kViaWiFi:
      return "WiFi";
    case NetworkReachability::kViaWWAN:
      break;
  }
  std::string generation = getNetType();
  return generation.empty() ? "WWAN" : generation;
}

std::string PLXCommonUtils::getNetType() {
  return netTypeOfRadioAccessTechnology(networkStatus()->currentRadioAccessTechnology());
}

std::string PLXCommonUtils::netTypeOfRadioAccessTechnology(const std::optional<std::string>& technology) {
  // Never destroyed: upload threads may describe records while the process exits.
  static const auto* const kGenerations = new std::map<std::string, std::string>{
      {"CTRadioAccessTechnologyGPRS", "GPRS"},        {"CTRadioAccessTechnologyEdge", "2.75G EDGE"},
      {"CTRadioAccessTechnologyWCDMA", "3G"},         {"CTRadioAccessTechnologyHSDPA", "3.5G HSDPA"},
      {"CTRadioAccessTechnologyHSUPA", "3.5G HSUPA"}, {"CTRadioAccessTechnologyCDMA1x", "2G"},
      {"CTRadioAccessTechnologyCDMAEVDORev0", "3G"},  {"CTRadioAccessTechnologyCDMAEVDORevA", "3G"},
      {"CTRadioAccessTechnologyCDMAEVDORevB", "3G"},  {"CTRadioAccessTechnologyeHRPD", "HRPD"},
      {"CTRadioAccessTechnologyLTE", "4G"},
  };
  if (technology) {
    if (auto found = kGenerations->find(*technology); found != kGenerations->end()) {
      return found->second;
    }
  }
  return "WWAN";
}

std::string PLXCommonUtils::getUniqueID() {
  Expected<std::string> id = readUniqueID();
  return id.ok() ? std::move(id).value() : std::string();
}

Expected<std::string> PLXCommonUtils::readUniqueID() {
  UniqueIdState& state = uniqueIdState();
  LoadedItem item;
  std::string service;
  std::string id;
  bool tellReadFailure = false;
  bool tellForGood = false;
  std::optional<Result> saveFailure;
  std::optional<std::string> earlierFailure;
  {
    // One lock around the load, the making and the save, so that callers racing at start-up all get one id, and none
    // gets it before it is on disk.
    std::lock_guard<std::mutex> lock(state.mu);
    // Every record asks: once the id is known, that costs the lock alone.
    if (state.loaded && !state.cached.empty()) {
      return state.cached;
    }
    service = bundleIdService();
    // An id found in the earlier shared keychain, to be kept in the application's own.
    bool fromEarlierRoot = false;
    if (!state.loaded) {
      item = loadItem(service);
      if (!item.readFailure && item.text.value_or("").empty() && getBundleId()) {
        LoadedItem earlier = loadEarlierItem(service, earlierFailure);
        fromEarlierRoot = earlier.text.has_value();
        if (fromEarlierRoot || earlier.readFailure) {
          item.text = std::move(earlier.text);
          item.readFailure = std::move(earlier.readFailure);
        }
      }
      if (!item.readFailure) {
        state.loaded = true;
        state.failingSince.reset();
      } else if (unreadableForGoodLocked(state, *item.readFailure)) {
        state.loaded = true;
        state.unreadableForGood = true;
        tellForGood = true;
      }
      state.cached = item.text.value_or("");
      tellReadFailure = item.readFailure && !tellForGood && !std::exchange(state.readFailureTold, true);
    }
    // On disk in the application's own keychain before anyone has it, as an id made is.
    if (fromEarlierRoot && !state.unreadableForGood) {
      if (Result saved = saveItem(service, state.cached); !saved.ok()) {
        saveFailure = std::move(saved);
      }
    }
    if (state.loaded && state.cached.empty()) {
      if (const std::optional<std::string> bundleId = getBundleId()) {
        char seconds[64];
        std::snprintf(seconds, sizeof(seconds), "%lf", static_cast<double>(processClock().nowMs()) / 1000.0);
        std::string made = encryptMD5(*bundleId + "_" + newUuidString() + "_" + seconds);
        // On disk before anyone has it: a run that ends right after its first question keeps the id for the next.
        if (!state.unreadableForGood) {
          if (Result saved = saveItem(service, made); !saved.ok()) {
            saveFailure = std::move(saved);
          }
        }
        state.cached = std::move(made);
      }
    }
    id = state.cached;
  }
  // Logged with the lock released: a log line builds a record, which asks for the id again.
  if (item.failure) {
    logUnarchiveFailure(service, *item.failure);
  }
  if (earlierFailure) {
    monitorLog(MonitorServiceCore::kLevelInfo, kUnit,
               "KeyChainLoad of " + service + " from the earlier shared data root failed: " + *earlierFailure);
  }
  if (tellReadFailure) {
    monitorLog(MonitorServiceCore::kLevelInfo, kUnit,
               "KeyChainLoad of " + service + " failed: " + item.readFailure->message() +
                   "; it is read again when the id is next needed");
  }
  if (tellForGood) {
    monitorLog(MonitorServiceCore::kLevelWarn, kUnit,
               "KeyChainLoad of " + service + " failed for good: " + item.readFailure->message() +
                   "; this run uses an id of its own, which is not saved over the item");
  }
  if (saveFailure) {
    monitorLog(MonitorServiceCore::kLevelWarn, kUnit,
               "KeyChainSave of " + service + " failed: " + saveFailure->message() +
                   "; the id made is kept for this run only");
  }
  if (item.readFailure && !tellForGood) {
    return *item.readFailure;
  }
  return id;
}

bool PLXCommonUtils::saveUniqueIDAgainIfRemoved() {
  UniqueIdState& state = uniqueIdState();
  std::string service;
  bool saved = false;
  std::optional<Result> saveFailure;
  {
    // The lock of readUniqueID: no id is made or saved meanwhile.
    std::lock_guard<std::mutex> lock(state.mu);
    if (!state.loaded || state.cached.empty() || state.unreadableForGood || state.saveAgainFailedForGood) {
      return false;
    }
    service = bundleIdService();
    // Only an item that is not there: one that cannot be read now may hold an id still, and one that reads as another
    // id or as nothing was put there by someone else.
    Expected<std::string> item = Keychain::standard().loadItem(service);
    if (item.ok() || item.result().code() != Keychain::kItemNotFound) {
      return false;
    }
    Result result = saveItem(service, state.cached);
    if (result.ok()) {
      saved = true;
      state.saveAgainFailureTold = false;
    } else {
      state.saveAgainFailedForGood = !isPassingFailure(result);
      // A keychain that can hold no item was told of when the id was made.
      if (result.code() != ENOTDIR && !std::exchange(state.saveAgainFailureTold, true)) {
        saveFailure = std::move(result);
      }
    }
  }
  // Logged with the lock released: a log line builds a record, which asks for the id.
  if (saved) {
    monitorLog(MonitorServiceCore::kLevelWarn, kUnit,
               "KeyChainSave of " + service + ": the item was gone; the device id of this run is saved in it again");
  }
  if (saveFailure) {
    monitorLog(MonitorServiceCore::kLevelWarn, kUnit,
               "KeyChainSave of " + service + " failed: " + saveFailure->message() + "; the item stays gone, " +
                   (isPassingFailure(*saveFailure) ? "and the next sign-in saves it again"
                                                   : "and the next run gets another device id"));
  }
  return saved;
}

std::optional<std::string> PLXCommonUtils::getBundleId() {
  std::string bundleId = monitorDeviceFacts()->rtcBundleId();
  if (bundleId.empty()) {
    return std::nullopt;
  }
  return bundleId;
}

std::string PLXCommonUtils::bundleIdService() { return kUniqueIdItemPrefix + getBundleId().value_or(""); }

std::optional<std::string> PLXCommonUtils::keyChainLoad(const std::string& service) {
  LoadedItem item = loadItem(service);
  if (item.failure) {
    logUnarchiveFailure(service, *item.failure);
  }
  return item.text;
}

void PLXCommonUtils::keyChainSave_data(const std::string& service, const std::string& text) {
  (void)saveItem(service, text);
}

std::string PLXCommonUtils::encryptMD5(std::string_view text) {
  auto digest = md5(text);
  return digest.ok() ? hexUpper(*digest) : std::string();
}

std::string PLXCommonUtils::formatterDate(std::optional<double> seconds) {
  // Beyond some 3 million years the date does not fit the calendar's fields.
  if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > 1e14) {
    return {};
  }
  const auto shanghai = static_cast<std::time_t>(std::floor(*seconds)) + kShanghaiOffsetSeconds;
  std::tm parts{};
  if (::gmtime_r(&shanghai, &parts) == nullptr) {
    return {};
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%04d年%02d月%02d日 %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

}  // namespace doridoraz
