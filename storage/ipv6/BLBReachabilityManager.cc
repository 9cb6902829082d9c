/*
 * Ties a network change watcher to the IPv6 adapter: creation starts the watcher on the manager's
 * own serial queue, and each change it posts reaches networkChanged through a weak pointer.
 * networkChanged logs the adapter's previous IPv6-only status and then has the adapter detect
 * again. stop, which the destructor also calls, detaches the watcher under mu_ and stops it
 * outside the lock. The watcher, queue and started flag are the state shared under mu_.
 */
#include "storage/ipv6/BLBReachabilityManager.h"

#include "platform/dispatch.h"
#include "storage/BLBLog.h"

namespace doridoraz {

namespace {

constexpr const char* kQueueLabel = "com.brontal.blb.network.ReachabilityQueue";

}  // namespace

std::shared_ptr<BLBReachabilityManager> BLBReachabilityManager::shareInstance() {
  // Made once under the static's own guard; kept for the life of the process.
  static auto* const instance = new std::shared_ptr<BLBReachabilityManager>(
      create(makeSystemNetworkChangeWatcher, BLBIPv6Adapter::getInstance()));
  return *instance;
}

std::shared_ptr<BLBReachabilityManager> BLBReachabilityManager::create(WatcherFactory makeWatcher,
                                                                       std::shared_ptr<BLBIPv6Adapter> adapter) {
  // The constructor is private, so the object is made with new rather than std::make_shared.
  std::shared_ptr<BLBReachabilityManager> manager(
      new BLBReachabilityManager(std::move(makeWatcher), std::move(adapter)));
  // This runs only after a shared_ptr owns the manager, because weak_from_this is empty before
  // that. A failed start is ignored here; _startNotifier can be called again later.
  manager->_startNotifier();
  return manager;
}

BLBReachabilityManager::~BLBReachabilityManager() { stop(); }

bool BLBReachabilityManager::_startNotifier() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_) {
    return true;
  }
  // A watcher that refused to start is kept, so a retry calls start on the same watcher. A factory
  // that returned null is asked again on every call.
  if (!watcher_ && makeWatcher_) {
    watcher_ = makeWatcher_();
  }
  if (!watcher_) {
    return false;
  }
  if (!queue_) {
    queue_ = createSerialQueue(kQueueLabel);
  }
  // The weak capture keeps the watcher from holding the manager alive. A change still queued after
  // the manager is gone does nothing.
  Result result = watcher_->start(queue_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->networkChanged();
    }
  });
  started_ = result.ok();
  return started_;
}

void BLBReachabilityManager::stop() {
  std::unique_ptr<NetworkChangeWatcher> watcher;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Moving the watcher out means a later _startNotifier makes a new one through the factory.
    watcher = std::move(watcher_);
    started_ = false;
  }
  // Outside the lock: stopping waits for the watcher's thread, which may be posting a change.
  if (watcher) {
    watcher->stop();
  }
}

void BLBReachabilityManager::networkChanged() {
  // Normally still the result from before the change.
  if (adapter_->isIPv6OnlyNetwork()) {
    blbLogDebug("[MeridaxReachabilityManager]: Network changed, Pre network status is IPv6-Only.");
  } else {
    blbLogDebug("[MeridaxReachabilityManager]: Network changed, Pre network status is not IPv6-Only.");
  }
  // This runs on the manager's serial queue, so detections from successive changes do not overlap
  // each other there.
  adapter_->reResolveIPv6OnlyStatus();
}

}  // namespace doridoraz
