#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/vexo_get_4g_phone_number_params.h"
#include "engine/vexo_get_4g_phonenumber.h"

namespace doridoraz {

class VexoGet4gPhoneNumberCallback;

// The engine's cellular number lookup: at most one VexoGet4gPhoneNumber runs at a time, on its own thread,
// reporting to the engine. A request that comes while one runs is dropped with a log line, so a flood of requests
// costs no threads; a finished lookup is released at the next start. Destroying the set cancels a lookup still
// running and joins its thread, so the engine is never called back once the set is gone.
// Owned by the engine, which destroys it before anything its callback uses. start may be called from any thread
// but the lookup's own (its callback).
class VexoGet4gPhoneNumberLookups {
 public:
  // allowLoopback: see VexoGet4gPhoneNumber.
  explicit VexoGet4gPhoneNumberLookups(VexoGet4gPhoneNumberCallback* callback,
                                       VexoGet4gPhoneNumber::Timeouts timeouts = {}, bool allowLoopback = false);
  ~VexoGet4gPhoneNumberLookups();
  VexoGet4gPhoneNumberLookups(const VexoGet4gPhoneNumberLookups&) = delete;
  VexoGet4gPhoneNumberLookups& operator=(const VexoGet4gPhoneNumberLookups&) = delete;

  // Starts a lookup of params and answers its result (VexoGet4gPhoneNumber::get4gPhoneNumber); -1, starting
  // nothing, while another lookup runs.
  int32_t start(const VexoGet4GPhoneNumberParams& params);
  // Whether a lookup has started and not yet done its work.
  bool isRunning() const;

 private:
  VexoGet4gPhoneNumberCallback* const callback_;
  const VexoGet4gPhoneNumber::Timeouts timeouts_;
  const bool allowLoopback_;

  mutable std::mutex mu_;
  std::unique_ptr<VexoGet4gPhoneNumber> lookup_;  // Guarded by mu_.
};

}  // namespace doridoraz
