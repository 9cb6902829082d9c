#pragma once

#include <string>

#include "platform/mqtt_session.h"
#include "platform/result.h"

namespace doridoraz {

// What libmosquitto's codes and the broker's answers mean to the session's callers, and the checks of input made
// before anything reaches libmosquitto. Used by MosquittoSession only. Any thread.

// An error with code's sentence for a person.
MqttError makeMqttError(MqttErrorCode code, std::string description);

// Refuse (kInvalidArgument) what MQTT 3.1.1 or libmosquitto would not take.
Result checkPublishTopic(const std::string& topic);
Result checkTopicFilter(const std::string& filter);
Result checkSessionConfig(const MqttSessionConfig& config);

// True for the libmosquitto codes that refuse an operation before anything reaches the connection; the refusal.
bool isRefusedMosquittoInput(int mosqCode);
Result refusalForMosquittoCode(int mosqCode);

// The broker's refusal of a connection, by its answer code (1 to 5; other codes break the protocol).
MqttError connackError(int code);
// What a libmosquitto failure (with the errno saved beside it) that ended the connection to where means; attempt
// tells whether the broker had not yet accepted the connection; libraryError is what libmosquitto logged.
MqttError connectionFailure(int mosqCode, int err, bool attempt, const std::string& where,
                            const std::string& libraryError);

}  // namespace doridoraz
