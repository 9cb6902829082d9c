/*
 * Turns log calls into stored logger records and forwards upload and limit requests to the upload
 * manager. Each level-and-kind entry point goes through store. store checks the logger save switch
 * in NMOConfig, builds a record from the object's content and hands it to the cache manager. The
 * kind is passed along but plays no part in building the record. The upload and limit calls only
 * forward to NMOUploadManager's shared instance.
 */
#include "monitor/NMOLogger.h"

#include "monitor/NMOCacheManager.h"
#include "monitor/NMOConfig.h"
#include "monitor/NMOUploadManager.h"

namespace doridoraz {

// The record carries only the level and content; when recordContent gives none, no record is built
// and nothing is stored.
std::optional<NMOLoggerRecord> NMOLogger::buildLoggerRecordWithLevel_class_obj(const std::string& level,
                                                                               NMOObjectKind /*kind*/,
                                                                               const Json::Value& object) {
  std::optional<std::string> content = NMOUtil::recordContent(object);
  if (!content) {
    return std::nullopt;
  }
  NMOLoggerRecord record;
  record.level = level;
  record.content = std::move(*content);
  return record;
}

bool NMOLogger::store(const char* level, NMOObjectKind kind, const Json::Value& object) {
  // With saving off, nothing is built or cached and the call reports false.
  if (!NMOConfig::sharedInstance().loggerIsSaveInDB()) {
    return false;
  }
  std::optional<NMOLoggerRecord> record = buildLoggerRecordWithLevel_class_obj(level, kind, object);
  if (!record) {
    return false;
  }
  // The record is moved in with a null completion, so true means it was handed to the cache, not
  // that it was written.
  NMOCacheManager::shareInstance()->cacheLogger_block(std::move(*record), nullptr);
  return true;
}

bool NMOLogger::verboseString(const Json::Value& object) {
  // Each of the fifteen wrappers fixes one level and one kind and returns store's result.
  return store(NMO_LOGGER_LEVEL_VERBOSE, NMOObjectKind::kString, object);
}
bool NMOLogger::verboseDictionary(const Json::Value& object) {
  return store(NMO_LOGGER_LEVEL_VERBOSE, NMOObjectKind::kDictionary, object);
}
bool NMOLogger::verboseArray(const Json::Value& object) {
  return store(NMO_LOGGER_LEVEL_VERBOSE, NMOObjectKind::kArray, object);
}
bool NMOLogger::debugString(const Json::Value& object) {
  return store(NMO_LOGGER_LEVEL_DEBUG, NMOObjectKind::kString, object);
}
bool NMOLogger::debugDictionary(const Json::Value& object) {
  return store(NMO_LOGGER_LEVEL_DEBUG, NMOObjectKind::kDictionary, object);
}
bool NMOLogger::debugArray(const Json::Value& object) {
  return store(NMO_LOGGER_LEVEL_DEBUG, NMOObjectKind::kArray, object);
}
bool NMOLogger::infoString(const Json::Value& object) {
  return store(NMO_LOGGER_LEVEL_INFO, NMOObjectKind::kString, object);
}
bool NMOLogger::infoDictionary(const Json::Value& object) {
  return store(NMO_LOGGER_LEVEL_INFO, NMOObjectKind::kDictionary, object);
}
bool NMOLogger::infoArray(const Json::Value& object) {
  return store(NMO_LOGGER_LEVEL_INFO, NMOObjectKind::kArray, object);
}
bool NMOLogger::warnString(const Json::Value& object) {
  return store(NMO_LOGGER_LEVEL_WARN, NMOObjectKind::kString, object);
}
bool NMOLogger::warnDictionary(const Json::Value& object) {
  return store(NMO_LOGGER_LEVEL_WARN, NMOObjectKind::kDictionary, object);
}
bool NMOLogger::warnArray(const Json::Value& object) {
  return store(NMO_LOGGER_LEVEL_WARN, NMOObjectKind::kArray, object);
}
bool NMOLogger::errorString(const Json::Value& object) {
  return store(NMO_LOGGER_LEVEL_ERROR, NMOObjectKind::kString, object);
}
bool NMOLogger::errorDictionary(const Json::Value& object) {
  return store(NMO_LOGGER_LEVEL_ERROR, NMOObjectKind::kDictionary, object);
}
bool NMOLogger::errorArray(const Json::Value& object) {
  return store(NMO_LOGGER_LEVEL_ERROR, NMOObjectKind::kArray, object);
}

void NMOLogger::uploadLoggerRecordsWithStartDate_endDate_levels(std::optional<double> startDate,
                                                                std::optional<double> endDate,
                                                                std::vector<std::string> levels) {
  // Dates and levels go through unchanged; the manager decides what an empty date means.
  NMOUploadManager::shareInstance()->uploadLoggerRecordsWithStartDate_endDate_levels(startDate, endDate,
                                                                                     std::move(levels));
}

void NMOLogger::uploadFailedLogs() { NMOUploadManager::shareInstance()->uploadFailedLogs(); }

// The same forwarding as NMOConfig::setLimitConfig.
void NMOLogger::setLimitConfig(const Json::Value& config) { NMOUploadManager::shareInstance()->setLimitConfig(config); }

}  // namespace doridoraz
