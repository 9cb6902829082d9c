// The relay speed-test messages of VexoMessageMgr: the service's "testSpeed" request and the "reportTestSpeed"
// answer.
#include "engine/vexo_message_mgr.h"

#include <utility>

#include "engine/outgoing_message.h"
#include "engine/safe_json.h"
#include "engine/vexo_log.h"
#include "engine/vexo_message_mgr_handler.h"
#include "engine/vexo_test_speed_results.h"

namespace doridoraz {

int32_t VexoMessageMgr::sendPingTurnResult(const VexoTestSpeedResults& results, const std::string& channelId) {
  const VexoSignalingChannelConfig config = configSnapshot();
  Json::Value data = channelData(channelId, config);
  // A report without results has no "hosts" at all, not an empty list.
  if (!results.items.empty()) {
    Json::Value hosts(Json::arrayValue);
    for (const VexoTestSpeedResultItem& item : results.items) {
      // The packet count is the request's, not a result, so it does not go back.
      Json::Value host(Json::objectValue);
      host["ip"] = item.ip;
      host["port"] = item.port;
      host["set"] = item.set;
      host["avgRtt"] = item.avgRtt;
      host["maxRtt"] = item.maxRtt;
      host["minRtt"] = item.minRtt;
      host["loss"] = item.loss;
      hosts.append(std::move(host));
    }
    data["hosts"] = std::move(hosts);
  }
  Json::Value message = outgoingMessage("reportTestSpeed", std::move(data), config);
  return send(message);
}

void VexoMessageMgr::onTestSpeedRequest(const Json::Value& data) {
  VexoMessageMgrHandler* handler = currentHandler();
  if (handler == nullptr) {
    return;
  }
  VexoTestSpeedResults request;
  const Json::Value* hosts = jsonMember(data, "hosts");
  if (hosts != nullptr && hosts->isArray()) {
    const Json::ArrayIndex count = hosts->size();
    if (count > kMaxSpeedTestHosts) {
      vexoLog(kVlogWarn, "VexoMessageMgr testSpeed with %u hosts, the first %u taken", count,
              static_cast<unsigned>(kMaxSpeedTestHosts));
    }
    for (Json::ArrayIndex index = 0; index < count && request.items.size() < kMaxSpeedTestHosts; ++index) {
      // An element that is not an object reads as one whose members are all missing.
      const Json::Value& host = (*hosts)[index];
      VexoTestSpeedResultItem item;
      item.ip = jsonMemberText(host, "ip");
      item.port = jsonMemberText(host, "port");
      item.set = jsonMemberText(host, "set");
      item.packetsCount = memberInt(host, "packetsCount");
      request.items.push_back(std::move(item));
    }
  }
  // The engine sets the reason and the interval before it starts the test.
  handler->onPingTurnRequest(request);
}

}  // namespace doridoraz
