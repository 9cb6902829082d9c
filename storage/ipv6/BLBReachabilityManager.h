#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/network_change_watcher.h"
#include "platform/task_queue.h"
#include "storage/ipv6/BLBIPv6Adapter.h"

namespace doridoraz {

// Watches the device's network and has the IPv6 adapter detect again after every change. Change callbacks run on
// its serial queue "com.brontal.blb.network.ReachabilityQueue". One process-wide instance, made by the first
// storage client (tests make their own). Any thread, guarded by mu_.
class BLBReachabilityManager : public std::enable_shared_from_this<BLBReachabilityManager> {
 public:
  using WatcherFactory = std::function<std::unique_ptr<NetworkChangeWatcher>()>;

  // The process's manager over the system's watcher and the process's adapter, made and started on first use;
  // never destroyed.
  static std::shared_ptr<BLBReachabilityManager> shareInstance();
  // A manager of its own, started: makeWatcher makes the watcher (a null one stands for a system that gives none).
  static std::shared_ptr<BLBReachabilityManager> create(WatcherFactory makeWatcher,
                                                        std::shared_ptr<BLBIPv6Adapter> adapter);
  ~BLBReachabilityManager();
  BLBReachabilityManager(const BLBReachabilityManager&) = delete;
  BLBReachabilityManager& operator=(const BLBReachabilityManager&) = delete;

  // Makes the watcher when there is none and starts it on the manager's queue; whether change notifications will
  // come (false when no watcher can be made or it cannot start; detection then runs again only when the
  // application becomes active). True at once when already started.
  bool _startNotifier();
  // Stops the watcher; no change is posted once it returns (one already posted still runs).
  void stop();

 private:
  BLBReachabilityManager(WatcherFactory makeWatcher, std::shared_ptr<BLBIPv6Adapter> adapter)
      : makeWatcher_(std::move(makeWatcher)), adapter_(std::move(adapter)) {}
  // On the manager's queue: logs the status from before the change, then detects again.
  void networkChanged();

  const WatcherFactory makeWatcher_;
  const std::shared_ptr<BLBIPv6Adapter> adapter_;

  std::mutex mu_;
  // Guarded by mu_.
  std::unique_ptr<NetworkChangeWatcher> watcher_;
  std::shared_ptr<TaskQueue> queue_;
  bool started_ = false;
};

}  // namespace doridoraz
