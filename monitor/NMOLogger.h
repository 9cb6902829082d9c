#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <vector>

#include "monitor/NMORecord.h"
#include "monitor/NMOUtil.h"

namespace doridoraz {

// The front through which log lines enter the cache and log uploads are asked for. Class operations only; any
// thread. Each store operation sets its level, returns at once and never starts the upload timer: true means the
// record was queued for storing; false, storing nothing, when storing log records is switched off or the object
// cannot become a record's content. The String, Dictionary and Array forms differ only in the kind they declare.
// Works on the library's default cache and upload manager.
class NMOLogger {
 public:
  NMOLogger() = delete;

  static bool verboseString(const Json::Value& object);
  static bool verboseDictionary(const Json::Value& object);
  static bool verboseArray(const Json::Value& object);
  static bool debugString(const Json::Value& object);
  static bool debugDictionary(const Json::Value& object);
  static bool debugArray(const Json::Value& object);
  static bool infoString(const Json::Value& object);
  static bool infoDictionary(const Json::Value& object);
  static bool infoArray(const Json::Value& object);
  static bool warnString(const Json::Value& object);
  static bool warnDictionary(const Json::Value& object);
  static bool warnArray(const Json::Value& object);
  static bool errorString(const Json::Value& object);
  static bool errorDictionary(const Json::Value& object);
  static bool errorArray(const Json::Value& object);

  // A record with level whose content is made from object (NMOUtil::recordContent), or none.
  static std::optional<NMOLoggerRecord> buildLoggerRecordWithLevel_class_obj(const std::string& level,
                                                                             NMOObjectKind kind,
                                                                             const Json::Value& object);

  // The log pull of the range (seconds since 1970, each bound inclusive and only when given) and levels.
  static void uploadLoggerRecordsWithStartDate_endDate_levels(std::optional<double> startDate,
                                                              std::optional<double> endDate,
                                                              std::vector<std::string> levels);
  static void uploadFailedLogs();
  static void setLimitConfig(const Json::Value& config);

 private:
  static bool store(const char* level, NMOObjectKind kind, const Json::Value& object);
};

}  // namespace doridoraz
