#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include "engine/vexo_engine_enums.h"
#include "engine/vexo_ping.h"
#include "engine/vexo_test_speed_results.h"

namespace doridoraz {

class IPingCallback;

// The engine's three relay speed-test workers, one per VEXO_PINGTEST_TURN_REASON: the server's requests (0), the
// test after a join (1) and the test after a connection failure (2). Each reports to the same callback on its
// own thread. Owned by the engine; destroying it stops every worker and joins its thread, so no report comes
// afterwards. start may be called from any thread.
class VexoPingWorkers {
 public:
  // The receive passes that may follow the last datagram to a host.
  static constexpr int32_t kTailLimit = 100;

  // allowLoopback: see VexoPing.
  explicit VexoPingWorkers(IPingCallback* callback, int32_t tailLimit = kTailLimit,
                           std::chrono::milliseconds receiveWait = std::chrono::milliseconds(10),
                           bool allowLoopback = false);
  ~VexoPingWorkers();
  VexoPingWorkers(const VexoPingWorkers&) = delete;
  VexoPingWorkers& operator=(const VexoPingWorkers&) = delete;

  // Stamps request with reason and interval (milliseconds between datagrams) and starts it on the reason's
  // worker. Answers false, and the request is dropped, when it has no items, the reason is not one of the three,
  // the worker is running a test already, or the workers were stopped.
  bool start(VEXO_PINGTEST_TURN_REASON reason, VexoTestSpeedResults request, int32_t interval);
  // Tells every worker to quit (VexoPing::quitping) without waiting for it.
  void quitAll();
  // Ends the test each worker runs, without a report (VexoPing::cancelTest); the workers take later requests.
  void cancelAll();
  // The worker of reason; null for another value.
  VexoPing* worker(VEXO_PINGTEST_TURN_REASON reason);

 private:
  std::array<std::unique_ptr<VexoPing>, 3> workers_;
};

}  // namespace doridoraz
