/*
 * Holds the process-wide monitoring settings: the store and upload switches, the upload mode and
 * the delegate. It also passes the database name prefix to the cache manager and limit settings to
 * the upload manager.
 */
#include "monitor/NMOConfig.h"

#include "monitor/NMOCacheManager.h"
#include "monitor/NMOUploadManager.h"

namespace doridoraz {

NMOConfig& NMOConfig::sharedInstance() {
  // Never destroyed: stores may still read the switches while the process exits.
  static NMOConfig* const instance = new NMOConfig();
  return *instance;
}

void NMOConfig::setUploadType(int64_t uploadType) {
  // 0 is read as timed, so setUploadType(0) stores 1 and leaves the looper alone, while 2 is
  // stored as 2 and calls stopLooper.
  const int64_t stored = uploadType == 0 ? kUploadTypeTimed : uploadType;
  uploadType_.store(stored);
  if (stored != kUploadTypeTimed) {
    NMOUploadManager::shareInstance()->stopLooper();
  }
}

std::shared_ptr<NMOProtocol> NMOConfig::uploadDelegate() const {
  std::lock_guard<std::mutex> lock(mu_);
  // lock() under mu_ gives an owning pointer, or null once the owner has released the delegate;
  // the returned pointer keeps it alive after the lock is dropped.
  return uploadDelegate_.lock();
}

void NMOConfig::setUploadDelegate(std::weak_ptr<NMOProtocol> delegate) {
  std::lock_guard<std::mutex> lock(mu_);
  uploadDelegate_ = std::move(delegate);
}

void NMOConfig::setDatabaseNamePrefix(const std::string& prefix) { NMOCacheManager::setDatabaseNamePrefix(prefix); }

void NMOConfig::setLimitConfig(const Json::Value& config) { NMOUploadManager::shareInstance()->setLimitConfig(config); }

}  // namespace doridoraz
