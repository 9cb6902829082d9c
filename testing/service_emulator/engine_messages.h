#pragma once

#include <json/value.h>

#include <string>

#include "testing/service_emulator/service_scripts.h"

namespace doridoraz {

// The engine messages that the emulated service writes. Every message gets a sequence id of its own, unique in the
// process and across restarts of the emulator, so that no engine takes it for a resend. Any thread.

// The service's answer to an engine request of api: "errorCode" and "errorMsg" from reply beside "api" and data.
Json::Value engineAnswer(const std::string& api, const EngineReply& reply, Json::Value data);
// A notice of the service (someone called, answered, joined, left, ...).
Json::Value engineNotice(const std::string& api, Json::Value data, const std::string& serviceName = "norvel");

// A participant as the service describes one in envelope bodies ("callerInfo", "peerInfo").
Json::Value participantJson(const std::string& rtcId, const std::string& customId, const std::string& uuid);
Json::Value phoneParticipantJson(const std::string& phoneNumber, const std::string& showNumber,
                                 const std::string& uuid);

}  // namespace doridoraz
