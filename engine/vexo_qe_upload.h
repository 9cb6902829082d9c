#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "engine/vexo_platform.h"
#include "engine/vexo_qe_config.h"
#include "engine/vexo_qe_params.h"
#include "engine/vexo_test_speed_results.h"

namespace doridoraz {

// Builds the engine's analytics records and hands each to the platform's analytics relay
// (VexoPlatform::VexoSendQeData): the periodic media record "perf", one per statistics report during a call, and
// the relay speed-test record "ts", one per finished relay test. Each record carries the identity of the latest
// successful join (empty before the first), which is kept after a leave.
// Owned by the engine for its whole life. Any thread: setConfig runs on the thread of the join answer,
// statisticsQeBuild on the media engine's statistics thread, turnSpeedResultBuild on a speed-test worker; the
// identity is guarded by mu_, and the relay is called without the lock.
class VexoQeUpload {
 public:
  // The process figures the "perf" record reads; each answers false when it cannot read its figure. Tests
  // replace them.
  struct ProcessFigures {
    std::function<bool(float&)> cpuUsage;      // percent; GetCpuUsage unless replaced
    std::function<bool(float&)> memoryMBytes;  // resident megabytes; GetCurrentTaskUsedMemory unless replaced
  };

  // The text is not used.
  explicit VexoQeUpload(const std::string& unused, ProcessFigures figures = {});
  virtual ~VexoQeUpload() = default;
  VexoQeUpload(const VexoQeUpload&) = delete;
  VexoQeUpload& operator=(const VexoQeUpload&) = delete;

  // Takes the identity of the records that follow.
  void setConfig(const VexoQeConfig& config);
  // Builds one "perf" record from params, the identity and the platform's probes, and hands it over.
  void statisticsQeBuild(const VexoQeParams& params);
  // Builds one "ts" record of the first host of results, and hands it over. Results without any host give no
  // record (there is no first host to report).
  void turnSpeedResultBuild(const VexoTestSpeedResults& results);

 private:
  VexoQeConfig identity() const;

  ProcessFigures figures_;

  mutable std::mutex mu_;
  VexoQeConfig identity_;  // Guarded by mu_.
};

}  // namespace doridoraz
