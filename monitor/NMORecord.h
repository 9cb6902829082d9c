#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace doridoraz {

// Level names of log records: what the log table stores in its level column and what an upload by level matches.
inline constexpr char NMO_LOGGER_LEVEL_VERBOSE[] = "verbose";
inline constexpr char NMO_LOGGER_LEVEL_DEBUG[] = "debug";
inline constexpr char NMO_LOGGER_LEVEL_INFO[] = "info";
inline constexpr char NMO_LOGGER_LEVEL_WARN[] = "warn";
inline constexpr char NMO_LOGGER_LEVEL_ERROR[] = "error";

// A record waiting in the cache database until it is uploaded. A value; copied where it is passed on.
// Dates are seconds since 1970, as the database stores them; a row whose date is null reads back with none.
struct NMORecord {
  // The row id the cache table gave the record; meaningful only for records read back from the cache.
  int64_t recordId = 0;
  // The creation time: now, on the process clock.
  std::optional<double> date = nowSeconds();
  // Stored and read back with the record; nothing acts on it.
  int64_t strategy = 2;
  // 0: no upload of the record has failed; 1: at least one upload pass failed.
  int64_t uploadFlag = 0;
  // The number of failed upload passes.
  int64_t uploadCount = 0;
  // The record as JSON text.
  std::string content;

  // Seconds since 1970 on the process clock, with milliseconds.
  static double nowSeconds();
};

// A monitor record. Urgent records (urgency 1) are uploaded first and given up after one failed pass.
struct NMOMonitorRecord : NMORecord {
  static constexpr int64_t kOrdinary = 2;
  static constexpr int64_t kUrgent = 1;

  int64_t urgency = kOrdinary;

  // "NMOMonitorRecord[0x...] : recordId = ..., date = ..., ...", for diagnostics.
  std::string description() const;
};

// A log record with its lower-case level name.
struct NMOLoggerRecord : NMORecord {
  std::string level = NMO_LOGGER_LEVEL_INFO;

  // "NMOLoggerRecord[0x...] : recordId = ..., date = ..., ...", for diagnostics.
  std::string description() const;
};

// The recordId of each record, in order.
template <typename Record>
std::vector<int64_t> recordIdsOf(const std::vector<Record>& records) {
  std::vector<int64_t> ids;
  ids.reserve(records.size());
  for (const Record& record : records) {
    ids.push_back(record.recordId);
  }
  return ids;
}

}  // namespace doridoraz
