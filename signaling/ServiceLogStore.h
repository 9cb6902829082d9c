#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <utility>

#include "signaling/installed_seam.h"

namespace doridoraz {

// Where the SDK logger stores its lines for upload: the monitoring log store. Each operation builds a log record of
// its level ("error", "warn", "info", "debug", "verbose") from the text and the secret part (none from the SDK
// logger), queues it in the log cache and answers whether it was queued. Implemented by monitoring. Any thread.
class ServiceLogStore {
 public:
  virtual ~ServiceLogStore() = default;

  virtual bool errorLogger_secDic(const std::string& text, const Json::Value* secDic) = 0;
  virtual bool warnLogger_secDic(const std::string& text, const Json::Value* secDic) = 0;
  virtual bool infoLogger_secDic(const std::string& text, const Json::Value* secDic) = 0;
  virtual bool debugLogger_secDic(const std::string& text, const Json::Value* secDic) = 0;
  virtual bool verboseLogger_secDic(const std::string& text, const Json::Value* secDic) = 0;
};

// The process's log store. Until one is set, lines are not stored. Set it before the first line is logged (the
// façade at construction, tests at their start); any thread.
inline void setServiceLogStore(std::shared_ptr<ServiceLogStore> store) {
  installedSeam<ServiceLogStore>().store(std::move(store));
}
inline std::shared_ptr<ServiceLogStore> serviceLogStore() { return installedSeam<ServiceLogStore>().load(); }

}  // namespace doridoraz
