/*
 * Turns engine statistics and platform probes into flat key-to-text analytics records and hands
 * each one to VexoPlatform::VexoSendQeData. statisticsQeBuild fills the "perf" record from
 * VexoQeParams through putStatistics, then adds the identity, the clock, platform probes and
 * process figures. turnSpeedResultBuild packs the first speed-test host as styled JSON text inside
 * a "ts" record. The identity is copied under mu_ by identity(), so the lock is released before
 * any platform call.
 */
#include "engine/vexo_qe_upload.h"

#include <json/value.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "engine/process_usage.h"
#include "engine/styled_json.h"
#include "engine/vexo_log.h"
#include "engine/vexo_native_engine.h"
#include "platform/clock.h"

namespace doridoraz {

namespace {

// The encoder the records name; always the same.
constexpr int32_t kShenc = 2;

// Unsigned fields print in full, so a uint32_t of all ones gives 4294967295.
std::string unsignedText(uint32_t value) { return std::to_string(value); }
// Widening to int64_t keeps a negative iqp as "-1" and a uint16_t pvms of 65535 as "65535".
std::string signedText(int64_t value) { return std::to_string(value); }
std::string flagText(bool value) { return value ? "1" : "0"; }
// Fixed notation with six decimals.
std::string realText(float value) {
  char text[64];
  // For example, 12.5f prints as "12.500000".
  std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  return text;
}

// The statistics keys of the "perf" record, each written as the field of the same name.
void putStatistics(const VexoQeParams& p, VexoQeRecord& record) {
  // Each key sits next to the field it reads, spelled as the field name, "hight" included.
  const std::pair<const char*, uint32_t> unsignedFields[] = {
      {"vfri", p.vfri},   {"vfro", p.vfro},   {"vfrd", p.vfrd},     {"vfrs", p.vfrs},   {"vfrr", p.vfrr},
      {"vnr", p.vnr},     {"vns", p.vns},     {"vaem", p.vaem},     {"vdm", p.vdm},     {"vmdm", p.vmdm},
      {"veup", p.veup},   {"vjbm", p.vjbm},   {"vrtt", p.vrtt},     {"vcslr", p.vcslr}, {"vcrlr", p.vcrlr},
      {"width", p.width}, {"hight", p.hight}, {"artt", p.artt},     {"acslr", p.acslr}, {"acrlr", p.acrlr},
      {"acsbr", p.acsbr}, {"acrbr", p.acrbr}, {"albp", p.albp},     {"alap", p.alap},   {"alou", p.alou},
      {"amwt", p.amwt},   {"clcp", p.clcp},   {"crcp", p.crcp},     {"ccrb", p.ccrb},   {"ccsb", p.ccsb},
      {"baeb", p.baeb},   {"barb", p.barb},   {"basb", p.basb},     {"brb", p.brb},     {"bteb", p.bteb},
      {"btb", p.btb},     {"caFps", p.caFps}, {"preFps", p.preFps},
  };
  for (const auto& [key, value] : unsignedFields) {
    record[key] = unsignedText(value);
  }
  record["iqp"] = signedText(p.iqp);
  // The address and type fields are already text and go in unchanged.
  record["clca"] = p.clca;
  record["clnt"] = p.clnt;
  record["cltt"] = p.cltt;
  record["crca"] = p.crca;
  // crtt is always written as 0, whatever params hold.
  record["crtt"] = unsignedText(0);
}

}  // namespace

// Missing figure readers fall back to the process's own, so statisticsQeBuild can call both
// without checking them for empty.
VexoQeUpload::VexoQeUpload(const std::string& /*unused*/, ProcessFigures figures) : figures_(std::move(figures)) {
  if (!figures_.cpuUsage) {
    figures_.cpuUsage = GetCpuUsage;
  }
  if (!figures_.memoryMBytes) {
    figures_.memoryMBytes = GetCurrentTaskUsedMemory;
  }
}

void VexoQeUpload::setConfig(const VexoQeConfig& config) {
  std::lock_guard<std::mutex> lock(mu_);
  identity_ = config;
}

VexoQeConfig VexoQeUpload::identity() const {
  std::lock_guard<std::mutex> lock(mu_);
  return identity_;
}

void VexoQeUpload::statisticsQeBuild(const VexoQeParams& params) {
  // One copy is taken, so all three identity keys of a record come from the same setConfig even if
  // another runs meanwhile.
  const VexoQeConfig id = identity();
  VexoQeRecord record;
  putStatistics(params, record);
  // The channel key of this record is spelled "channleId"; the collectors read it so.
  record["channleId"] = id.channelId;
  record["bizId"] = id.bizId;
  record["user_id"] = id.userId;
  record["pvms"] = signedText(params.pvms);
  record["currentTime"] = signedText(processClock().nowMs());
  record["face"] = flagText(params.face);
  record["mirror"] = flagText(params.mirror);
  // fcam is the negation of backCamera: it is 1 for the front camera.
  record["fcam"] = flagText(!params.backCamera);
  record["lamt"] = flagText(params.lamt);
  // sigs is asked for only when the latest join answer wanted it; otherwise the key is absent.
  if (params.enss) {
    record["sigs"] = signedText(VexoPlatform::vexoGetSignalStrength());
  }
  record["nwtp"] = signedText(VexoPlatform::vexoGetNetworkTypeInt());
  record["shenc"] = signedText(kShenc);
  // A figure that cannot be read leaves its key out rather than writing 0.
  if (float cpu = 0; figures_.cpuUsage(cpu)) {
    record["cpu"] = realText(cpu);
  }
  if (float memory = 0; figures_.memoryMBytes(memory)) {
    record["mem"] = realText(memory);
  }
  record["bat"] = signedText(VexoPlatform::getVexoCurrentBattery());
  record["mtp"] = "perf";
  record["cama"] = signedText(VexoPlatform::getCameraAuthorization() ? 1 : 0);
  record["mica"] = signedText(VexoPlatform::getMicrophoneAuthorization() ? 1 : 0);
  record["sdkVersion"] = kVexoEngineVersion;
  VexoPlatform::VexoSendQeData(record);
}

void VexoQeUpload::turnSpeedResultBuild(const VexoTestSpeedResults& results) {
  if (results.items.empty()) {
    vexoLog(kVlogWarn, "VexoQeUpload::turnSpeedResultBuild no result");
    return;
  }
  // Only the first host is recorded, even when the test had several.
  const VexoTestSpeedResultItem& first = results.items.front();
  Json::Value speed(Json::objectValue);
  speed["ip"] = first.ip;
  speed["port"] = first.port;
  speed["avgRtt"] = first.avgRtt;
  speed["maxRtt"] = first.maxRtt;
  speed["minRtt"] = first.minRtt;
  speed["loss"] = first.loss;
  // reason comes from the whole result, not from the host.
  speed["reason"] = results.reason;
  const std::string speedText = styledJsonText(speed);

  const VexoQeConfig id = identity();
  // One clock reading serves both time keys, so they always match.
  const std::string now = signedText(processClock().nowMs());
  VexoQeRecord record;
  record["turnSpeed"] = speedText;
  // This record spells the key "channelId", unlike the "perf" record.
  record["channelId"] = id.channelId;
  record["bizId"] = id.bizId;
  record["user_id"] = id.userId;
  record["currentTime"] = now;
  record["current_time"] = now;
  record["mtp"] = "ts";
  record["sdkVersion"] = kVexoEngineVersion;
  VexoPlatform::VexoSendQeData(record);
}

}  // namespace doridoraz
