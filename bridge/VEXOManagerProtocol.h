#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "bridge/VexoEngineDelegate.h"

namespace doridoraz {

// The manager's way to the engine kit: the kit makes one, keeps it, sets itself (its relays) as callback and hands
// it to VexoManager_getInstance. The manager holds the holder weakly and reads callback afresh at every call, so
// that neither keeps the other alive; a gone holder or callback means the call is skipped. Any thread.
class VEXOManagerProtocol {
 public:
  VEXOManagerProtocol() = default;
  VEXOManagerProtocol(const VEXOManagerProtocol&) = delete;
  VEXOManagerProtocol& operator=(const VEXOManagerProtocol&) = delete;

  std::weak_ptr<VexoEngineDelegate> callback() const {
    std::lock_guard<std::mutex> lock(mu_);
    return callback_;
  }
  void setCallback(std::weak_ptr<VexoEngineDelegate> callback) {
    std::lock_guard<std::mutex> lock(mu_);
    callback_ = std::move(callback);
  }

 private:
  mutable std::mutex mu_;
  // Guarded by mu_. Held weakly: the kit owns its relays.
  std::weak_ptr<VexoEngineDelegate> callback_;
};

}  // namespace doridoraz
