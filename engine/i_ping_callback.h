#pragma once

namespace doridoraz {

struct VexoTestSpeedResults;

// Receives the report of a finished relay speed test, on the speed-test worker's thread. Implemented by the
// engine; not deleted through this interface.
class IPingCallback {
 public:
  virtual void onPingResult(const VexoTestSpeedResults& results) = 0;

 protected:
  ~IPingCallback() = default;
};

}  // namespace doridoraz
