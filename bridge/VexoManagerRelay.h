#pragma once

#include <cstdint>
#include <string>

#include "engine/vexo_platform.h"

namespace doridoraz {

// What the engine and the bridge produce for monitoring, carried up to the engine kit through the manager
// singleton and its weakly held callback object: analytics records, engine log lines, and the engine's question
// for the network type. Each runs on its caller's thread and takes no lock of its own; without a manager, or when
// the kit's callback or method is missing, the record or line is dropped (the network type is then "error").

// Page and monitor point handed with every analytics record.
inline constexpr const char* kVexoQePage = "WBMarandel_MVSimpleSession";
inline constexpr const char* kVexoQeMonitorPoint = "VexoInfo";

// Turns record into one compact JSON object of texts (vexoQeRecordText) and hands it to the kit's
// onVexoAppMonitorcommit_monitorPoint_arg with the page and monitor point; without a receiver the text is not even
// written. Returns 0.
int VexoSendQeData(const VexoQeRecord& record);
// record as one compact JSON object of texts, members in key order, as the JSON writer writes it with UTF-8 kept;
// a key or value that is not valid UTF-8 is filed as an empty text.
std::string vexoQeRecordText(const VexoQeRecord& record);
// The kit's onVexoAppMonitorcommit_monitorPoint_arg with the three texts.
void on_vexo_qe_callback(const std::string& page, const std::string& point, const std::string& arg);
// Files the API record {"uid", "did", "cid", "mtp": "api", "prm", "time": milliseconds since 1970}.
void sendVexoAPIQEData(const std::string& uid, const std::string& did, const std::string& cid, const std::string& prm);
// Files the push-channel record {"uid", "did", "cid", "issd": "1" or "0", "mtp": "api", "time"}.
void sendVexoHuboQEData(const std::string& uid, const std::string& did, const std::string& cid, bool issd);
// The remote-log hook for the details of a failed join: does nothing.
void uploadVexoQLog(std::string title, std::string reason, std::string tag, std::string userId, std::string deviceId);
// The engine log's callback sink: the kit's onVexoLog_logInfo with the level and the line.
void on_vexo_log_callback(uint32_t level, const std::string& line);
// The network type text for the engine: "error" without a manager, else the manager's onGetNetworkType.
std::string VexoManagerGetNetworkType();

}  // namespace doridoraz
