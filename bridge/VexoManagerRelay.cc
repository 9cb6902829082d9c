#include "bridge/VexoManagerRelay.h"

#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <utility>

#include "bridge/VexoManager.h"
#include "platform/clock.h"

namespace doridoraz {

namespace {

constexpr const char* kNoNetworkType = "error";

std::string compactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::string nowMsText() { return std::to_string(processClock().nowMs()); }

}  // namespace

int VexoSendQeData(const VexoQeRecord& record) {
  Json::Value object(Json::objectValue);
  for (const auto& [key, value] : record) {
    object[vexoKitText(key)] = vexoKitText(value);
  }
  on_vexo_qe_callback(kVexoQePage, kVexoQeMonitorPoint, compactJson(object));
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
