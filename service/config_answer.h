#pragma once

#include <json/value.h>

#include <cstddef>
#include <optional>
#include <string>

namespace doridoraz {

// The most the answer's data may hold for its monitoring record to keep it: levels of objects and arrays, and bytes
// of compact text. No real answer comes near; the record of one beyond keeps an empty object instead.
inline constexpr size_t kMaxConfigRecordDataLevels = 16;
inline constexpr size_t kMaxConfigRecordDataBytes = 64 * 1024;

// Applies the provider's answer to the configuration query (the gateway's success flag, message and data) to
// monitoring and files it as monitor record 8 for the user rtcId:
// - the data's "model" text holds a JSON object; its "is_zelk_demoted" (a number or boolean; anything else counts as
//   false) turns storing and uploading of log and monitor records off when true, on otherwise;
// - a successful answer whose model reads marks the configuration as fetched; then a "limit" object hands its
//   "zelk" member to monitoring's limits, asks for the upload of records whose upload failed, and a "zelk" object
//   hands its "upload_log" to the log-pull handler and files the record; without them nothing is filed;
// - any other answer marks it as not fetched, asks for the upload of failed records and files the record.
// Runs on the gateway's callback thread; any thread.
void applyConfigAnswer(bool success, const std::optional<std::string>& message, const std::optional<Json::Value>& data,
                       const std::string& rtcId);

}  // namespace doridoraz
