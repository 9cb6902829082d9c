#include "monitor/PLXMonitorUploader.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "monitor/MonitorServiceCore.h"
#include "monitor/NMOConfig.h"
#include "monitor/PLXCommonUtils.h"
#include "monitor/PLXGorRequest.h"
#include "monitor/PLXLogger.h"
#include "monitor/PLXMonitorSettings.h"

namespace doridoraz {

namespace {

constexpr char kMonitorListKey[] = "uploadMonitorDTOList";
constexpr char kLogListKey[] = "uploadLogDTOList";

// The answer of one upload, handed from the HTTP client's thread to the waiting one.
struct Outcome {
  std::mutex mu;
  std::condition_variable answered;
  // Guarded by mu.
  bool done = false;
  PLXGorAnswer answer;
};

const Json::Value& memberOrNull(const Json::Value& object, const char* name) {
  // Never destroyed: an upload thread may apply an answer while the process exits.
  static const Json::Value* const kNull = new Json::Value();
  const Json::Value* value = object.find(name, name + std::char_traits<char>::length(name));
  return value != nullptr ? *value : *kNull;
}

// The device keys of a record: a monitor record's content "c", a log record's "u".
const char* deviceKeysOf(const char* listKey) { return listKey == std::string_view(kMonitorListKey) ? "c" : "u"; }

// Whether the record's device keys carry the empty id: it was built while the id could not be read.
bool lacksDeviceId(const Json::Value& record, const char* keysName) {
  if (!record.isObject()) {
    return false;
  }
  const Json::Value& keys = memberOrNull(record, keysName);
  if (!keys.isObject()) {
    return false;
  }
  const Json::Value& id = memberOrNull(keys, "uniqueId");
  return id.isString() && id.asString().empty();
}

// The batch with the device's id in every record built while it could not be read; none while it still cannot be
// read, so that no record goes out without the id the keychain holds.
std::optional<Json::Value> withDeviceIds(const Json::Value& batch, const char* keysName) {
  const bool lacking = std::any_of(batch.begin(), batch.end(),
                                   [keysName](const Json::Value& record) { return lacksDeviceId(record, keysName); });
  if (!lacking) {
    return batch;
  }
  Expected<std::string> id = PLXCommonUtils::readUniqueID();
  if (!id.ok()) {
    return std::nullopt;
  }
  Json::Value filled = batch;
  for (Json::Value& record : filled) {
    if (lacksDeviceId(record, keysName)) {
      record[keysName]["uniqueId"] = *id;
    }
  }
  return filled;
}

}  // namespace

PLXMonitorUploader::PLXMonitorUploader() : protocol_(std::make_shared<NMOProtocol>()) {
  // The uploader has no state, so the delegate's operations need no reference to it.
  protocol_->uploadMonitors = [](const Json::Value& monitors) { return uploadBatch(kMonitorListKey, monitors); };
  protocol_->uploadLogs = [](const Json::Value& logs) { return uploadBatch(kLogListKey, logs); };
}

Duration PLXMonitorUploader::answerBound() {
  const Duration timeout = PLXMonitorSettings::current().gatewayTimeout;
  return timeout + timeout / 2;
}

bool PLXMonitorUploader::uploadMonitors(const Json::Value& monitors) const {
  return uploadBatch(kMonitorListKey, monitors) == NMOUploadOutcome::kDelivered;
}

bool PLXMonitorUploader::uploadLogs(const Json::Value& logs) const {
  return uploadBatch(kLogListKey, logs) == NMOUploadOutcome::kDelivered;
}

NMOUploadOutcome PLXMonitorUploader::uploadBatch(const char* listKey, const Json::Value& batch) {
  if (!batch.isArray() || batch.empty()) {
    return NMOUploadOutcome::kFailed;
  }
  // A passing failure: nothing is sent, and the records stay, for the next upload to read the id again.
  std::optional<Json::Value> records = withDeviceIds(batch, deviceKeysOf(listKey));
  if (!records) {
    return NMOUploadOutcome::kNotSent;
  }
  Json::Value body(Json::objectValue);
  body[listKey] = std::move(*records);
  std::string text = monitorServiceCore()->jsonStringWithDictionary(body).value_or("");

  auto outcome = std::make_shared<Outcome>();
  PLXGorRequest::uploadJsonInfo(std::move(text), [outcome](const PLXGorAnswer& answer) {
    {
      std::lock_guard<std::mutex> lock(outcome->mu);
      outcome->done = true;
      outcome->answer = answer;
    }
    outcome->answered.notify_all();
  });
  std::optional<Json::Value> data;
  {
    std::unique_lock<std::mutex> lock(outcome->mu);
    if (!outcome->answered.wait_for(lock, answerBound(), [&] { return outcome->done; })) {
      return NMOUploadOutcome::kFailed;
    }
    if (!outcome->answer.success) {
      return outcome->answer.refusedForSize ? NMOUploadOutcome::kFailedForGood : NMOUploadOutcome::kFailed;
    }
    data = std::move(outcome->answer.data);
  }
  if (data) {
    applyOrders(*data);
  }
  return NMOUploadOutcome::kDelivered;
}

void PLXMonitorUploader::applyOrders(const Json::Value& data) {
  if (!data.isObject()) {
    return;
  }
  const Json::Value& module = memberOrNull(data, "module");
  if (!module.isObject()) {
    return;
  }
  NMOConfig::sharedInstance().setLimitConfig(memberOrNull(module, "limited_info"));
  PLXLogger::uploadLog(memberOrNull(module, "upload_log"));
}

}  // namespace doridoraz
