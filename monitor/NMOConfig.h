#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "monitor/NMOProtocol.h"

namespace doridoraz {

// The monitoring store's settings: the four store and upload switches, the monitor upload mode and the weakly held
// upload delegate. One process-wide instance. Any thread: the switches and the mode are atomic, the delegate is
// guarded by mu_.
class NMOConfig {
 public:
  // Monitor upload modes.
  static constexpr int64_t kUploadTypeTimed = 1;
  static constexpr int64_t kUploadTypeManual = 2;

  static NMOConfig& sharedInstance();

  NMOConfig(const NMOConfig&) = delete;
  NMOConfig& operator=(const NMOConfig&) = delete;

  bool loggerIsSaveInDB() const { return loggerIsSaveInDB_.load(); }
  void setLoggerIsSaveInDB(bool value) { loggerIsSaveInDB_.store(value); }
  bool monitorIsSaveInDB() const { return monitorIsSaveInDB_.load(); }
  void setMonitorIsSaveInDB(bool value) { monitorIsSaveInDB_.store(value); }
  bool loggerIsUpload() const { return loggerIsUpload_.load(); }
  void setLoggerIsUpload(bool value) { loggerIsUpload_.store(value); }
  bool monitorIsUpload() const { return monitorIsUpload_.load(); }
  void setMonitorIsUpload(bool value) { monitorIsUpload_.store(value); }

  int64_t uploadType() const { return uploadType_.load(); }
  // Stores 1 for 0 and the given value otherwise; any stored value but 1 stops the upload timer of the library's
  // upload manager. Setting 1 starts nothing: the timer starts with the next stored monitor record.
  void setUploadType(int64_t uploadType);

  // The delegate while its owner keeps it alive; null otherwise.
  std::shared_ptr<NMOProtocol> uploadDelegate() const;
  void setUploadDelegate(std::weak_ptr<NMOProtocol> delegate);

  // Passes the prefix to the default cache; it takes effect only before the first record is stored.
  void setDatabaseNamePrefix(const std::string& prefix);
  // Passes limit settings to the library's upload manager, which hands a dictionary on to its limiter.
  void setLimitConfig(const Json::Value& config);

 private:
  NMOConfig() = default;

  std::atomic<bool> loggerIsSaveInDB_{true};
  std::atomic<bool> monitorIsSaveInDB_{true};
  std::atomic<bool> loggerIsUpload_{true};
  std::atomic<bool> monitorIsUpload_{true};
  std::atomic<int64_t> uploadType_{kUploadTypeManual};

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::weak_ptr<NMOProtocol> uploadDelegate_;
};

}  // namespace doridoraz
