/*
 * Relays the engine's monitoring output to the engine kit. Each entry point looks up the manager
 * singleton with VexoManager::current, takes the kit's callback object, and calls the kit's member
 * only when the manager and callback exist and the member is set. Analytics records are turned
 * into compact JSON by vexoQeRecordText, which writes members directly and falls back to the JSON
 * library's writer when keys clash. Records are stamped with the process clock's milliseconds.
 */
#include "bridge/VexoManagerRelay.h"

#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <utility>

#include "bridge/VexoManager.h"
#include "platform/clock.h"
#include "platform/json_text.h"

namespace doridoraz {

namespace {

constexpr const char* kNoNetworkType = "error";

// The kit's member that receives analytics records, when there is a manager, a kit and the member; null otherwise.
std::shared_ptr<VexoEngineDelegate> monitorReceiver() {
  // Holding the shared_ptr keeps the manager valid while its kit is looked up.
  const std::shared_ptr<VexoManager> manager = VexoManager::current();
  if (!manager) {
    return nullptr;
  }
  std::shared_ptr<VexoEngineDelegate> kit = manager->kitCallback();
  // Checking the member here lets VexoSendQeData skip building the text when nobody will receive
  // it.
  return kit && kit->onVexoAppMonitorcommit_monitorPoint_arg ? kit : nullptr;
}

std::string nowMsText() { return std::to_string(processClock().nowMs()); }

}  // namespace

std::string vexoQeRecordText(const VexoQeRecord& record) {
  std::string text = "{";
  std::string previousKey;
  for (const auto& [key, value] : record) {
    const std::string kitKey = vexoKitText(key);
    // The direct path needs keys in strictly increasing order once cleaned; text.size() > 1 means
    // a member is already written. Example: the key "a", then a key that is not valid UTF-8, gives
    // "a" then "". Since "" <= "a", the whole record is rewritten by the JSON writer instead.
    if (text.size() > 1 && kitKey <= previousKey) {
      // Keys that are not valid UTF-8 all become the empty key: one JSON object, like the writer's, keeps the last.
      Json::Value object(Json::objectValue);
      for (const auto& [k, v] : record) {
        object[vexoKitText(k)] = vexoKitText(v);
      }
      Json::StreamWriterBuilder builder;
      // Empty indentation and emitUTF8 give the same one-line form with UTF-8 kept as the direct
      // path.
      builder["indentation"] = "";
      builder["emitUTF8"] = true;
      return Json::writeString(builder, object);
    }
    if (text.size() > 1) {
      text.push_back(',');
    }
    appendJsonQuoted(kitKey, text);
    text.push_back(':');
    appendJsonQuoted(vexoKitText(value), text);
    // The cleaned key is compared next time, since that is what lands in the text.
    previousKey = kitKey;
  }
  text.push_back('}');
  return text;
}

int VexoSendQeData(const VexoQeRecord& record) {
  // Records come for every message the engine sends; the text is written only when someone receives it.
  if (const std::shared_ptr<VexoEngineDelegate> kit = monitorReceiver()) {
    kit->onVexoAppMonitorcommit_monitorPoint_arg(kVexoQePage, kVexoQeMonitorPoint, vexoQeRecordText(record));
  }
  return 0;
}

void on_vexo_qe_callback(const std::string& page, const std::string& point, const std::string& arg) {
  if (const std::shared_ptr<VexoManager> manager = VexoManager::current()) {
    if (const auto kit = manager->kitCallback(); kit && kit->onVexoAppMonitorcommit_monitorPoint_arg) {
      kit->onVexoAppMonitorcommit_monitorPoint_arg(vexoKitText(page), vexoKitText(point), vexoKitText(arg));
    }
  }
}

void sendVexoAPIQEData(const std::string& uid, const std::string& did, const std::string& cid, const std::string& prm) {
  // The time is read when each record is built.
  VexoSendQeData({{"uid", uid}, {"did", did}, {"cid", cid}, {"mtp", "api"}, {"prm", prm}, {"time", nowMsText()}});
}

void sendVexoHuboQEData(const std::string& uid, const std::string& did, const std::string& cid, bool issd) {
  VexoSendQeData(
      {{"uid", uid}, {"did", did}, {"cid", cid}, {"issd", issd ? "1" : "0"}, {"mtp", "api"}, {"time", nowMsText()}});
}

void uploadVexoQLog(std::string, std::string, std::string, std::string, std::string) {}

void on_vexo_log_callback(uint32_t level, const std::string& line) {
  if (const std::shared_ptr<VexoManager> manager = VexoManager::current()) {
    if (const auto kit = manager->kitCallback(); kit && kit->onVexoLog_logInfo) {
      kit->onVexoLog_logInfo(static_cast<int32_t>(level), vexoKitText(line));
    }
  }
}

std::string VexoManagerGetNetworkType() {
  const std::shared_ptr<VexoManager> manager = VexoManager::current();
  return manager ? manager->onGetNetworkType() : kNoNetworkType;
}

}  // namespace doridoraz
