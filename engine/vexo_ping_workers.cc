/*
 * Keeps one VexoPing per test reason in a fixed array indexed by the reason's value, all built
 * with the same settings and callback. start stamps a copy of the request and hands it to that
 * reason's worker. The destructor tells every worker to quit before it destroys any of them.
 */
#include "engine/vexo_ping_workers.h"

#include <utility>

namespace doridoraz {

VexoPingWorkers::VexoPingWorkers(IPingCallback* callback, int32_t tailLimit, std::chrono::milliseconds receiveWait,
                                 bool allowLoopback) {
  for (auto& worker : workers_) {
    worker = std::make_unique<VexoPing>(tailLimit, receiveWait, allowLoopback);
    worker->SetCallback(callback);
  }
}

VexoPingWorkers::~VexoPingWorkers() {
  // All three stop at once; each is then joined as it is destroyed.
  quitAll();
  for (auto& worker : workers_) {
    worker.reset();
  }
}

bool VexoPingWorkers::start(VEXO_PINGTEST_TURN_REASON reason, VexoTestSpeedResults request, int32_t interval) {
  VexoPing* target = worker(reason);
  if (target == nullptr) {
    return false;
  }
  // The request is taken by value, so stamping reason and interval changes only this copy.
  request.reason = static_cast<int32_t>(reason);
  request.interval = interval;
  return target->SetConfig(request);
}

void VexoPingWorkers::quitAll() {
  for (auto& worker : workers_) {
    worker->quitping();
  }
}

void VexoPingWorkers::cancelAll() {
  for (auto& worker : workers_) {
    worker->cancelTest();
  }
}

VexoPing* VexoPingWorkers::worker(VEXO_PINGTEST_TURN_REASON reason) {
  const auto index = static_cast<int32_t>(reason);
  // Values cast from outside the three enumerators, such as 3 or -1, would index past the array,
  // so they give null here.
  if (index < 0 || index >= static_cast<int32_t>(workers_.size())) {
    return nullptr;
  }
  return workers_[static_cast<size_t>(index)].get();
}

}  // namespace doridoraz
